#pragma once

#include "platform/gui/EditStyle.h"

#include <cstdint>

namespace cvl {

// Border kinds of ApplyEditBorder.
inline constexpr std::uint8_t ebkNormal = 0;
inline constexpr std::uint8_t ebkReadOnly = 1;
inline constexpr std::uint8_t ebkRequired = 2;

// Border colour, button style and hot tracking of one editor style by kind; every kind leaves a
// single, shadowless border. Kinds above 2 set only that.
void ApplyEditBorder(os::TcxEditStyle& Style, std::uint8_t Kind);

// Whether the suite's customisable pop-up menus may be made, as "CustomizePopup.ini" in the
// program folder says ([POPUPS] RIGHTCLICK, default "1"). The file is read once per process.
class TccCustomizePopup
{
public:
    TccCustomizePopup() = default;

    bool CanCreatePopups();

    bool bIniFileChecked = false;
    bool bCanCreatePopups = false;
};

// The process-wide instance.
TccCustomizePopup& CustomizePopup();

} // namespace cvl
