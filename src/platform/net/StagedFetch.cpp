#include "platform/net/StagedFetch.h"

#include "platform/archive/PosixFile.h"
#include "platform/net/Minisign.h"
#include "platform/os/PosixIo.h"
#include "platform/update/ProgramFolderUpdate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvl::net {

namespace {

using archive::UniqueFd;

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

// A temporary download beside its target, created in the target's folder (opened once, without
// following links) and held locked while its fetch runs, so that a settle started meanwhile
// (another user of the same folder) leaves it alone. Removed when it goes out of scope unless it
// was put in place.
class TempFile
{
public:
    TempFile(int Folder, const QByteArray& Target) : folder_(Folder)
    {
        for (int attempt = 0; attempt < 8 && !fd_.Valid(); ++attempt) {
            name_ = update::NewFetchTemporaryName(Target);
            fd_.Reset(::openat(folder_, name_.constData(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd_.Valid() && errno != EEXIST)
                break;
        }
        if (!fd_.Valid()) {
            error_ = os::SystemError(errno);
            return;
        }
        ::flock(fd_.Get(), LOCK_EX | LOCK_NB);
    }
    ~TempFile()
    {
        if (fd_.Valid() && !placed_)
            ::unlinkat(folder_, name_.constData(), 0);
    }
    Q_DISABLE_COPY_MOVE(TempFile)

    bool Valid() const { return fd_.Valid(); }
    QString Error() const { return error_; }
    // A path to the file this fetch holds, whatever its name leads to meanwhile.
    QString HeldPath() const { return QStringLiteral("/proc/self/fd/%1").arg(fd_.Get()); }
    QByteArray Name() const { return name_; }
    int Handle() const { return fd_.Get(); }
    void SetPlaced() { placed_ = true; }

    // Whether its name still leads to the file this fetch wrote (someone else of the folder's
    // group may have put another file or a link there).
    bool StillNamed() const
    {
        struct stat mine
        {
        };
        struct stat named
        {
        };
        return ::fstat(fd_.Get(), &mine) == 0 &&
               ::fstatat(folder_, name_.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
    }

    qint64 Size() const
    {
        struct stat st
        {
        };
        return ::fstat(fd_.Get(), &st) == 0 ? static_cast<qint64>(st.st_size) : -1;
    }

private:
    int folder_;
    QByteArray name_;
    QString error_;
    UniqueFd fd_;
    bool placed_ = false;
};

FetchOutcome Failed(FetchFailure failure, const QString& why, int code = 0)
{
    return {os::IoResult::Failed(why, code), failure};
}

FetchOutcome LocalFailure(const QString& what, int error)
{
    return Failed(FetchFailure::Local, what + QStringLiteral(": ") + os::SystemError(error), error);
}

// Gives the new file the mode (and where allowed the owner and group) of the earlier copy, or
// NewMode when there is none; a link in the earlier copy's place lends nothing. Set on the new
// file's descriptor only; fchown first, as it may clear set-id bits.
bool SetMode(int Folder, const QByteArray& Target, int fd, mode_t NewMode)
{
    struct stat st
    {
    };
    if (::fstatat(Folder, Target.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, ::geteuid(), st.st_gid) != 0) {
            // Not allowed here: the new file keeps this user's owner and group.
        }
        return ::fchmod(fd, st.st_mode & 07777) == 0;
    }
    return ::fchmod(fd, NewMode) == 0;
}

// Moves the checked (and synced) temporary file into place. The earlier copy gets a second name
// (its backup) by a hard link, so the real name is never missing; where links are refused it is
// moved there instead, and moved back when the new file cannot follow. The folder is synced
// before the backup goes, so that after a power cut the real name holds one copy or the other.
FetchOutcome Place(int Folder, const QByteArray& Temp, const QByteArray& Target)
{
    const QByteArray backup = update::FetchBackupName(Target);
    bool moved = false;
    bool kept = false;
    if (archive::PresentAt(Folder, Target)) {
        if (archive::LinkAt(Folder, Target, Folder, backup) == 0) {
            kept = true;
        } else {
            const int error = errno;
            if (error == EEXIST || error == ENOENT || error == EACCES || error == EROFS ||
                error == ENOSPC || error == EDQUOT)
                return LocalFailure(QStringLiteral("The earlier copy cannot be kept aside"), error);
            if (!archive::RenameNoReplace(Folder, Target, Folder, backup))
                return LocalFailure(QStringLiteral("The earlier copy cannot be kept aside"), errno);
            kept = moved = true;
        }
        update::AtPoint("fetch-backup-made");
    }
    if (::renameat(Folder, Temp.constData(), Folder, Target.constData()) != 0) {
        const int error = errno;
        if (moved)
            archive::RenameNoReplace(Folder, backup, Folder, Target);
        else if (kept)
            ::unlinkat(Folder, backup.constData(), 0);
        return LocalFailure(QStringLiteral("The new copy cannot be put in place"), error);
    }
    update::AtPoint("fetch-moved-in");
    const bool synced = archive::SyncFolder(Folder);
    const int syncError = errno;
    if (kept)
        ::unlinkat(Folder, backup.constData(), 0);
    if (!synced)
        return LocalFailure(QStringLiteral("The program folder cannot be written to disk"),
                            syncError);
    return {os::IoResult::Succeeded()};
}

// The step's result; one that throws has failed, with the exception's text as its reason.
template <class F> auto Guarded(F&& step) -> decltype(step())
{
    using Result = decltype(step());
    Result failed;
    try {
        return step();
    } catch (const std::exception& e) {
        failed.Why = QString::fromUtf8(e.what());
    } catch (...) {
        failed.Why = QStringLiteral("unknown error");
    }
    return failed;
}

} // namespace

QString FetchBackupName(const QString& Target)
{
    const qsizetype slash = Target.lastIndexOf(QLatin1Char('/'));
    return Target.left(slash + 1) +
           QFile::decodeName(update::FetchBackupName(Native(Target.mid(slash + 1))));
}

bool IsFetchTemporaryName(const QString& FileName)
{
    return update::IsFetchTemporaryName(Native(FileName));
}

FetchOutcome FetchIntoPlace(const QString& Target, const FetchTransport& Transport,
                            const FetchRules& Rules)
{
    const QFileInfo info(Target);
    const QString folderPath = info.absolutePath() + u'/';
    const QByteArray name = Native(info.fileName());
    QDir().mkpath(folderPath);
    const UniqueFd folder(
        ::open(Native(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid())
        return LocalFailure(QStringLiteral("Cannot open the folder of %1").arg(Target), errno);
    if (!update::IsPlainName(name))
        return Failed(FetchFailure::Local, QStringLiteral("%1 is no file name").arg(Target));
    // What an earlier fetch of this file left (another user's update, or one without the lock).
    update::SettleBackup(folder.Get(), name);
    const QByteArray backup = update::FetchBackupName(name);
    if (archive::PresentAt(folder.Get(), name) && archive::PresentAt(folder.Get(), backup))
        return Failed(FetchFailure::Local,
                      QStringLiteral("%1 cannot be kept aside: %2 is in the way")
                          .arg(Target, FetchBackupName(Target)));

    TempFile temp(folder.Get(), name);
    if (!temp.Valid())
        return Failed(
            FetchFailure::Local,
            QStringLiteral("Cannot create a file beside %1: %2").arg(Target, temp.Error()));
    update::AtPoint("fetch-created");

    FileSink sink(temp.Handle());
    // The file is hashed for its check while it arrives.
    std::optional<FileDigestFollower> digest;
    if (Rules.Check)
        digest.emplace(temp.Handle());
    const FetchOutcome fetched = Guarded([&] { return Transport.FetchFile(sink); });
    if (sink.Failed())
        return Failed(FetchFailure::Local,
                      QStringLiteral("%1 cannot be written: %2").arg(Target, sink.Error()));
    if (!fetched.Ok)
        return Failed(fetched.Failure == FetchFailure::Exceeded ? FetchFailure::Exceeded
                                                                : FetchFailure::NotFetched,
                      fetched.Why, fetched.Code);
    if (digest)
        digest->Finish(Rules.WhileWaiting);

    const qint64 size = temp.Size();
    if (size <= 0) {
        if (Rules.Check || !Rules.EmptyIsSuccess)
            return Failed(FetchFailure::NotFetched, QStringLiteral("The file is empty."));
        // An empty file never replaces one; with none there, it stays as it arrived.
        if (archive::PresentAt(folder.Get(), name))
            return {os::IoResult::Succeeded()};
    } else if (Rules.Check) {
        QByteArray signature;
        const os::IoResult fetchedSignature =
            Guarded([&] { return Transport.FetchSignature(signature); });
        if (!fetchedSignature.Ok)
            return Failed(FetchFailure::Refused,
                          QStringLiteral("The signature file could not be fetched: ") +
                              fetchedSignature.Why,
                          fetchedSignature.Code);
        const os::IoResult checked =
            Guarded([&] { return Rules.Check(temp.HeldPath(), signature); });
        if (!checked.Ok)
            return Failed(FetchFailure::Refused, checked.Why, checked.Code);
    }

    if (!SetMode(folder.Get(), name, temp.Handle(), Rules.NewFileMode))
        return LocalFailure(QStringLiteral("%1 cannot take its mode").arg(Target), errno);
    // On disk before its name is: after a power cut the real name never holds a file that was
    // not whole. Most of it is written already (the sink started the writeback as it arrived).
    if (::fsync(temp.Handle()) != 0)
        return LocalFailure(QStringLiteral("%1 cannot be written to disk").arg(Target), errno);
    update::AtPoint("fetch-arrived");
    if (!temp.StillNamed())
        return Failed(
            FetchFailure::Local,
            QStringLiteral("%1 was replaced by another file while it arrived").arg(Target));
    FetchOutcome outcome = Place(folder.Get(), temp.Name(), name);
    if (outcome.Ok)
        temp.SetPlaced();
    return outcome;
}

} // namespace cvl::net
