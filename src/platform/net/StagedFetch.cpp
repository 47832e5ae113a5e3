#include "platform/net/StagedFetch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvl::net {

namespace {

// ".cvl-download.<target's name>.<six random characters>.part": nobody names a file so, and the
// target can be read back from it.
const QString kTempPrefix = QStringLiteral(".cvl-download.");
const QString kTempSuffix = QStringLiteral(".part");
constexpr int kRandomLength = 6;

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

QString SystemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool LStat(const QString& path, struct stat& st)
{
    return ::lstat(Native(path).constData(), &st) == 0;
}

bool IsRegularFile(const QString& path)
{
    struct stat st
    {
    };
    return LStat(path, st) && S_ISREG(st.st_mode);
}

bool Present(const QString& path)
{
    struct stat st
    {
    };
    return LStat(path, st);
}

QString TempName(const QString& Target)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString random;
    for (int i = 0; i < kRandomLength; ++i)
        random += QLatin1Char(kChars[QRandomGenerator::global()->bounded(36)]);
    return kTempPrefix + QFileInfo(Target).fileName() + u'.' + random + kTempSuffix;
}

// The target's name that a temporary download's name holds; empty for any other name.
QString TargetOfTemp(const QString& FileName)
{
    if (!FileName.startsWith(kTempPrefix) || !FileName.endsWith(kTempSuffix))
        return {};
    const QString middle =
        FileName.mid(kTempPrefix.size(), FileName.size() - kTempPrefix.size() - kTempSuffix.size());
    if (middle.size() < kRandomLength + 2 || middle[middle.size() - kRandomLength - 1] != u'.')
        return {};
    return middle.left(middle.size() - kRandomLength - 1);
}

// A temporary download, held locked while its fetch runs so that a settling process started
// meanwhile (another user of the same folder) leaves it alone. Removed when it goes out of scope
// unless it was put in place.
class TempFile
{
public:
    explicit TempFile(const QString& Target)
    {
        const QString folder = QFileInfo(Target).absolutePath() + u'/';
        for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
            path_ = folder + TempName(Target);
            fd_ = ::open(Native(path_).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd_ < 0 && errno != EEXIST)
                break;
        }
        if (fd_ < 0) {
            error_ = SystemText(errno);
            return;
        }
        ::flock(fd_, LOCK_EX | LOCK_NB);
    }
    ~TempFile()
    {
        if (fd_ >= 0 && !placed_)
            ::unlink(Native(path_).constData());
        if (fd_ >= 0)
            ::close(fd_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool Valid() const { return fd_ >= 0; }
    QString Error() const { return error_; }
    QString Path() const { return path_; }
    int Handle() const { return fd_; }
    void SetPlaced() { placed_ = true; }

    qint64 Size() const
    {
        struct stat st
        {
        };
        return ::fstat(fd_, &st) == 0 ? static_cast<qint64>(st.st_size) : -1;
    }

private:
    QString path_;
    QString error_;
    int fd_ = -1;
    bool placed_ = false;
};

FetchOutcome Failed(FetchFailure failure, const QString& why)
{
    return {false, failure, why};
}

// Gives the new file the mode (and where allowed the owner and group) of the file it replaces,
// or NewMode; fchown first, as it may clear set-id bits.
bool SetMode(int fd, const QString& Target, mode_t NewMode)
{
    struct stat st
    {
    };
    if (::stat(Native(Target).constData(), &st) == 0) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, ::geteuid(), st.st_gid) != 0) {
            // Not allowed here: the new file keeps this user's owner and group.
        }
        return ::fchmod(fd, st.st_mode & 07777) == 0;
    }
    return ::fchmod(fd, NewMode) == 0;
}

