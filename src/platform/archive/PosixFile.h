#pragma once

#include "platform/os/PosixIo.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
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

// Renames `from` in the folder `fromFolder` to `to` in the folder `toFolder`, never replacing
// anything at `to` (false with errno EEXIST then, or errno set by the failed step). Where the file
// system has no RENAME_NOREPLACE (FUSE, some network mounts) the file gets its second name by a
// hard link first and loses the first one after (the link goes again when it cannot); where links
// are refused as well, it is renamed once `to` was seen to be free (whoever renames in a shared
// program folder holds its update lock, so no launcher puts a file there meanwhile).
bool RenameNoReplace(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to);

// Whether `name` in `folder` exists, as the name itself (a link is not followed).
bool PresentAt(int folder, const QByteArray& name);
// Whether `name` in `folder` is a regular file (a link to one is not).
bool RegularAt(int folder, const QByteArray& name);

// Puts the names in the folder `fd` on the disk; false with errno set. A file system that cannot
// sync a folder (EINVAL) has nothing to add.
bool SyncFolder(int fd);

// linkat without following links, refused with EPERM while the test seam says so.
int LinkAt(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to);

// Test seam: hard links refused (as where the system protects other users' files from links).
void SetLinksRefusedForTesting(bool Refused);

// Reads exactly `size` bytes at `offset`; false (errno set, or 0 at a premature end) otherwise.
bool ReadAllAt(int fd, char* data, std::size_t size, qint64 offset);

// Removes the folder `name` in `parent` with everything in it, following no link; quietly does
// what it can.
void RemoveTree(int parent, const QByteArray& name);

} // namespace cvl::archive
