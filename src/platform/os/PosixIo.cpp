#include "platform/os/PosixIo.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace cvl::os {

QString SystemError(int error)
{
    char buffer[256];
    // The GNU form: returns the text, which need not be in the buffer (thread-safe, unlike
    // strerror).
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer));
}

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

} // namespace cvl::os