// Moves the checked file at Temp into place. The earlier copy gets a second name (its backup) by
// a hard link, so the real name is never missing; where links are not offered it is moved there
// instead, and moved back when the new file cannot follow.
FetchOutcome Place(const QString& Temp, const QString& Target)
{
    const QByteArray target = Native(Target);
    const QByteArray temp = Native(Temp);
    const QString backup = FetchBackupName(Target);
    if (backup == Target || !Present(Target)) {
        if (::rename(temp.constData(), target.constData()) != 0)
            return Failed(FetchFailure::Local, SystemText(errno));
        return {true, FetchFailure::None, {}};
    }
    const QByteArray backupName = Native(backup);
    bool moved = false;
    if (::link(target.constData(), backupName.constData()) != 0) {
        const int error = errno;
        if (error == EEXIST || error == ENOENT || error == EACCES || error == EROFS ||
            error == ENOSPC || error == EDQUOT)
            return Failed(FetchFailure::Local, SystemText(error));
        // QFile::rename never replaces an existing file.
        if (!QFile::rename(Target, backup))
            return Failed(FetchFailure::Local, SystemText(errno));
        moved = true;
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int error = errno;
        if (moved)
            ::rename(backupName.constData(), target.constData());
        else
            ::unlink(backupName.constData());
        return Failed(FetchFailure::Local, SystemText(error));
    }
    ::unlink(backupName.constData());
    return {true, FetchFailure::None, {}};
}

template <class F> bool Guarded(F&& step, QString& Why)
{
    try {
        return step();
    } catch (const std::exception& e) {
        Why = QString::fromUtf8(e.what());
    } catch (...) {
        Why = QStringLiteral("unknown error");
    }
    return false;
}

} // namespace

QString FetchBackupName(const QString& Target)
{
    const qsizetype slash = Target.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = Target.lastIndexOf(QLatin1Char('.'));
    if (dot > slash)
        return Target.left(dot) + QStringLiteral(".ooo");
    return Target + QStringLiteral(".ooo");
}

bool IsFetchTemporaryName(const QString& FileName)
{
    return !TargetOfTemp(FileName).isEmpty();
}

void SettleFetchBackup(const QString& Target)
{
    const QString backup = FetchBackupName(Target);
    if (backup == Target || !IsRegularFile(backup))
        return;
    if (Present(Target))
        QFile::remove(backup);
    else
        QFile::rename(backup, Target); // never replaces a file that appeared meanwhile
}

void SettleInterruptedFetches(const QString& Folder)
{
    const QDir folder(Folder);
    const QStringList names =
        folder.entryList({kTempPrefix + u'*'}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString target = TargetOfTemp(name);
        const QString path = folder.filePath(name);
        if (target.isEmpty() || !IsRegularFile(path))
            continue;
        const int fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // A fetch that still runs holds its file locked.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            SettleFetchBackup(folder.filePath(target));
            ::unlink(Native(path).constData());
        }
        ::close(fd);
    }
}

FetchOutcome FetchIntoPlace(const QString& Target, const FetchTransport& Transport,
                            const FetchRules& Rules)
{
    QDir().mkpath(QFileInfo(Target).absolutePath());
    SettleFetchBackup(Target);
    const QString backup = FetchBackupName(Target);
    if (backup != Target && Present(Target) && Present(backup))
        return Failed(
            FetchFailure::Local,
            QStringLiteral("%1 cannot be kept aside: %2 is in the way").arg(Target, backup));

    TempFile temp(Target);
    if (!temp.Valid())
        return Failed(
            FetchFailure::Local,
            QStringLiteral("Cannot create a file beside %1: %2").arg(Target, temp.Error()));

    QString why;
    bool exceeded = false;
    if (!Guarded([&] { return Transport.FetchFile(temp.Path(), why, exceeded); }, why))
        return Failed(exceeded ? FetchFailure::Exceeded : FetchFailure::NotFetched, why);

    const qint64 size = temp.Size();
    if (size <= 0) {
        if (Rules.Check || !Rules.EmptyIsSuccess)
            return Failed(FetchFailure::NotFetched, QStringLiteral("The file is empty."));
        // An empty file never replaces one; with none there, it stays as it arrived.
        if (Present(Target))
            return {true, FetchFailure::None, {}};
    } else if (Rules.Check) {
        QByteArray signature;
        if (!Guarded([&] { return Transport.FetchSignature(signature, why); }, why))
            return Failed(FetchFailure::Refused,
                          QStringLiteral("The signature file could not be fetched: ") + why);
        if (!Guarded([&] { return Rules.Check(temp.Path(), signature, why); }, why))
            return Failed(FetchFailure::Refused, why);
    }

    // No fsync: a killed process loses nothing the kernel holds, and the earlier copy stays
    // reachable until the rename.
    if (!SetMode(temp.Handle(), Target, Rules.NewFileMode))
        return Failed(FetchFailure::Local, SystemText(errno));
    FetchOutcome outcome = Place(temp.Path(), Target);
    if (outcome.Ok)
        temp.SetPlaced();
    return outcome;
}

} // namespace cvl::net
