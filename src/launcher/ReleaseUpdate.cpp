#include "launcher/ReleaseUpdate.h"

#include "foundation/Globals.h"
#include "foundation/HostAddresses.h"
#include "foundation/ReleaseAuthenticity.h"
#include "foundation/Utilities.h"
#include "foundation/gui/ccProgress.h"
#include "foundation/gui/ccResourcesGui.h"
#include "launcher/TransferFile.h"
#include "platform/net/StagedFetch.h"
#include "platform/net/TransportOptions.h"
#include "platform/os/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>

namespace cvl {

namespace {

const QString kFileNotFound = QStringLiteral("File could not be found on remote server. File: ");
const QString kFileRefused = QStringLiteral("Signature check failed. File: ");
const QString kFileNotDownloaded =
    QStringLiteral("File could not be downloaded from remote server. File: ");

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

// Unpacks the archive at `archive` into `folder`. Its program file (the archive's name with
// ".exe") is moved to the archive's name with ".old" first, so the archive's copy is not blocked
// by the existing one; a failed move (no program file, or the ".old" file still there) is passed
// over.
void UnpackReleaseArchive(const QString& folder, const QString& archive, const QString& name)
{
    const QString exeName = ChangeFileExt(name, QStringLiteral(".exe"));
    const QString oldPath = os::FindFileNoCase(folder, ChangeFileExt(name, QStringLiteral(".old")));

    QFile::remove(oldPath);
    UpdateProgress(QStringLiteral("Unpacking file ") + Quoted(name), 0);

    const QString exeBefore = os::FindFileNoCase(folder, exeName);
    // QFile::rename never replaces an existing file.
    const bool moved = QFileInfo(exeBefore).isFile() && QFile::rename(exeBefore, oldPath);

    try {
        // The window keeps running its events while the archive unpacks.
        ExtractClientArchive(archive, folder, &ProcessMessagesUnlessBusy);
    } catch (...) {
        // Without this the client could not start again: its program file would only exist as
        // the ".old" copy. A program file the archive did bring stays.
        if (moved && !QFileInfo::exists(os::FindFileNoCase(folder, exeName)))
            QFile::rename(oldPath, exeBefore);
        throw;
    }

    UpdateProgress(QStringLiteral("Unpacked file ") + Quoted(name), 0);
    QFile::remove(archive);
    // May stay while the old program still runs; the next update removes it.
    QFile::remove(oldPath);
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
            result = DownloadClientFile(local, name, check, {net::kMaxDownloadBytes, &outcome});
            if (result && TextContains(QStringLiteral(".fxc"), name, true))
                UnpackReleaseArchive(folder, local, name);
        }
        if (!result) {
            ShowSuiteMessage(FailureMessage(remote, outcome), {}, 2);
            break;
        }
    }
    return result;
}

void SettleInterruptedUpdate()
{
    const QString folder = IncludeTrailingChar(GetAppFolder(), u'/');
    net::SettleInterruptedFetches(folder);
    // An unpack killed before it finished has been taken back by then, and the archive stays
    // until an unpack succeeds: a program file that exists only under the archive's ".old" name
    // was moved aside for that unpack and goes back.
    const QStringList archives =
        QDir(folder).entryList({QStringLiteral("*.fxc")}, QDir::Files | QDir::Hidden);
    for (const QString& archive : archives) {
        const QString oldPath =
            os::FindFileNoCase(folder, ChangeFileExt(archive, QStringLiteral(".old")));
        const QString exeName = ChangeFileExt(archive, QStringLiteral(".exe"));
        if (QFileInfo(oldPath).isFile() && !QFileInfo(oldPath).isSymLink() &&
            !QFileInfo::exists(os::FindFileNoCase(folder, exeName)))
            QFile::rename(oldPath, folder + exeName);
    }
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
