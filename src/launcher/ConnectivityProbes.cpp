#include "launcher/ConnectivityProbes.h"

#include "foundation/Exception.h"
#include "foundation/Globals.h"
#include "foundation/InstallSettings.h"
#include "foundation/ReleaseAuthenticity.h"
#include "foundation/Utilities.h"
#include "launcher/ReleaseUpdate.h"
#include "launcher/RouteTrace.h"
#include "launcher/TransferFile.h"
#include "launcher/cvlSFTP.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Cursor.h"
#include "platform/os/Folders.h"

#include <QFile>
#include <QScopeGuard>
#include <memory>

namespace cvl {

namespace {

const QString kInstallerName = QStringLiteral("cvlsclientinstall.exe");
const QString kServers = QStringLiteral("Carevale FTP Servers");
const QString kRule = QString(67, u'=');
constexpr int kDefaultSftpPort = 9080;

bool IsBlank(const QString& Text)
{
    return SameTrimmedText(Text, QString());
}

QString OnServers(const char* Text)
{
    return QString::fromLatin1(Text) + kServers;
}

// Upload, fetch back and removal of the test file; the fetch and the removal only after an
// upload that worked.
void RoundTripTestFile(TCarevaleSFTP& Sftp, const TProbeLineSink& AddLine, const QString& LocalFile,
                       const QString& RemoteFile)
{
    AddLine(OnServers("Uploading test file to "));
    if (!Sftp.StoreFile(LocalFile, RemoteFile)) {
        AddLine(OnServers("Error: Test file could not be uploaded to "));
        return;
    }
    AddLine(OnServers("Test file uploaded to "));
    // The copy fetched back is not compared with the one sent.
    AddLine(Sftp.RetrieveFile(RemoteFile, LocalFile + QStringLiteral(".new"))
                ? OnServers("Test file retrieved from ")
                : OnServers("Error: Test file could not be downloaded from "));
    AddLine(Sftp.DeleteFile(RemoteFile)
                ? OnServers("Test file removed from ")
                : OnServers("Warning: Test file could not be removed from "));
}

// The steps of the round trip after the connection is set up; TestFile receives the local test
// file's path once there is one.
TSftpProbeEnd SftpSteps(TCarevaleSFTP& Sftp, const TProbeLineSink& AddLine,
                        const QStringList& Reported, QString& TestFile)
{
    if (!Sftp.Login()) {
        AddLine(OnServers("Failed to connect to "));
        return TSftpProbeEnd::Finished;
    }
    AddLine(OnServers("Connected to "));
    const QString name = NewUniqueID() + QStringLiteral(".tst");
    TestFile = GetTempFolder() + name;
    WriteLogFile(Reported, TestFile);

    AddLine(OnServers("Changing to test directory on "));
    if (!Sftp.ChangeDir(QStringLiteral("test"))) {
        AddLine(OnServers("Failed to change directory to test on "));
        return TSftpProbeEnd::NoTestFolder;
    }
    // SFTP paths are separated by "/" on every server, whatever its system.
    RoundTripTestFile(Sftp, AddLine, TestFile, QStringLiteral("test/") + name);
    AddLine(OnServers("Logging out of "));
    Sftp.Logout();
    return TSftpProbeEnd::Finished;
}

} // namespace

bool SplitAddressEntry(const QString& Value, QString& Host, QString& Port)
{
    const qsizetype colon = Value.indexOf(u':');
    if (colon < 0)
        return false;
    Host = Value.left(colon);
    Port = Value.mid(colon + 1, 5);
    return !IsBlank(Host) && !IsBlank(Port);
}

int SftpPortNumber(const QString& Port)
{
    // As the suite's string-to-number conversion reads it: blanks before, a sign, digits only.
    QStringView text(Port);
    while (!text.isEmpty() && text.front() == u' ')
        text = text.sliced(1);
    bool ok = !text.isEmpty() && text.back() >= u'0' && text.back() <= u'9';
    const int number = ok ? text.toInt(&ok, 10) : 0;
    return ok ? number : kDefaultSftpPort;
}

void WriteLogFile(const QStringList& Lines, const QString& FileName)
{
    QByteArray bytes;
    for (const QString& line : Lines) {
        bytes += os::ToAnsi(line);
        bytes += "\r\n";
    }
    if (const os::IoResult written = os::ReplaceFileAtomically(FileName, bytes); !written.Ok)
        throw Exception(QStringLiteral("Cannot create file \"%1\". %2").arg(FileName, written.Why));
}

void ProbeRoute(const QString& Address, const TProbeLineSink& AddLine)
{
    const os::TCursor saved = os::ScreenCursor();
    os::SetScreenCursor(os::TCursor::crHourGlass);
    const auto restore = qScopeGuard([saved] { os::SetScreenCursor(saved); });

    AddLine(QStringLiteral("Starting TraceRoute to ") + Address);
    AddLine(QString());
    AddLine(QStringLiteral("Please wait ....."));
    const QString output = os::FindFileNoCase(GetDataFolder(), QStringLiteral("TraceRoute.txt"));
    for (const QString& line : TraceLinesToShow(RunRouteTraceProgram(Address, output)))
        AddLine(line);
    AddLine(QString());
    AddLine(kRule);
}

void ProbeDownload(const TProbeLineSink& AddLine)
{
    AddLine(QStringLiteral("Testing Upgrade by downloading a test file"));
    const QString folder = IncludeTrailingChar(GetAppFolder(), u'/');
    // An old copy of any spelling goes; the new one gets the spelling written here.
    QFile::remove(os::FindFileNoCase(folder, kInstallerName));
    const QString localFile = folder + kInstallerName;
    const QString remotePath =
        BuildRemotePath(kInstallerName, Global->ClientDownloadProtocol() == QStringLiteral("WEB"));
    AddLine(QStringLiteral("Downloading: ") + remotePath);
    // The installer is a release file like any other: it is kept only with a valid signature.
    if (DownloadClientFile(localFile, kInstallerName,
                           {.Check = ReleaseAuthenticityCheck(ReleaseSignedName)}))
        AddLine(QStringLiteral("Downloaded file successfully"));
    else
        AddLine(QStringLiteral("File could not be found on remote server. File: ") + remotePath);
}

TSftpProbeEnd ProbeSftp(const QString& Host, const QString& Port, const TProbeLineSink& AddLine)
{
    // What has been reported so far: the test file holds it.
    QStringList reported;
    const TProbeLineSink report = [&reported, &AddLine](const QString& line) {
        reported.append(line);
        AddLine(line);
    };
    report(QStringLiteral("Connecting to ") + Host + u':' + Port);

    TCarevaleSFTP sftp;
    sftp.SetTargetHost(Host);
    sftp.SetTargetPort(SftpPortNumber(Port));
    // The test account's one text is both the user name and the password.
    const QString account = InstallSetting(QStringLiteral("SFTPTest"), QStringLiteral("Account"));
    sftp.SetUsername(account);
    sftp.SetPassword(account);

    QString testFile;
    const auto cleanUp = [&] {
        if (!testFile.isEmpty()) {
            QFile::remove(testFile + QStringLiteral(".new"));
            QFile::remove(testFile);
        }
        if (DiffersTrimmedText(sftp.ErrorMessage, QString())) {
            report(QString());
            report(kRule);
            report(QStringLiteral("SFTP Error Message: ") + sftp.ErrorMessage);
        }
    };
    TSftpProbeEnd end = TSftpProbeEnd::Finished;
    try {
        end = SftpSteps(sftp, report, reported, testFile);
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
    return end;
}

} // namespace cvl
