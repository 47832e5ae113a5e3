/*
 * Picks which of an editor's four styles applies and puts it on screen. ApplyPalette copies that
 * style's valid colours into the widget's palette, while PaintBorder draws a one-pixel frame from
 * the normal style alone.
 */
#include "platform/gui/EditStyle.h"

#include <QPainter>
#include <QPalette>
#include <QWidget>

namespace cvl::os {

const TcxEditStyle& TcxEditStyles::Current(const QWidget& editor, bool focused) const
{
    // Order matters: a disabled editor gets the disabled style even when focused or hovered, and
    // hot-tracking is read from the normal style, not StyleHot.
    if (!editor.isEnabled())
        return StyleDisabled;
    if (focused)
        return StyleFocused;
    if (editor.underMouse() && Style.HotTrack)
        return StyleHot;
    return Style;
}

void TcxEditStyles::ApplyPalette(QWidget& editor, bool focused) const
{
    const TcxEditStyle& s = Current(editor, focused);
    QPalette pal = editor.palette();
    const auto group = QPalette::All;
    if (s.Color.isValid()) {
        pal.setColor(group, QPalette::Base, s.Color);
        pal.setColor(group, QPalette::Window, s.Color);
        pal.setColor(group, QPalette::Button, s.Color);
    }
    if (s.TextColor.isValid()) {
        pal.setColor(group, QPalette::Text, s.TextColor);
        pal.setColor(group, QPalette::WindowText, s.TextColor);
        pal.setColor(group, QPalette::ButtonText, s.TextColor);
    }
    // The palette is set only when it changed, which spares the widget a palette change on every
    // call.
    if (pal != editor.palette())
        editor.setPalette(pal);
}

void TcxEditStyles::PaintBorder(QWidget& editor, QPainter& painter) const
{
    if (!Style.BorderColor.isValid() || Style.BorderStyle != TcxEditBorderStyle::ebsSingle)
        return;
    painter.setPen(Style.BorderColor);
    painter.setBrush(Qt::NoBrush);
    // With a one-pixel pen, drawRect covers width+1 pixels, so shrinking by one keeps the right
    // and bottom edges inside the widget, e.g. 0..99 for a 100-wide editor.
    painter.drawRect(editor.rect().adjusted(0, 0, -1, -1));
}

} // namespace cvl::os
