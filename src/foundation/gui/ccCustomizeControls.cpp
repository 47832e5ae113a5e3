/*
 * Sets editor border styles by kind, and decides from an ini file whether customisable pop-ups may
 * be created. CustomizePopup hands out one function-local static instance, and CanCreatePopups
 * caches its answer in that instance's two fields.
 */
#include "foundation/gui/ccCustomizeControls.h"

#include "foundation/IniFiles.h"
#include "platform/gui/SystemColors.h"
#include "platform/os/Folders.h"

namespace cvl {

void ApplyEditBorder(os::TcxEditStyle& Style, std::uint8_t Kind)
{
    switch (Kind) {
    case ebkNormal:
        Style.BorderColor = os::clHighlight();
        Style.ButtonStyle = os::TcxEditButtonStyle::btsHotFlat;
        Style.HotTrack = true;
        break;
    case ebkReadOnly:
        Style.BorderColor = os::clInactiveCaption();
        Style.ButtonStyle = os::TcxEditButtonStyle::btsSimple;
        Style.HotTrack = false;
        break;
    case ebkRequired:
        Style.BorderColor = QColor(0, 128, 0);
        Style.ButtonStyle = os::TcxEditButtonStyle::btsHotFlat;
        Style.HotTrack = true;
        break;
    default:
        break;
    }
    // These lines run after the switch, so unknown kinds still get them.
    Style.BorderStyle = os::TcxEditBorderStyle::ebsSingle;
    Style.Shadow = false;
}

bool TccCustomizePopup::CanCreatePopups()
{
    if (!bIniFileChecked) {
        bIniFileChecked = true;
        TIniFile ini(os::FindFileNoCase(os::ProgramFolder(), QStringLiteral("CustomizePopup.ini")));
        const QString value = ini.ReadString(QStringLiteral("POPUPS"), QStringLiteral("RIGHTCLICK"),
                                             QStringLiteral("1"));
        // Writing the value back makes the key exist in the file after the first check.
        ini.WriteString(QStringLiteral("POPUPS"), QStringLiteral("RIGHTCLICK"), value);
        // Any value other than "0" allows pop-ups.
        bCanCreatePopups = value != QLatin1String("0");
    }
    return bCanCreatePopups;
}

TccCustomizePopup& CustomizePopup()
{
    // The instance is created on the first call.
    static TccCustomizePopup instance;
    return instance;
}

} // namespace cvl
