#include "launcher/TransferFile.h"

#include "foundation/Exception.h"
#include "foundation/Globals.h"
#include "foundation/InstallSettings.h"
#include "foundation/Utilities.h"
#include "foundation/gui/ccProgress.h"
#include "platform/net/FtpClient.h"
#include "platform/net/HttpClient.h"
#include "platform/net/TransferError.h"
#include "platform/os/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QUrl>
#include <memory>

namespace cvl {

namespace {

// Largest signature file fetched; a real one is well under 1 KiB.
constexpr qint64 kMaxSignatureSize = 64 * 1024;

TTransferObserver& Observer()
{
    static TTransferObserver observer;
    return observer;
}

QStringList& ConnectTo()
{
    static QStringList entries;
    return entries;
}

void Notify(const TTransferAttempt& attempt)
{
    if (Observer())
        Observer()(attempt);
}

TGlobal& Settings()
{
    return GlobalObject();
}

net::TransportOptions Transport()
{
    net::TransportOptions options;
    QString bundle = InstallSettingOr(QStringLiteral("Download"), QStringLiteral("CaBundle"), {});
    if (!bundle.isEmpty() && QDir::isRelativePath(bundle))
        bundle = os::ProgramFolder() + bundle;
    options.CaBundle = bundle;
    options.ConnectTo = ConnectTo();
    options.UserAgent = "Carevale Login";
    return options;
}

// Progress values travel as 32-bit signed integers: the low 32 bits of the count.
int Low32(qint64 value)
{
    return static_cast<int>(static_cast<quint32>(static_cast<quint64>(value) & 0xFFFFFFFFu));
}

bool Exists(const QString& path)
{
    return QFileInfo(path).exists();
}

// Whether a backup is kept at Backup: a regular file, not a folder or a link.
bool IsBackupFile(const QString& Backup)
{
    const QFileInfo backup(Backup);
    return backup.isFile() && !backup.isSymLink();
}

// Removes the file at path; true when nothing is left there.
bool RemoveFile(const QString& path)
{
    return QFile::remove(path) || !QFileInfo(path).exists();
}

// Moves the file at LocalFile aside. An older backup already there is never replaced: it stands in
// for the earlier copy. False when the earlier copy cannot be kept safe (the move fails, the backup
// name is taken by something that is not a file, or an older backup could not be put back because
// the folder is not writable); the earlier copy is untouched then and the attempt must not start.
bool MakeBackup(const QString& LocalFile, const QString& Backup)
{
    if (Backup == LocalFile || !Exists(LocalFile))
        return true;
    const QFileInfo taken(Backup);
    if (taken.exists() || taken.isSymLink())
        return IsBackupFile(Backup) && QFileInfo(QFileInfo(LocalFile).absolutePath()).isWritable();
    return QFile::rename(LocalFile, Backup);
}

// After an attempt: a success discards the earlier copy; a failure puts it back, or with Discard
// removes the new file when there is no earlier copy. False when a failed attempt could not undo
// what it wrote: the caller must not count it as a success.
bool SettleBackup(const QString& LocalFile, const QString& Backup, bool Success, bool Discard)
{
    // A file named "*.ooo" is its own backup name: it has none.
    const bool backedUp = Backup != LocalFile && IsBackupFile(Backup);
    if (Success) {
        if (backedUp)
            QFile::remove(Backup);
        return true;
    }
    if (backedUp)
        return RemoveFile(LocalFile) && QFile::rename(Backup, LocalFile);
    return !Discard || RemoveFile(LocalFile);
}

bool AskCheck(const TAuthenticityCheck& Check, const QString& LocalFile, const QString& FileName,
              const QByteArray& Signature)
{
    try {
        return Check(LocalFile, FileName, Signature);
    } catch (...) {
        return false;
    }
}

} // namespace

TfrmTransferFile::TfrmTransferFile(QWidget* AOwner) : TCVForm(AOwner)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint);
    setWindowTitle(QString());
    setFixedSize(363, 100);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    setAutoFillBackground(true);
    SetPosition(TPosition::poScreenCenter);
    FormCreate();
}

