#pragma once

#include <QString>
#include <cstddef>

namespace cvl::os {

// The system's text for an errno value.
QString SystemError(int error);

// Writes all of `data`, again after an interrupted call; false with errno set when the system
// wrote less.
bool WriteAll(int fd, const char* data, std::size_t size);

} // namespace cvl::os
