#pragma once

namespace cvl::os {

// Shows the process-wide screen cursor value (platform/os/Cursor.h) on screen through the
// application's override cursor. Installed once the QGuiApplication exists; the current value is
// shown at once.
void InstallScreenCursorHook();

// Removes the hook and any override cursor it set.
void RemoveScreenCursorHook();

} // namespace cvl::os