TfrmTransferFile::~TfrmTransferFile() = default;

void TfrmTransferFile::FormCreate()
{
    iSent = 0;
    iSize = 0;
    iWriteBlockSize = 0;
    sResults.clear();
    FShowDialog = true;
    FUpdateBar = nullptr;
}

void TfrmTransferFile::ReportProgress(int Position, int Maximum)
{
    if (FShowDialog)
        SetProgress(0, Position, Maximum);
    else if (FUpdateBar)
        SetProgressBar(FUpdateBar, 0, Position, Maximum);
}

bool TfrmTransferFile::FTPDownload(const TFTPCredentials& Credentials, const QString& LocalFile,
                                   const QString& RemotePath, const QString& Prefix,
                                   const TAuthenticityCheck& Check, const QString& FileName)
{
    iSent = 0;
    iSize = 0;
    bool result = false;
    std::exception_ptr error;
    {
        std::unique_ptr<net::FtpClient> ftp;
        try {
            ftp = std::make_unique<net::FtpClient>(Transport());
            if (FShowDialog)
                ShowProgress(TransferProgressText(Prefix, LocalFile));
            ftp->SetStatusHandler(
                [this](int Reason, const QString& Value) { FTPStatus(Reason, Value); });
            ftp->SetTargetHost(Credentials.FTPHost);
            ftp->SetTargetPort(QString::number(Credentials.FTPPort));
            ftp->SetUserName(Credentials.FTPUser);
            ftp->SetPassword(Credentials.FTPPass);
            ftp->SetPassiveMode(Credentials.Passive);
            ftp->SetFullSSL(Credentials.FullSSL);
            ftp->SetAutoTLS(Credentials.AutoTLS);
            ftp->SetTLSonData(Credentials.TLSonData);
            if (!ftp->Login()) {
                sResults = QStringLiteral("File does not exist. FTP Service-") + RemotePath;
            } else {
                const QString backup = TransferBackupName(LocalFile);
                QDir().mkpath(QFileInfo(LocalFile).absolutePath());
                if (!MakeBackup(LocalFile, backup)) {
                    // The earlier copy could not be kept safe: it stays as it is, unfetched.
                    ftp->Logout();
                } else {
                    try {
                        ftp->SetBinaryMode(true);
                        ftp->SetDirectFileName(LocalFile);
                        ftp->SetDirectFile(true);
                        iSize = Low32(ftp->FileSize(RemotePath));
                        ReportProgress(iSent, iSize);
                        result = ftp->RetrieveFile(RemotePath, false);
                        bool keep = result && QFileInfo(LocalFile).size() > 0;
                        // Nothing unchecked counts as fetched, an empty file included.
                        if (Check && keep) {
                            QByteArray signature;
                            keep = ftp->RetrieveToMemory(RemotePath + QStringLiteral(".minisig"),
                                                         kMaxSignatureSize, signature) &&
                                   AskCheck(Check, LocalFile,
                                            FileName.isEmpty() ? QFileInfo(RemotePath).fileName()
                                                               : FileName,
                                            signature);
                        }
                        if (Check)
                            result = keep;
                        if (!SettleBackup(LocalFile, backup, keep, Check && !keep))
                            result = false;
                        ftp->Logout();
                    } catch (...) {
                        SettleBackup(LocalFile, backup, false, bool(Check));
                        throw;
                    }
                }
            }
        } catch (...) {
            error = std::current_exception();
        }
        ftp.reset();
        if (FShowDialog)
            HideProgress();
    }
    if (error)
        std::rethrow_exception(error);
    return result;
}

