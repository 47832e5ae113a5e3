#pragma once

#include <QElapsedTimer>

namespace cvl::net {

// Lets a progress report through at most every IntervalMs: each report repaints a window and lets
// events run, which must not happen once per network read.
class ProgressThrottle
{
public:
    explicit ProgressThrottle(qint64 IntervalMs = 40) : interval_(IntervalMs) {}

    // True when a report is due now (the first call always is); restarts the interval.
    bool Due()
    {
        if (started_ && timer_.elapsed() < interval_)
            return false;
        started_ = true;
        timer_.start();
        return true;
    }

private:
    QElapsedTimer timer_;
    qint64 interval_;
    bool started_ = false;
};

} // namespace cvl::net
