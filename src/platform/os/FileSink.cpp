#include "platform/os/FileSink.h"

#include "platform/os/PosixIo.h"

#include <cerrno>
#include <fcntl.h>

namespace cvl::os {

namespace {

// Writeback starts for every piece of this size that has arrived.
constexpr qint64 kWritebackBytes = 8 * 1024 * 1024;

} // namespace

bool FileSink::Write(const char* Data, qint64 Size)
{
    if (error_ != 0)
        return false;
    if (!WriteAll(fd_, Data, static_cast<std::size_t>(Size))) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    written_ += Size;
    if (written_ - writebackFrom_ >= kWritebackBytes) {
        // Only starts the writing; a file system without it syncs it all at the end instead.
        ::sync_file_range(fd_, writebackFrom_, written_ - writebackFrom_, SYNC_FILE_RANGE_WRITE);
        writebackFrom_ = written_;
    }
    return true;
}

QString FileSink::Error() const
{
    return error_ != 0 ? SystemError(error_) : QString();
}

} // namespace cvl::os
