#include "launcher/ReleaseUpdate.h"

#include "foundation/Globals.h"
#include "foundation/HostAddresses.h"
#include "foundation/ReleaseAuthenticity.h"
#include "foundation/Utilities.h"
#include "foundation/gui/ccProgress.h"
#include "foundation/gui/ccResourcesGui.h"
#include "launcher/TransferFile.h"
#include "platform/archive/PosixFile.h"
#include "platform/net/StagedFetch.h"
#include "platform/net/TransportOptions.h"
#include "platform/os/Folders.h"
#include "platform/update/ProgramFolderUpdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace cvl {

namespace {

const QString kFileNotFound = QStringLiteral("File could not be found on remote server. File: ");
const QString kFileRefused = QStringLiteral("Signature check failed. File: ");
const QString kFileNotDownloaded =
    QStringLiteral("File could not be downloaded from remote server. File: ");
const QString kWaitingForOtherUpdate =
    QStringLiteral("Another user is updating the program files. Waiting for that update...");
const QString kOtherUpdateTooLong =
    QStringLiteral("The program files were not updated: another user's update of them is still "
                   "running. Sign in again later.\r\n\r\n");

// What the user is told of a file that the update could not take: a missing file, one whose
// signature was refused, or one that a bound stopped, each with what went wrong.
QString FailureMessage(const QString& remote, const net::FetchOutcome& outcome)
{
    switch (outcome.Failure) {
    case net::FetchFailure::Refused:
        return kFileRefused + remote + QStringLiteral("\r\n\r\n") + outcome.Why;
    case net::FetchFailure::Exceeded:
    case net::FetchFailure::Local:
        return kFileNotDownloaded + remote + QStringLiteral("\r\n\r\n") + outcome.Why;
    case net::FetchFailure::NotFetched:
    case net::FetchFailure::None:
        break;
    }
    return kFileNotFound + remote;
}

QString Quoted(const QString& name)
{
    return u'"' + name + u'"';
}

// The name with its last extension replaced by `extension` (appended when it has none).
QString ChangeFileExt(const QString& name, const QString& extension)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return (dot < 0 ? name : name.left(dot)) + extension;
}

std::chrono::milliseconds& LockBound()
{
    static std::chrono::milliseconds bound = update::kUpdateLockBound;
    return bound;
}

QByteArray NameIn(const QString& path)
{
    return QFile::encodeName(QFileInfo(path).fileName());
}

// Unpacks the archive at `archive` into `folder` (open as `dir`, its update lock held). Its
// program file (the archive's name with ".exe") is moved to the archive's name with ".old" first,
// so the archive's copy is not blocked by the existing one; a failed move (no program file, or
// the ".old" file still there) is passed over. A record of the move, on disk before it, lets a
// settle put that program file back, under the name it had, should the update be killed.
void UnpackReleaseArchive(int dir, const QString& folder, const QString& archive,
                          const QString& name)
{
    const QString exeName = ChangeFileExt(name, QStringLiteral(".exe"));
    const QString oldPath = os::FindFileNoCase(folder, ChangeFileExt(name, QStringLiteral(".old")));
    const QByteArray old = NameIn(oldPath);

    ::unlinkat(dir, old.constData(), 0);
    UpdateProgress(QStringLiteral("Unpacking file ") + Quoted(name), 0);

    const QString exeBefore = os::FindFileNoCase(folder, exeName);
    const QByteArray exe = NameIn(exeBefore);
    const QByteArray record = update::MovedAsideRecordName(exe);
    bool moved = false;
    if (archive::RegularAt(dir, exe)) {
        const int fd =
            ::openat(dir, record.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0664);
        if (fd >= 0) {
            ::close(fd);
            moved = archive::SyncFolder(dir) && archive::RenameNoReplace(dir, exe, dir, old);
            if (!moved)
                ::unlinkat(dir, record.constData(), 0);
        }
    }
    update::AtPoint("update-old-moved");

    try {
        // The window keeps running its events while the archive unpacks.
        ExtractClientArchive(archive, folder, &ProcessMessagesUnlessBusy);
    } catch (...) {
        // Without this the client could not start again: its program file would only exist as
        // the ".old" copy. A program file the archive did bring stays.
        if (moved && !QFileInfo::exists(os::FindFileNoCase(folder, exeName)) &&
            archive::RenameNoReplace(dir, old, dir, exe) && archive::SyncFolder(dir))
            ::unlinkat(dir, record.constData(), 0);
        throw;
    }

    UpdateProgress(QStringLiteral("Unpacked file ") + Quoted(name), 0);
    update::AtPoint("update-unpacked");
    // What the unpack moved in is on disk before the archive and the earlier program go.
    archive::SyncFolder(dir);
    ::unlinkat(dir, NameIn(archive).constData(), 0);
    // May stay while the old program still runs; the next update removes it.
    ::unlinkat(dir, old.constData(), 0);
    if (moved)
        ::unlinkat(dir, record.constData(), 0);
}

} // namespace

