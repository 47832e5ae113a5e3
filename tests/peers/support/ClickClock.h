#pragma once

// The suite's buttons drop a click that follows their last one within the double-click time.
// PassDoubleClickTime() moves the program's millisecond clock (os::TimeGetTime) on by that time,
// so the next click counts without the test waiting. The clock goes on from the real one's
// reading at the first call and runs at the real pace between calls. Link the platform library.

#include "platform/os/MillisecondClock.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStyleHints>
#include <cstdint>

inline void PassDoubleClickTime()
{
    static QElapsedTimer pace;
    static std::uint32_t start = 0;
    static std::uint32_t ahead = 0;
    if (!pace.isValid()) {
        start = cvl::os::TimeGetTime();
        pace.start();
        cvl::os::SetTimeGetTimeSource(
            [] { return start + static_cast<std::uint32_t>(pace.elapsed()) + ahead; });
    }
    ahead +=
        static_cast<std::uint32_t>(QGuiApplication::styleHints()->mouseDoubleClickInterval()) + 1;
}
