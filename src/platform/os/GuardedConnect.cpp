#include "platform/os/GuardedConnect.h"

#include <QtGlobal>
#include <atomic>

namespace cvl::os {

namespace {

std::atomic<TUnhandledErrorHandler> gHandler{nullptr};
std::atomic<unsigned> gReported{0};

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
    ++gReported;
    try {
        const TUnhandledErrorHandler handler = gHandler;
        (handler ? handler : LogError)(error);
    } catch (...) {
        qCritical("Error while reporting an error");
    }
}

unsigned UnhandledErrorCount() noexcept
{
    return gReported;
}

} // namespace cvl::os