QString ReleaseSignedName(const QString& FileName)
{
    return AsciiLowerCase(FileName);
}

bool IsPlainReleaseFileName(const QString& Name)
{
    return !Name.isEmpty() && Name != u"." && Name != u".." && !Name.contains(u'\\') &&
           !Name.contains(u'/') && !Name.contains(u':');
}

bool DownloadRelease(const QString& AddressInternal, const QString& DLFiles, const QString& DLSizes,
                     QString& ClientFile)
{
    Q_UNUSED(AddressInternal)
    bool result = false;
    QStringList files;
    QStringList sizes;
    ShowProgress(QStringLiteral("Updating files for new release"));
    // The closing step runs however the loop ends, also while an error is on its way out:
    // nothing may escape from it.
    const auto finally = qScopeGuard([] {
        try {
            UpdateProgress(QStringLiteral("Logging out of update server"), 0);
            HideProgress();
        } catch (...) {
        }
    });

    SplitByChar(DLFiles, files, u';');
    // The sizes the sign-in announces bound nothing: a director may send 0 or a stale size.
    SplitByChar(DLSizes, sizes, u';');
    const TAuthenticityCheck check = ReleaseAuthenticityCheck(ReleaseSignedName);

    // One update of the program folder at a time: the lock is held until every file is fetched
    // and unpacked, and what a killed update left is settled first.
    const QString appFolder = IncludeTrailingChar(GetAppFolder(), u'/');
    update::UpdateLock lock;
    bool told = false;
    if (!lock.Take(appFolder, LockBound(), [&told] {
            if (!told)
                UpdateProgress(kWaitingForOtherUpdate, 0);
            told = true;
            QCoreApplication::processEvents();
        })) {
        ShowSuiteMessage((lock.Busy() ? kOtherUpdateTooLong
                                      : QStringLiteral("The program files cannot be updated: ")) +
                             lock.Error(),
                         {}, 2);
        return false;
    }
    if (told)
        UpdateProgress(QStringLiteral("Updating files for new release"), 0);
    update::SettleHeld(lock);
    update::AtPoint("update-locked");

    for (qsizetype index = 0; index < files.size(); ++index) {
        const QString& name = files[index];
        ClientFile = name;
        if (TextContains(QStringLiteral("cvlaqi"), name, true))
            continue;
        UpdateProgress(QStringLiteral("Fetching file ") + Quoted(name), 0);

        const QString folder = IncludeTrailingChar(GetAppFolder(), u'/');
        const QString remote =
            BuildRemotePath(name, Global->ClientDownloadProtocol() == QStringLiteral("WEB"));

        result = false;
        net::FetchOutcome outcome;
        if (IsPlainReleaseFileName(name)) {
            // An existing file of this name in another case is the one the release renews.
            const QString local = os::FindFileNoCase(folder, name);
            // A failed download leaves the earlier copy, or no file at all.
            result = DownloadClientFile(local, name, {.Check = check, .Outcome = &outcome});
            if (result && TextContains(QStringLiteral(".fxc"), name, true))
                UnpackReleaseArchive(lock.FolderHandle(), folder, local, name);
        }
        if (!result) {
            // The update ends here: another user's update need not wait while this message is
            // read.
            lock.Release();
            ShowSuiteMessage(FailureMessage(remote, outcome), {}, 2);
            break;
        }
    }
    return result;
}

void SetUpdateLockBound(std::chrono::milliseconds Bound)
{
    LockBound() = Bound;
}

void CleanDataFolderCaches()
{
    const QString dataFolder = GetDataFolder();
    for (const QString& name :
         {QStringLiteral("cache"), QStringLiteral("taskdata"), QStringLiteral("exceptions")}) {
        os::RemoveFolderTree(os::FindFileNoCase(dataFolder, name));
    }
}

} // namespace cvl