bool TfrmTransferFile::HTTPDownload(const QString& LocalFile, const QString& URL,
                                    const QString& Prefix, const TAuthenticityCheck& Check,
                                    const QString& FileName)
{
    if (FShowDialog)
        ShowProgress(TransferProgressText(Prefix, LocalFile));
    QDir().mkpath(QFileInfo(LocalFile).absolutePath());
    const QString backup = TransferBackupName(LocalFile);
    if (!MakeBackup(LocalFile, backup)) {
        if (FShowDialog)
            HideProgress();
        throw net::TransferError(
            QStringLiteral("Cannot move %1 aside to %2").arg(LocalFile, backup).toStdString());
    }

    QFile file(LocalFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Nothing was written: the earlier copy goes back where it was.
        SettleBackup(LocalFile, backup, false, false);
        if (FShowDialog)
            HideProgress();
        throw net::TransferError(QStringLiteral("Cannot create %1: %2")
                                     .arg(LocalFile, file.errorString())
                                     .toStdString());
    }

    std::exception_ptr error;
    bool completed = false;
    try {
        net::HttpClient http(Transport());
        http.SetOnWorkBegin([this](int Mode, qint64 Max) { HTTPWorkBegin(Mode, Max); });
        http.SetOnWork([this](int Mode, qint64 Count) { HTTPWork(Mode, Count); });
        http.SetOnWorkEnd([this](int Mode) { HTTPWorkEnd(Mode); });
        http.Get(URL, file);
        completed = file.flush();
    } catch (...) {
        error = std::current_exception();
    }
    file.close();

    bool ok = completed && QFileInfo(LocalFile).size() > 0;
    if (ok && Check) {
        QByteArray signature;
        try {
            net::HttpClient http(Transport());
            signature = http.GetToMemory(URL + QStringLiteral(".minisig"), kMaxSignatureSize);
            ok = AskCheck(Check, LocalFile,
                          FileName.isEmpty() ? QFileInfo(QUrl(URL).path()).fileName() : FileName,
                          signature);
        } catch (...) {
            ok = false;
        }
    }
    // Without an earlier copy, a checked download leaves nothing of a failed attempt behind.
    if (!SettleBackup(LocalFile, backup, ok, Check && !ok))
        ok = false;
    if (FShowDialog)
        HideProgress();
    if (error)
        std::rethrow_exception(error);
    return ok;
}

void TfrmTransferFile::FTPStatus(int Reason, const QString& Value)
{
    if (Reason != net::FtpClient::HR_ReadCount)
        return;
    bool number = false;
    const qint64 bytes = Value.trimmed().toLongLong(&number);
    qint64 sent = static_cast<qint64>(iSent) + (number ? bytes : 0);
    if (sent > iSize)
        sent = iSize;
    iSent = static_cast<int>(sent);
    ReportProgress(iSent, iSize);
}

void TfrmTransferFile::HTTPWorkBegin(int WorkMode, qint64 WorkCountMax)
{
    if (WorkMode != net::HttpClient::wmRead)
        return;
    iTotalBytes = WorkCountMax;
    iLastWorkCount = 0;
    ReportProgress(0, Low32(iTotalBytes));
}

void TfrmTransferFile::HTTPWork(int WorkMode, qint64 WorkCount)
{
    if (WorkMode != net::HttpClient::wmRead)
        return;
    iLastWorkCount = WorkCount;
    ReportProgress(Low32(iLastWorkCount), Low32(iTotalBytes));
}

void TfrmTransferFile::HTTPWorkEnd(int WorkMode)
{
    if (WorkMode != net::HttpClient::wmRead)
        return;
    if (FShowDialog)
        HideProgress();
}

bool TransferFileFTP(const TFTPCredentials& Credentials, const QString& LocalFile,
                     const QString& RemotePath, bool ShowDialog, const QString& Prefix,
                     const TAuthenticityCheck& Check, const QString& FileName)
{
    try {
        TfrmTransferFile form(nullptr);
        form.SetShowDialog(ShowDialog);
        return form.FTPDownload(Credentials, LocalFile, RemotePath, Prefix, Check, FileName);
    } catch (...) {
        return false;
    }
}

bool TransferFileHTTP(const QString& LocalFile, const QString& URL, bool ShowDialog,
                      const QString& Prefix, const TAuthenticityCheck& Check,
                      const QString& FileName)
{
    try {
        TfrmTransferFile form(nullptr);
        form.SetShowDialog(ShowDialog);
        return form.HTTPDownload(LocalFile, URL, Prefix, Check, FileName);
    } catch (...) {
        return false;
    }
}

