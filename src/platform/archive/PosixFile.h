#pragma once

#include "platform/os/PosixIo.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>

namespace cvl::archive {

using os::SystemError;
using os::WriteAll;

// An open file descriptor, closed with the object.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            fd_ = other.Release();
        }
        return *this;
    }
    Q_DISABLE_COPY(UniqueFd)

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// The system's text for `error` (an errno value).
// The folder `components` beneath the folder `base`, each step opened without following a link.
// Invalid, with errno set, when a step is missing, a link or no folder.
UniqueFd OpenFolderBeneath(int base, const QList<QByteArray>& components);

// Moves the file `name` of the folder `from` to the same name in the folder `to`, never replacing
// a file there (false with errno EEXIST then). Where the file system has no RENAME_NOREPLACE
// (FUSE, some network mounts) the file gets its second name first and loses the first one after.
bool MoveNoReplace(int from, int to, const QByteArray& name);

// Reads exactly `size` bytes at `offset`; false (errno set, or 0 at a premature end) otherwise.
bool ReadAllAt(int fd, char* data, std::size_t size, qint64 offset);

// Removes the folder `name` in `parent` with everything in it, following no link; quietly does
// what it can.
void RemoveTree(int parent, const QByteArray& name);

} // namespace cvl::archive
