/*
 * TimeGetTime returns the installed source's value when one is set, or else steady_clock
 * milliseconds truncated to 32 bits; SetTimeGetTimeSource swaps the shared function.
 */
#include "platform/os/MillisecondClock.h"

#include <chrono>
#include <utility>

namespace cvl::os {

namespace {

std::function<std::uint32_t()>& Source()
{
    static std::function<std::uint32_t()> source;
    return source;
}

} // namespace

std::uint32_t TimeGetTime()
{
    if (Source())
        return Source()();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // The truncation wraps every 2^32 ms, about 49.7 days.
    return static_cast<std::uint32_t>(ms.count());
}

void SetTimeGetTimeSource(std::function<std::uint32_t()> source)
{
    Source() = std::move(source);
}

} // namespace cvl::os