bool DownloadViaFTP(const QString& LocalFile, const QString& FileName,
                    const TAuthenticityCheck& Check)
{
    try {
        const QString RemotePath = BuildRemotePath(FileName, false);
        TFTPCredentials credentials;
        credentials.FTPHost = Settings().ClientDownloadAddressFTP();
        credentials.FTPPort = Settings().ClientDownloadPortFTP();
        credentials.FTPUser = QStringLiteral("anonymous");
        credentials.FTPPass = QString();
        credentials.Passive = true;
        credentials.FullSSL = false;
        credentials.AutoTLS = false;
        credentials.TLSonData = false;
        Notify({QStringLiteral("FTP"), credentials.FTPHost, credentials.FTPPort, RemotePath});
        if (TransferFileFTP(credentials, LocalFile, RemotePath, true, QString(), Check, FileName))
            return true;
        // Even when the configured server is the default one already.
        credentials.FTPHost = DefaultFtpHost();
        credentials.FTPPort = 21;
        Notify({QStringLiteral("FTP"), credentials.FTPHost, credentials.FTPPort, RemotePath});
        return TransferFileFTP(credentials, LocalFile, RemotePath, true, QString(), Check,
                               FileName);
    } catch (...) {
        return false;
    }
}

bool DownloadViaWEB(const QString& LocalFile, const QString& FileName,
                    const TAuthenticityCheck& Check)
{
    try {
        const QString URL = BuildRemotePath(FileName, true);
        Notify({QStringLiteral("HTTP"), QString(), 0, URL});
        if (TransferFileHTTP(LocalFile, URL, true, QString(), Check, FileName))
            return true;
        const QString URL2 =
            ReplaceAllText(URL, QStringLiteral("https://"), QStringLiteral("http://"));
        if (SameTrimmedText(URL, URL2))
            return false;
        Notify({QStringLiteral("HTTP"), QString(), 0, URL2});
        return TransferFileHTTP(LocalFile, URL2, true, QString(), Check, FileName);
    } catch (...) {
        return false;
    }
}

bool DownloadClientFile(const QString& LocalFile, const QString& FileName,
                        const TAuthenticityCheck& Check)
{
    try {
        if (Settings().ClientDownloadProtocol() == QLatin1String("WEB"))
            return DownloadViaWEB(LocalFile, FileName, Check) ||
                   DownloadViaFTP(LocalFile, FileName, Check);
        return DownloadViaFTP(LocalFile, FileName, Check) ||
               DownloadViaWEB(LocalFile, FileName, Check);
    } catch (...) {
        return false;
    }
}

QString BuildRemotePath(const QString& FileName, bool ForWeb)
{
    // The client path and the name are joined by one "/": the default path "/release" has none
    // at its end, the paths stored at sign-in have one.
    const QString clientPath = ForWeb ? Settings().WEBClientPath() : Settings().FTPClientPath();
    const QString inFolder = IncludeTrailingChar(clientPath, QLatin1Char('/')) + FileName;
    const QString path =
        ForWeb ? ExcludeTrailingChar(Settings().ClientDownloadAddressWEB(), QLatin1Char('/')) +
                     inFolder
               : inFolder;
    return AsciiLowerCase(path);
}

QString TransferProgressText(const QString& Prefix, const QString& LocalFile)
{
    for (const char* mark : {".rar", "cvlclient.fxc", ".exe", ".dll"}) {
        if (TextContains(QLatin1String(mark), LocalFile, true))
            return Prefix + QStringLiteral("Downloading file... ") +
                   QFileInfo(LocalFile).fileName();
    }
    return Prefix + QStringLiteral("Downloading external file...");
}

QString TransferBackupName(const QString& LocalFile)
{
    const qsizetype slash = LocalFile.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = LocalFile.lastIndexOf(QLatin1Char('.'));
    if (dot > slash)
        return LocalFile.left(dot) + QStringLiteral(".ooo");
    return LocalFile + QStringLiteral(".ooo");
}

void SetTransferObserver(const TTransferObserver& Observer_)
{
    Observer() = Observer_;
}

void SetTransferConnectTo(const QStringList& Entries)
{
    ConnectTo() = Entries;
}

} // namespace cvl
