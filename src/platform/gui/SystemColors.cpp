/*
 * Reads desktop colours from the Active group of the application palette, and reads or writes
 * single roles of a widget's palette.
 */
#include "platform/gui/SystemColors.h"

#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

namespace cvl::os {

QColor clWindow()
{
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Base);
}

QColor clBtnFace()
{
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
}

QColor clHighlight()
{
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
}

QColor clInactiveCaption()
{
    // The classic desktop scheme's value.
    return QColor(191, 205, 219);
}

QColor PaletteColor(const QWidget& widget, QPalette::ColorRole role)
{
    return widget.palette().color(role);
}

// The role is changed on a copy of the palette, and the whole palette is then set back on the
// widget.
void SetPaletteColor(QWidget& widget, QPalette::ColorRole role, const QColor& value)
{
    QPalette palette = widget.palette();
    palette.setColor(role, value);
    widget.setPalette(palette);
}

} // namespace cvl::os
