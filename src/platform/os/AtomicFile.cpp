#include "platform/os/AtomicFile.h"

#include "platform/os/PosixIo.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvl::os {

namespace {

// ".cvl-replace.<name>.<random letters and digits>.tmp": no program names a file so, and the
// target's name inside tells whose it is.
const QByteArray kTemporaryPrefix = ".cvl-replace.";
const QByteArray kTemporarySuffix = ".tmp";

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsRandomPart(const QByteArray& text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return !text.isEmpty();
}

// One of this unit's temporary files for `base`; also those of earlier launchers, which wrote
// ".<name>.<random letters and digits>.tmp" and never removed one a kill left.
bool IsTemporaryOf(const QByteArray& entry, const QByteArray& base)
{
    for (const QByteArray& head :
         {QByteArray(kTemporaryPrefix + base + '.'), QByteArray('.' + base + '.')}) {
        if (entry.startsWith(head) && entry.endsWith(kTemporarySuffix) &&
            IsRandomPart(
                entry.mid(head.size(), entry.size() - head.size() - kTemporarySuffix.size())))
            return true;
    }
    return false;
}

// True while `name` in the folder is still the file open as `fd`: nobody removed or replaced it
// since it was opened.
bool StillUnderName(int folder, const QByteArray& name, int fd)
{
    struct stat held = {};
    struct stat named = {};
    return ::fstat(fd, &held) == 0 &&
           ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(held, named);
}

// A writer holds the lock on its temporary file from its creation until its rename, so one whose
// lock can be had is what a killed writer left. Files this user may not open stay.
void RemoveStaleTemporaries(int folder, const QByteArray& base)
{
    const int scan = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan < 0)
        return;
    DIR* dir = ::fdopendir(scan);
    if (!dir) {
        ::close(scan);
        return;
    }
    const auto closeDir = qScopeGuard([dir] { ::closedir(dir); });
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!IsTemporaryOf(name, base))
            continue;
        const int fd = ::openat(folder, name.constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st = {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            StillUnderName(folder, name, fd))
            (void)::unlinkat(folder, name.constData(), 0);
        ::close(fd);
    }
}

// The new file takes the old one's owner and group before its mode: a change of owner clears the
// set-id bits. Only root may hand a file to another owner; anyone may keep its group when they
// belong to it. What cannot be kept is left as the system made it.
void TakeOwnershipAndMode(int fd, const struct stat& old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    (void)::fchmod(fd, old.st_mode & 07777);
}

// Creates and locks a new temporary file for `base` in the folder; -1 with errno set when none
// can be made.
int CreateTemporary(int folder, const QByteArray& base, mode_t mode, QByteArray& name)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = kTemporaryPrefix + base + '.' +
               QByteArray::number(QRandomGenerator::global()->generate64(), 36) + kTemporarySuffix;
        const int fd = ::openat(folder, name.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno != EEXIST)
                return -1;
            continue;
        }
        // A sweep that opened the file before this lock holds it now and removes it; a file
        // system without locks gives no lock and the file is still this writer's.
        const bool swept = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (!swept && StillUnderName(folder, name, fd))
            return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

} // namespace

IoResult ReplaceFileAtomically(const QString& fileName, const QByteArray& bytes)
{
    const auto fail = [](int code) { return IoResult::FromErrno(code); };

    const QFileInfo info(fileName);
    const QByteArray base = QFile::encodeName(info.fileName());
    if (base.isEmpty())
        return fail(EISDIR);
    // Everything below happens relative to the folder's handle: the names it reaches are the
    // folder's own entries, whatever happens to the path meanwhile.
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return fail(errno);
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });

    struct stat old = {};
    const bool exists = ::fstatat(folder, base.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return fail(errno);
    // A link may lead anywhere (outside the folder, to another user's file): never through it.
    if (exists && S_ISLNK(old.st_mode))
        return fail(ELOOP);
    if (exists && !S_ISREG(old.st_mode))
        return fail(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);

    RemoveStaleTemporaries(folder, base);

    // A new file is made as any new file would be (umask, folder's group); one that replaces an
    // older file is private until it has that file's owner and mode.
    QByteArray temporary;
    const int fd = CreateTemporary(folder, base, exists ? 0600 : 0666, temporary);
    if (fd < 0)
        return fail(errno);
    if (exists)
        TakeOwnershipAndMode(fd, old);
    // Synced before it takes the name, so that after a power cut the name holds the old file or
    // the whole new one. The rename replaces whatever the name is by then (a link planted since
    // the check included) and never follows it. The lock goes with the descriptor, after the
    // rename, so no sweep takes the file before it has its name.
    const bool published =
        WriteAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) &&
        ::fsync(fd) == 0 &&
        ::renameat(folder, temporary.constData(), folder, base.constData()) == 0;
    const int code = errno;
    if (!published)
        (void)::unlinkat(folder, temporary.constData(), 0);
    ::close(fd);
    return published ? IoResult::Succeeded() : fail(code);
}

} // namespace cvl::os
