#pragma once

class QWidget;

namespace cvl::os {

// Tells an X11 window manager which of its functions the window offers: moving always, closing,
// minimising and maximising only when the window's flags ask for their buttons, resizing only
// when its size is not fixed. Qt leaves the functions to the window manager when a window asks
// for none of those buttons, and a window manager then draws them all, a close box included.
// Does nothing on other platforms. Call it once the window has its native window.
void ApplyWindowManagerFunctions(QWidget* window);

} // namespace cvl::os
