#pragma once

#include <QtGlobal>
#include <chrono>
#include <functional>
#include <utility>

namespace cvl::net {

// Lets a progress report through at most every IntervalMs: each report repaints a window and lets
// events run, which must not happen once per network read.
class ProgressThrottle
{
public:
    explicit ProgressThrottle(qint64 IntervalMs = 40) : interval_(IntervalMs) {}

    // Replaces the millisecond clock of every throttle, so a test can hold time still or step it
    // instead of measuring it; an empty function restores the steady clock.
    static void SetClockSource(std::function<qint64()> milliseconds)
    {
        Source() = std::move(milliseconds);
    }

    // True when a report is due now (the first call always is); restarts the interval.
    bool Due()
    {
        const qint64 now = Now();
        if (started_ && now - last_ < interval_)
            return false;
        started_ = true;
        last_ = now;
        return true;
    }

private:
    static std::function<qint64()>& Source()
    {
        static std::function<qint64()> source;
        return source;
    }

    static qint64 Now()
    {
        if (const auto& source = Source())
            return source();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    qint64 interval_;
    qint64 last_ = 0;
    bool started_ = false;
};

} // namespace cvl::net
