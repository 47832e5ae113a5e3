#pragma once

#include <functional>

namespace cvl::os {

// The screen cursor as the suite knows it: one process-wide value. Code without windows sets it;
// the window layer installs a hook that shows it on screen.
enum class TCursor : short
{
    crDefault = 0,
    crNone = -1,
    crArrow = -2,
    crCross = -3,
    crIBeam = -4,
    crSizeNESW = -6,
    crSizeNS = -7,
    crSizeNWSE = -8,
    crSizeWE = -9,
    crUpArrow = -10,
    crHourGlass = -11,
    crDrag = -12,
    crNoDrop = -13,
    crHSplit = -14,
    crVSplit = -15,
    crMultiDrag = -16,
    crSQLWait = -17,
    crNo = -18,
    crAppStart = -19,
    crHelp = -20,
    crHandPoint = -21,
    crSizeAll = -22,
};

TCursor ScreenCursor();

// Stores the value and, when it changed, hands it to the installed hook.
void SetScreenCursor(TCursor cursor);

// Called with every new cursor value; an empty function removes the hook.
using TCursorHook = std::function<void(TCursor)>;
void SetScreenCursorHook(TCursorHook hook);

} // namespace cvl::os
