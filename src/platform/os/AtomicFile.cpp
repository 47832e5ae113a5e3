#include "platform/os/AtomicFile.h"

#include "platform/os/PosixIo.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvl::os {

namespace {

// The new file takes the old one's owner and group before its mode: a change of owner clears the
// set-id bits. Only root may hand a file to another owner; anyone may keep its group when they
// belong to it. What cannot be kept is left as the system made it.
void TakeOwnershipAndMode(int fd, const struct stat& old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    (void)::fchmod(fd, old.st_mode & 07777);
}

} // namespace

bool ReplaceFileAtomically(const QString& fileName, const QByteArray& bytes, QString* error)
{
    const auto fail = [error](int code) {
        if (error)
            *error = SystemError(code);
        return false;
    };

    QString target = fileName;
    const QFileInfo info(fileName);
    if (info.isSymLink() && info.exists())
        target = info.canonicalFilePath();
    const QByteArray targetPath = QFile::encodeName(target);
    struct stat old = {};
    const bool exists = ::stat(targetPath.constData(), &old) == 0;

    // A name of its own in the same folder (the rename must not cross file systems), hidden and
    // marked so that one left by a killed process is recognisable.
    const QString folder = QFileInfo(target).absolutePath();
    const QString base = QFileInfo(target).fileName();
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = QFile::encodeName(
            folder + QStringLiteral("/.") + base + QLatin1Char('.') +
            QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".tmp"));
        // A new file is made as any new file would be (umask, folder's group); one that replaces
        // an older file is private until it has that file's owner and mode.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            return fail(errno);
    }
    if (fd < 0)
        return fail(EEXIST);

    if (exists)
        TakeOwnershipAndMode(fd, old);
    bool written = WriteAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) &&
                   ::fdatasync(fd) == 0;
    int code = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        code = errno;
    }
    if (written && ::rename(temporary.constData(), targetPath.constData()) == 0)
        return true;
    if (written)
        code = errno;
    ::unlink(temporary.constData());
    return fail(code);
}

} // namespace cvl::os
