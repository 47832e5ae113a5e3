/*
 * Reads the double-click interval from the GUI application's style hints.
 */
#include "platform/gui/DoubleClickTime.h"

#include <QGuiApplication>
#include <QStyleHints>

namespace cvl::os {

std::uint32_t GetDoubleClickTime()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return 500;
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // A non-positive interval is reported as 0.
    return interval > 0 ? static_cast<std::uint32_t>(interval) : 0U;
}

} // namespace cvl::os
