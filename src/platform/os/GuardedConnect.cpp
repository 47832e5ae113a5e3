#include "platform/os/GuardedConnect.h"

#include <QtGlobal>
#include <atomic>

namespace cvl::os {

namespace {

std::atomic<TUnhandledErrorHandler> gHandler{nullptr};
// Guarded slots running on this thread, one inside the other, and the innermost emission that
// listens for their failures.
thread_local unsigned tSlotDepth = 0;
thread_local GuardedEmission* tEmission = nullptr;

void LogError(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qCritical("Unhandled error: %s", e.what());
    } catch (...) {
        qCritical("Unhandled error");
    }
}

} // namespace

void SetUnhandledErrorHandler(TUnhandledErrorHandler handler)
{
    gHandler = handler;
}

void ReportUnhandledError(std::exception_ptr error) noexcept
{
    try {
        const TUnhandledErrorHandler handler = gHandler;
        (handler ? handler : LogError)(error);
    } catch (...) {
        qCritical("Error while reporting an error");
    }
}

GuardedEmission::GuardedEmission(const QObject* sender) noexcept
    : sender_(sender), depth_(tSlotDepth), outer_(tEmission)
{
    tEmission = this;
}

GuardedEmission::~GuardedEmission()
{
    tEmission = outer_;
}

GuardedSlotRun::GuardedSlotRun(const QObject* sender) noexcept
    : sender_(sender), depth_(++tSlotDepth)
{
}

GuardedSlotRun::~GuardedSlotRun()
{
    --tSlotDepth;
}

void GuardedSlotRun::Failed() const noexcept
{
    // A slot that the emission ran directly is one level deeper than the emission itself.
    if (tEmission != nullptr && tEmission->sender_ == sender_ && tEmission->depth_ + 1 == depth_)
        tEmission->failed_ = true;
}

} // namespace cvl::os
