#include "platform/gui/SystemColors.h"

#include <QGuiApplication>
#include <QPalette>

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

} // namespace cvl::os
