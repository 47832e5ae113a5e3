#pragma once

// Fetching one release file from the download servers: anonymous passive FTP (retried once against
// the default FTP host) and HTTP or HTTPS (an https address retried once over plain http). Each
// transfer is a staged fetch (platform/net/StagedFetch.h): the file arrives beside the local
// path, is checked, and only then replaces the earlier copy, so a failed or killed transfer leaves
// the earlier copy in place. Every transfer is bounded in time and size.

#include "foundation/gui/ccForm.h"
#include "foundation/gui/ccProgress.h"
#include "platform/net/StagedFetch.h"
#include "platform/net/TransportOptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace cvl {

class TccProgressBar;

// Called after a transfer attempt succeeded, with the new file still beside the earlier copy
// (LocalFile leads to the descriptor of the new file, "/proc/self/fd/N", never to its temporary
// name, which another user of the folder could fill with something else meanwhile); false, with the
// reason in Why, makes the attempt count as failed and the new file goes. Signature is the content
// of FileName + ".minisig", fetched from the same server and folder by the same protocol as the
// file.
using TAuthenticityCheck = std::function<bool(const QString& LocalFile, const QString& FileName,
                                              const QByteArray& Signature, QString& Why)>;

struct TFTPCredentials
{
    QString FTPHost;
    int FTPPort = 21;
    QString FTPUser;
    QString FTPPass;
    bool Passive = true;
    bool FullSSL = false;
    bool AutoTLS = false;
    bool TLSonData = false;
};

// What a download is asked beyond the file and its place: how the new file is checked, what it may
// take, what runs while it waits, and where to tell how it ended.
// Every member has an initializer, so that a request names only what it sets ({.Check = ...}).
struct TDownloadRequest
{
    // Asked before the earlier copy is replaced; none: the file is taken as it arrives (and no
    // signature is fetched).
    TAuthenticityCheck Check{};
    // The release file's name the check is given; empty: the last part of the remote path.
    QString FileName{};
    // The file may not grow past this.
    qint64 MaxBytes = net::kMaxDownloadBytes;
    // Runs at least every 50 ms while a transfer or its check waits; none: they block.
    std::function<void()> WhileWaiting = &ProcessMessagesUnlessBusy;
    // Receives the outcome of the attempt that tells most (a refused signature before a passed
    // bound before a local failure before a missing file); the download steps reset it first.
    net::FetchOutcome* Outcome = nullptr;
};

// Carries one transfer's counters and receives the clients' progress; created and freed around
// one transfer and never shown.
class TfrmTransferFile : public TCVForm
{
    Q_OBJECT

public:
    explicit TfrmTransferFile(QWidget* AOwner = nullptr);
    ~TfrmTransferFile() override;

    bool ShowDialog() const { return FShowDialog; }
    void SetShowDialog(bool value) { FShowDialog = value; }
    TccProgressBar* UpdateBar() const { return FUpdateBar; }
    void SetUpdateBar(TccProgressBar* value) { FUpdateBar = value; }

    // Both return the transfer's success; how it ended is in Outcome().
    bool FTPDownload(const TFTPCredentials& Credentials, const QString& LocalFile,
                     const QString& RemotePath, const QString& Prefix,
                     const TDownloadRequest& Request = {});
    bool HTTPDownload(const QString& LocalFile, const QString& URL, const QString& Prefix,
                      const TDownloadRequest& Request = {});
    const net::FetchOutcome& Outcome() const { return FOutcome; }

    // The clients' progress events.
    void FTPStatus(int Reason, const QString& Value);
    void HTTPWorkBegin(int WorkMode, qint64 WorkCountMax);
    void HTTPWork(int WorkMode, qint64 WorkCount);
    void HTTPWorkEnd(int WorkMode);

    // The counters, for whoever watches a transfer.
    qint64 TotalBytes() const { return iTotalBytes; }
    qint64 LastWorkCount() const { return iLastWorkCount; }
    qint64 Sent() const { return iSent; }
    qint64 Size() const { return iSize; }
    QString Results() const { return sResults; }

private:
    void FormCreate();
    void ReportProgress(qint64 Position, qint64 Maximum);
    net::FetchRules Rules(const QString& LocalFile, const TDownloadRequest& Request,
                          const QString& RemoteName) const;

    qint64 iTotalBytes = 0;
    qint64 iLastWorkCount = 0;
    // 64-bit, so that files of 2 GiB and more are counted right.
    qint64 iSent = 0;
    qint64 iSize = 0;
    int iWriteBlockSize = 0;
    QString sResults;
    bool FShowDialog = true;
    TccProgressBar* FUpdateBar = nullptr;
    net::FetchOutcome FOutcome;
    // The bar as last repainted.
    bool FReported = false;
    int FReportedPercent = -1;
    qint64 FReportedMax = 0;
};

// One transfer through a fresh TfrmTransferFile; never throws, never shows a message.
bool TransferFileFTP(const TFTPCredentials& Credentials, const QString& LocalFile,
                     const QString& RemotePath, bool ShowDialog, const QString& Prefix,
                     const TDownloadRequest& Request = {});
bool TransferFileHTTP(const QString& LocalFile, const QString& URL, bool ShowDialog,
                      const QString& Prefix, const TDownloadRequest& Request = {});

// The FTP step (configured host, then the default FTP host on port 21) and the web step (the
// address, then the same over plain http when it was https). The check is given FileName unless
// the request names another.
bool DownloadViaFTP(const QString& LocalFile, const QString& FileName,
                    const TDownloadRequest& Request = {});
bool DownloadViaWEB(const QString& LocalFile, const QString& FileName,
                    const TDownloadRequest& Request = {});

// Fetches one release file; the web goes first only when ClientDownloadProtocol is exactly "WEB".
bool DownloadClientFile(const QString& LocalFile, const QString& FileName,
                        const TDownloadRequest& Request = {});

// The address (ForWeb) or FTP path of a release file: the client path and the name joined by one
// "/", lower-cased as a whole.
QString BuildRemotePath(const QString& FileName, bool ForWeb);

// The progress window's line for a transfer into LocalFile.
QString TransferProgressText(const QString& Prefix, const QString& LocalFile);

// The name the earlier copy of a local file keeps while its new copy moves in: ".cvl-backup." +
// its name + ".ooo", beside it (one name per file, so that "a.dll" and "a.exe" never share one).
QString TransferBackupName(const QString& LocalFile);

// One attempt as it is about to start, for whoever watches the download order (tests, logs).
struct TTransferAttempt
{
    QString Protocol; // "FTP" or "HTTP"
    QString Host;     // FTP host (empty for HTTP)
    int Port = 0;     // FTP control port (0 for HTTP)
    QString Remote;   // FTP path or web address
};
using TTransferObserver = std::function<void(const TTransferAttempt&)>;
void SetTransferObserver(const TTransferObserver& Observer);

// Test seam: "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries by which the transfers reach a
// named host and port at another place (the port of a local test server instead of 21).
void SetTransferConnectTo(const QStringList& Entries);

// Test seam: the window over which a transfer must average 1 KiB/s (0: the standard 30 s), so
// that a test of a stalling server need not wait that long.
void SetTransferLowSpeedSeconds(long Seconds);

} // namespace cvl
