#pragma once

#include <cstdint>

namespace cvl::os {

// The desktop's double-click time in milliseconds (500 before an application exists).
std::uint32_t GetDoubleClickTime();

} // namespace cvl::os
