#pragma once

#include <QWidget>
#include <functional>

namespace cvl {

// The whole run of the launcher: application object, settings, login form, event loop; the exit
// code. `beforeShow` (optional) sees the login form just before it is shown, for programs that
// run the launcher to measure it.
int RunLauncher(int argc, char** argv, const std::function<void(QWidget&)>& beforeShow = {});

} // namespace cvl
