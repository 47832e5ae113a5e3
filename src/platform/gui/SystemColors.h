#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace cvl::os {

// The desktop colours the suite's controls name, taken from the application's palette.
QColor clWindow();          // background of text fields
QColor clBtnFace();         // background of forms and buttons
QColor clHighlight();       // selection highlight
QColor clInactiveCaption(); // title bar of an inactive window (fixed: desktops here have none)

// The colour of `role` in the widget's palette, and its change: what a control's Color property
// reads and writes.
QColor PaletteColor(const QWidget& widget, QPalette::ColorRole role);
void SetPaletteColor(QWidget& widget, QPalette::ColorRole role, const QColor& value);

} // namespace cvl::os
