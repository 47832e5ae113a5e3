/*
 * Fetches one release file over FTP or HTTP into its local place through net::FetchIntoPlace,
 * trying hosts and protocols in a fixed order. DownloadClientFile resets the caller's outcome and
 * runs DownloadViaFTP and DownloadViaWEB in the configured order, each making up to two attempts
 * through TransferFileFTP or TransferFileHTTP. Each attempt gets a fresh TfrmTransferFile, whose
 * FTPDownload or HTTPDownload builds a transport that fetches the file and its ".minisig"
 * signature, while the clients' progress events feed ReportProgress. RunTransfer then merges the
 * attempt's outcome into the request through Record. The observer, connect-to entries and
 * low-speed window are statics shared by all transfers and are changed only through the Set
 * functions.
 */
#include "launcher/TransferFile.h"

#include "foundation/Exception.h"
#include "foundation/Globals.h"
#include "foundation/InstallSettings.h"
#include "foundation/Utilities.h"
#include "foundation/gui/ccProgress.h"
#include "launcher/ClientStart.h"
#include "platform/net/FtpClient.h"
#include "platform/net/HttpClient.h"
#include "platform/net/TransferError.h"
#include "platform/os/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QScopeGuard>
#include <QUrl>
#include <limits>

namespace cvl {

namespace {

// Function-local static, so it exists on first use; SetTransferObserver replaces it and Notify
// calls it before each attempt.
TTransferObserver& Observer()
{
    static TTransferObserver observer;
    return observer;
}

// Copied into the options of every transport built after SetTransferConnectTo; empty until then.
QStringList& ConnectTo()
{
    static QStringList entries;
    return entries;
}

// 0 means no override: Transport passes the value on only when it is positive.
long& LowSpeedSeconds()
{
    static long seconds = 0;
    return seconds;
}

void Notify(const TTransferAttempt& attempt)
{
    // An empty std::function is tested first, because calling one throws std::bad_function_call.
    if (Observer())
        Observer()(attempt);
}

TGlobal& Settings()
{
    return GlobalObject();
}

net::TransportOptions Transport(const TDownloadRequest& Request)
{
    net::TransportOptions options;
    // A relative bundle path is taken under the program folder; an empty setting stays empty.
    QString bundle = InstallSettingOr(QStringLiteral("Download"), QStringLiteral("CaBundle"), {});
    if (!bundle.isEmpty() && QDir::isRelativePath(bundle))
        bundle = os::ProgramFolder() + bundle;
    options.CaBundle = bundle;
    options.ConnectTo = ConnectTo();
    options.UserAgent = "Carevale Login";
    if (LowSpeedSeconds() > 0)
        options.LowSpeedSeconds = LowSpeedSeconds();
    // The window stays alive also while no data arrives or a server's reply is awaited.
    options.WhileWaiting = Request.WhileWaiting;
    return options;
}

// How telling a failure is, when several attempts failed: the user hears of the most telling.
int Weight(net::FetchFailure failure)
{
    // None ranks 0, so any real failure outranks it.
    switch (failure) {
    case net::FetchFailure::Refused:
        return 4;
    case net::FetchFailure::Exceeded:
        return 3;
    case net::FetchFailure::Local:
        return 2;
    case net::FetchFailure::NotFetched:
        return 1;
    case net::FetchFailure::None:
        break;
    }
    return 0;
}

// Without a place to report to, nothing is kept.
void Record(const TDownloadRequest& Request, const net::FetchOutcome& outcome)
{
    if (Request.Outcome == nullptr)
        return;
    // The stored outcome is replaced when the new one succeeded, when the stored one is a success,
    // or when the new failure weighs at least as much; ties go to the later attempt. Example:
    // stored Refused (4), new NotFetched (1): Refused stays; stored Local (2), new Exceeded (3):
    // Exceeded replaces it.
    if (outcome.Ok || Request.Outcome->Ok ||
        Weight(outcome.Failure) >= Weight(Request.Outcome->Failure))
        *Request.Outcome = outcome;
}

// The request of one step of a download of FileName: the check is given that name unless the
// request names another.
TDownloadRequest ForFile(const TDownloadRequest& Request, const QString& FileName)
{
    TDownloadRequest request = Request;
    if (request.FileName.isEmpty())
        request.FileName = FileName;
    return request;
}

net::FetchOutcome NotFetched(const QString& why)
{
    return {os::IoResult::Failed(why), net::FetchFailure::NotFetched};
}

} // namespace

// Builds a fixed 363×100 untitled dialog with the button colour as background, centred on screen;
// FormCreate then resets the counters.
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

// Called by both clients' progress handlers.
void TfrmTransferFile::ReportProgress(qint64 Position, qint64 Maximum)
{
    // Events run at every report (the clients report at most every few tens of milliseconds), so
    // the window stays alive whatever the percent; only the repaint of the bar is thinned to a
    // whole-percent move, a new maximum or the end.
    const int percent =
        Maximum > 0 ? static_cast<int>(qBound<qint64>(0, Position, Maximum) * 100 / Maximum) : -1;
    // Reaching the end always repaints, so 100% is shown even when the previous report already
    // rounded to it.
    const bool end = Maximum > 0 && Position >= Maximum;
    if (FReported && !end && percent == FReportedPercent && Maximum == FReportedMax) {
        ProcessMessagesUnlessBusy();
        return;
    }
    FReported = true;
    FReportedPercent = percent;
    FReportedMax = Maximum;
    // The bar takes 32-bit values: counts past them are shown in coarser steps.
    int shift = 0;
    // Halves the values until both fit in int. Example: Maximum 5368709120 (5 GiB) needs shift 2,
    // giving 1342177280, so each step stands for 4 bytes.
    while ((qMax(Position, Maximum) >> shift) > std::numeric_limits<int>::max())
        ++shift;
    const int position = static_cast<int>(Position >> shift);
    const int maximum = static_cast<int>(Maximum >> shift);
    // The dialog's own bar comes first, then a bar handed in through SetUpdateBar; with neither,
    // only events run.
    if (FShowDialog)
        SetProgress(0, position, maximum);
    else if (FUpdateBar)
        SetProgressBar(FUpdateBar, 0, position, maximum);
    else
        ProcessMessagesUnlessBusy();
}

net::FetchRules TfrmTransferFile::Rules(const QString& LocalFile, const TDownloadRequest& Request,
                                        const QString& RemoteName) const
{
    net::FetchRules rules;
    // The wrapper turns the bool-and-reason check into an IoResult and captures the check and the
    // name by value; the name is the request's FileName or, when empty, RemoteName.
    if (Request.Check)
        rules.Check = [Check = Request.Check,
                       FileName = Request.FileName.isEmpty() ? RemoteName : Request.FileName](
                          const QString& Path, const QByteArray& Signature) {
            QString why;
            return Check(Path, FileName, Signature, why) ? os::IoResult::Succeeded()
                                                         : os::IoResult::Failed(why);
        };
    // The window stays alive also while the check waits for the file's hash.
    rules.WhileWaiting = Request.WhileWaiting;
    // The client program must stay startable.
    rules.NewFileMode =
        QFileInfo(LocalFile).fileName().compare(kClientProgramName, Qt::CaseInsensitive) == 0
            ? 0755
            : 0644;
    return rules;
}

// Counters restart, and the outcome starts as a failure, so an early return reports NotFetched.
bool TfrmTransferFile::FTPDownload(const TFTPCredentials& Credentials, const QString& LocalFile,
                                   const QString& RemotePath, const QString& Prefix,
                                   const TDownloadRequest& Request)
{
    iSent = 0;
    iSize = 0;
    FOutcome = NotFetched(QString());
    // Hides the progress window on every exit, including failed login and exceptions.
    const auto hide = qScopeGuard([this] {
        if (FShowDialog)
            HideProgress();
    });
    net::FtpClient ftp(Transport(Request));
    if (FShowDialog)
        ShowProgress(TransferProgressText(Prefix, LocalFile));
    ftp.SetStatusHandler([this](int Reason, const QString& Value) { FTPStatus(Reason, Value); });
    ftp.SetTargetHost(Credentials.FTPHost);
    ftp.SetTargetPort(QString::number(Credentials.FTPPort));
    ftp.SetUserName(Credentials.FTPUser);
    ftp.SetPassword(Credentials.FTPPass);
    ftp.SetPassiveMode(Credentials.Passive);
    ftp.SetFullSSL(Credentials.FullSSL);
    ftp.SetAutoTLS(Credentials.AutoTLS);
    ftp.SetTLSonData(Credentials.TLSonData);
    // On a failed login no fetch is tried; the outcome carries the client's result text.
    if (!ftp.Login()) {
        sResults = QStringLiteral("File does not exist. FTP Service-") + RemotePath;
        FOutcome = NotFetched(ftp.ResultString());
        return false;
    }
    ftp.SetBinaryMode(true);
    ftp.SetMaxFileSize(Request.MaxBytes);

    net::FetchTransport transport;
    // Captures ftp by reference; FetchIntoPlace below runs it while ftp still lives.
    transport.FetchFile = [&](os::FileSink& Sink) -> net::FetchOutcome {
        // Into the file the fetch created and holds, never opened again by name.
        ftp.SetDirectFileName(LocalFile);
        ftp.SetDirectSink(&Sink);
        ftp.SetDirectFile(true);
        // The size is asked first, so the bar has a maximum before any data arrives.
        iSize = ftp.FileSize(RemotePath);
        ReportProgress(iSent, iSize);
        if (ftp.RetrieveFile(RemotePath, false))
            return {os::IoResult::Succeeded()};
        // A transfer stopped by SetMaxFileSize is marked Exceeded, which outweighs a plain
        // NotFetched in Record.
        return {os::IoResult::Failed(ftp.ResultString()),
                ftp.Exceeded() ? net::FetchFailure::Exceeded : net::FetchFailure::NotFetched};
    };
    // The signature comes from the same server and folder, bounded by kMaxSignatureBytes.
    transport.FetchSignature = [&](QByteArray& Signature) {
        return ftp.RetrieveToMemory(RemotePath + QStringLiteral(".minisig"),
                                    net::kMaxSignatureBytes, Signature)
                   ? os::IoResult::Succeeded()
                   : os::IoResult::Failed(ftp.ResultString());
    };
    net::FetchRules rules = Rules(LocalFile, Request, QFileInfo(RemotePath).fileName());
    // Only the FTP path counts an empty file as fetched; the HTTP path keeps the rules' default.
    rules.EmptyIsSuccess = true;
    FOutcome = net::FetchIntoPlace(LocalFile, transport, rules);
    // Logs out whatever the fetch's result.
    ftp.Logout();
    return FOutcome.Ok;
}

bool TfrmTransferFile::HTTPDownload(const QString& LocalFile, const QString& URL,
                                    const QString& Prefix, const TDownloadRequest& Request)
{
    // Unlike FTPDownload, this leaves iSent and iSize alone; HTTP progress uses iTotalBytes and
    // iLastWorkCount.
    FOutcome = NotFetched(QString());
    const auto hide = qScopeGuard([this] {
        if (FShowDialog)
            HideProgress();
    });
    if (FShowDialog)
        ShowProgress(TransferProgressText(Prefix, LocalFile));

    net::FetchTransport transport;
    transport.FetchFile = [&](os::FileSink& Sink) -> net::FetchOutcome {
        // Each callback builds its own client with the same transport options, so the file and the
        // signature use separate connections.
        net::HttpClient http(Transport(Request));
        http.SetOnWorkBegin([this](int Mode, qint64 Max) { HTTPWorkBegin(Mode, Max); });
        http.SetOnWork([this](int Mode, qint64 Count) { HTTPWork(Mode, Count); });
        http.SetOnWorkEnd([this](int Mode) { HTTPWorkEnd(Mode); });
        http.SetMaxFileSize(Request.MaxBytes);
        try {
            // Into the file the fetch created and holds, never opened again by name.
            http.Get(URL, Sink);
        } catch (const net::TransferError& e) {
            return {os::IoResult::Failed(QString::fromUtf8(e.what())),
                    e.Exceeded() ? net::FetchFailure::Exceeded : net::FetchFailure::NotFetched};
        }
        return {os::IoResult::Succeeded()};
    };
    transport.FetchSignature = [&](QByteArray& Signature) {
        try {
            net::HttpClient http(Transport(Request));
            Signature = http.GetToMemory(URL + QStringLiteral(".minisig"), net::kMaxSignatureBytes);
            return os::IoResult::Succeeded();
        } catch (const net::TransferError& e) {
            return os::IoResult::Failed(QString::fromUtf8(e.what()));
        }
    };
    FOutcome = net::FetchIntoPlace(
        LocalFile, transport, Rules(LocalFile, Request, QFileInfo(QUrl(URL).path()).fileName()));
    return FOutcome.Ok;
}

void TfrmTransferFile::FTPStatus(int Reason, const QString& Value)
{
    // Only read counts move the bar; the other status reasons are ignored.
    if (Reason != net::FtpClient::HR_ReadCount)
        return;
    bool number = false;
    const qint64 bytes = Value.trimmed().toLongLong(&number);
    // A value that does not parse adds nothing; the sum is capped at iSize, so with a size of 0 it
    // stays 0.
    iSent += number ? bytes : 0;
    if (iSent > iSize)
        iSent = iSize;
    ReportProgress(iSent, iSize);
}

void TfrmTransferFile::HTTPWorkBegin(int WorkMode, qint64 WorkCountMax)
{
    // Write-direction events, such as a request body, never touch the read counters.
    if (WorkMode != net::HttpClient::wmRead)
        return;
    iTotalBytes = WorkCountMax;
    iLastWorkCount = 0;
    ReportProgress(0, iTotalBytes);
}

void TfrmTransferFile::HTTPWork(int WorkMode, qint64 WorkCount)
{
    if (WorkMode != net::HttpClient::wmRead)
        return;
    iLastWorkCount = WorkCount;
    ReportProgress(iLastWorkCount, iTotalBytes);
}

void TfrmTransferFile::HTTPWorkEnd(int WorkMode)
{
    // Hides the window as soon as the body has been read, before the check runs.
    if (WorkMode != net::HttpClient::wmRead)
        return;
    if (FShowDialog)
        HideProgress();
}

namespace {

// Runs one transfer on a fresh form and records how it ended; nothing escapes.
template <class Transfer>
bool RunTransfer(bool ShowDialog, const TDownloadRequest& Request, Transfer&& transfer)
{
    // The form lives on the stack for this one transfer and is destroyed before return.
    try {
        TfrmTransferFile form(nullptr);
        form.SetShowDialog(ShowDialog);
        const bool ok = transfer(form);
        // Recorded whether or not the transfer succeeded, so Record can weigh every failed
        // attempt.
        Record(Request, form.Outcome());
        return ok;
    } catch (const std::exception& e) {
        // An exception becomes a NotFetched outcome carrying its message; any other thrown value
        // gives one with an empty reason.
        Record(Request, NotFetched(QString::fromUtf8(e.what())));
    } catch (...) {
        Record(Request, NotFetched(QString()));
    }
    return false;
}

} // namespace

bool TransferFileFTP(const TFTPCredentials& Credentials, const QString& LocalFile,
                     const QString& RemotePath, bool ShowDialog, const QString& Prefix,
                     const TDownloadRequest& Request)
{
    return RunTransfer(ShowDialog, Request, [&](TfrmTransferFile& form) {
        return form.FTPDownload(Credentials, LocalFile, RemotePath, Prefix, Request);
    });
}

bool TransferFileHTTP(const QString& LocalFile, const QString& URL, bool ShowDialog,
                      const QString& Prefix, const TDownloadRequest& Request)
{
    return RunTransfer(ShowDialog, Request, [&](TfrmTransferFile& form) {
        return form.HTTPDownload(LocalFile, URL, Prefix, Request);
    });
}

// Anonymous login with an empty password, passive mode and no TLS, first against the configured
// host and port.
bool DownloadViaFTP(const QString& LocalFile, const QString& FileName,
                    const TDownloadRequest& Request)
{
    try {
        const TDownloadRequest request = ForFile(Request, FileName);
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
        // The observer hears of each attempt before it starts, in the order tried.
        Notify({QStringLiteral("FTP"), credentials.FTPHost, credentials.FTPPort, RemotePath});
        if (TransferFileFTP(credentials, LocalFile, RemotePath, true, QString(), request))
            return true;
        // Even when the configured server is the default one already.
        credentials.FTPHost = DefaultFtpHost();
        credentials.FTPPort = 21;
        Notify({QStringLiteral("FTP"), credentials.FTPHost, credentials.FTPPort, RemotePath});
        return TransferFileFTP(credentials, LocalFile, RemotePath, true, QString(), request);
    } catch (...) {
        return false;
    }
}

bool DownloadViaWEB(const QString& LocalFile, const QString& FileName,
                    const TDownloadRequest& Request)
{
    try {
        const TDownloadRequest request = ForFile(Request, FileName);
        const QString URL = BuildRemotePath(FileName, true);
        Notify({QStringLiteral("HTTP"), QString(), 0, URL});
        if (TransferFileHTTP(LocalFile, URL, true, QString(), request))
            return true;
        const QString URL2 =
            ReplaceAllText(URL, QStringLiteral("https://"), QStringLiteral("http://"));
        // When the replacement changed nothing, such as for an address already over http, there is
        // no second attempt.
        if (SameTrimmedText(URL, URL2))
            return false;
        Notify({QStringLiteral("HTTP"), QString(), 0, URL2});
        return TransferFileHTTP(LocalFile, URL2, true, QString(), request);
    } catch (...) {
        return false;
    }
}

bool DownloadClientFile(const QString& LocalFile, const QString& FileName,
                        const TDownloadRequest& Request)
{
    // The outcome is reset before the first attempt, so Record weighs only this download's
    // attempts.
    if (Request.Outcome)
        *Request.Outcome = {};
    try {
        // At most four attempts in all: two from each step, the second step running only when the
        // first fails.
        if (Settings().ClientDownloadProtocol() == QLatin1String("WEB"))
            return DownloadViaWEB(LocalFile, FileName, Request) ||
                   DownloadViaFTP(LocalFile, FileName, Request);
        return DownloadViaFTP(LocalFile, FileName, Request) ||
               DownloadViaWEB(LocalFile, FileName, Request);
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
    // The file name is shown only for paths containing one of these marks; any other file gets the
    // generic line.
    for (const char* mark : {".rar", "cvlclient.fxc", ".exe", ".dll"}) {
        if (TextContains(QLatin1String(mark), LocalFile, true))
            return Prefix + QStringLiteral("Downloading file... ") +
                   QFileInfo(LocalFile).fileName();
    }
    return Prefix + QStringLiteral("Downloading external file...");
}

QString TransferBackupName(const QString& LocalFile)
{
    // The name is made by net::FetchBackupName.
    return net::FetchBackupName(LocalFile);
}

void SetTransferObserver(const TTransferObserver& Observer_)
{
    Observer() = Observer_;
}

void SetTransferConnectTo(const QStringList& Entries)
{
    ConnectTo() = Entries;
}

void SetTransferLowSpeedSeconds(long Seconds)
{
    LowSpeedSeconds() = Seconds;
}

} // namespace cvl
