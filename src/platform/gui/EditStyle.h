#pragma once

#include <QColor>

class QPainter;
class QWidget;

namespace cvl::os {

enum class TcxEditBorderStyle
{
    ebsNone,
    ebsSingle,
    ebsThick,
    ebsFlat,
    ebs3D,
    ebsUltraFlat,
    ebsOffice11,
};

enum class TcxEditButtonStyle
{
    btsDefault,
    bts3D,
    btsFlat,
    btsSimple,
    btsHotFlat,
    btsUltraFlat,
    btsOffice11,
};

// One style of an editor (normal, focused, hot or disabled). An invalid colour means the
// toolkit's own; a fresh style changes nothing on screen.
struct TcxEditStyle
{
    QColor Color;
    QColor TextColor;
    QColor BorderColor;
    TcxEditBorderStyle BorderStyle = TcxEditBorderStyle::ebs3D;
    TcxEditButtonStyle ButtonStyle = TcxEditButtonStyle::btsDefault;
    bool HotTrack = true;
    bool Shadow = false;
    bool NativeStyle = true;
};

// The four styles of an editor and which of them the editor shows right now.
class TcxEditStyles
{
public:
    TcxEditStyle Style;
    TcxEditStyle StyleFocused;
    TcxEditStyle StyleHot;
    TcxEditStyle StyleDisabled;

    // Disabled, else focused (`focused` says whether the editor or its inner box has the focus),
    // else hot while the mouse is over it and the normal style hot-tracks, else normal.
    const TcxEditStyle& Current(const QWidget& editor, bool focused) const;

    // Puts the current style's colours into the editor's palette.
    void ApplyPalette(QWidget& editor, bool focused) const;

    // Draws the single-line border in the normal style's border colour.
    void PaintBorder(QWidget& editor, QPainter& painter) const;
};

} // namespace cvl::os
