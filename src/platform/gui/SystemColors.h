#pragma once

#include <QColor>

namespace cvl::os {

// The desktop colours the suite's controls name, taken from the application's palette.
QColor clWindow();          // background of text fields
QColor clBtnFace();         // background of forms and buttons
QColor clHighlight();       // selection highlight
QColor clInactiveCaption(); // title bar of an inactive window (fixed: desktops here have none)

} // namespace cvl::os
