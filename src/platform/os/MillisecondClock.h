#pragma once

#include <cstdint>
#include <functional>

namespace cvl::os {

// Milliseconds on a steady clock, kept as unsigned 32-bit so that it wraps like the system
// millisecond clock the suite's click guard was written for.
std::uint32_t TimeGetTime();

// Replaces the clock, so a test can step through time instead of waiting; an empty function
// restores the real clock.
void SetTimeGetTimeSource(std::function<std::uint32_t()> source);

} // namespace cvl::os
