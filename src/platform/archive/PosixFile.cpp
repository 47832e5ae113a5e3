/*
 * Wraps descriptor-relative POSIX calls: owning a descriptor, opening a chain of folders without
 * following links, existence tests, folder sync, a rename that never replaces, exact positional
 * reads and recursive removal. RenameNoReplace falls back on LinkAt, which a test switch can make
 * fail with EPERM to reach its last fallback, and uses PresentAt to check the target before a
 * plain rename.
 */
#include "platform/archive/PosixFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cvl::archive {

void UniqueFd::Reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

UniqueFd OpenFolderBeneath(int base, const QList<QByteArray>& components)
{
    // The chain starts from a duplicate, so the caller's `base` stays open; with no components the
    // result is just that copy.
    UniqueFd folder(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    for (const QByteArray& name : components) {
        if (!folder.Valid())
            break;
        // Each step opens relative to the previous one; the old descriptor is closed only after
        // openat has run, since the argument is evaluated first.
        folder.Reset(::openat(folder.Get(), name.constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return folder;
}

namespace {

bool& LinksRefused()
{
    // A plain function-local bool, not atomic.
    static bool refused = false;
    return refused;
}

} // namespace

bool PresentAt(int folder, const QByteArray& name)
{
    struct stat st
    {
    };
    return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool RegularAt(int folder, const QByteArray& name)
{
    struct stat st
    {
    };
    return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

bool SyncFolder(int fd)
{
    // EINVAL counts as success.
    return ::fsync(fd) == 0 || errno == EINVAL;
}

int LinkAt(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to)
{
    if (LinksRefused()) {
        errno = EPERM;
        return -1;
    }
    return ::linkat(fromFolder, from.constData(), toFolder, to.constData(), 0);
}

void SetLinksRefusedForTesting(bool Refused)
{
    LinksRefused() = Refused;
}

bool RenameNoReplace(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to)
{
    if (::renameat2(fromFolder, from.constData(), toFolder, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Only EINVAL, the flag being unsupported, leads to the fallbacks; any other error, EEXIST
    // included, is returned as it is.
    if (errno != EINVAL)
        return false;
    // Neither step replaces anything; between them the file has both names.
    if (LinkAt(fromFolder, from, toFolder, to) == 0) {
        if (::unlinkat(fromFolder, from.constData(), 0) == 0)
            return true;
        // Keeps the unlink error so the caller sees it after the new name is removed again.
        const int error = errno;
        ::unlinkat(toFolder, to.constData(), 0);
        errno = error;
        return false;
    }
    // A link refused for another reason (such as EPERM) reaches the plain renameat only when the
    // target is absent.
    if (errno == EEXIST || PresentAt(toFolder, to)) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromFolder, from.constData(), toFolder, to.constData()) == 0;
}

bool ReadAllAt(int fd, char* data, std::size_t size, qint64 offset)
{
    while (size > 0) {
        const ssize_t done = ::pread(fd, data, size, offset);
        // Interrupted reads are retried at the same offset.
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // errno 0 tells a file that ends too soon apart from an I/O error.
            if (done == 0)
                errno = 0;
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
        offset += done;
    }
    return true;
}

void RemoveTree(int parent, const QByteArray& name)
{
    const int fd =
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
        } else {
            std::vector<QByteArray> folders;
            while (const dirent* entry = ::readdir(dir)) {
                const QByteArray child(entry->d_name);
                if (child == "." || child == "..")
                    continue;
                // Subfolders fail with EISDIR and are removed only after the listing is done.
                if (::unlinkat(::dirfd(dir), entry->d_name, 0) != 0 && errno == EISDIR)
                    folders.push_back(child);
            }
            for (const QByteArray& folder : folders)
                RemoveTree(::dirfd(dir), folder);
            ::closedir(dir);
        }
    }
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
}

} // namespace cvl::archive
