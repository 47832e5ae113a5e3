#include "launcher/TransferFile.h"

namespace cvl {

TfrmTransferFile::TfrmTransferFile(QWidget* AOwner) : TCVForm(AOwner)
{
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

bool TfrmTransferFile::FTPDownload(const TFTPCredentials&, const QString&, const QString&,
                                   const QString&, const TAuthenticityCheck&, const QString&)
{
    return false;
}
bool TfrmTransferFile::HTTPDownload(const QString&, const QString&, const QString&,
                                    const TAuthenticityCheck&, const QString&)
{
    return false;
}
void TfrmTransferFile::FTPStatus(int, const QString&) {}
void TfrmTransferFile::HTTPWorkBegin(int, qint64) {}
void TfrmTransferFile::HTTPWork(int, qint64) {}
void TfrmTransferFile::HTTPWorkEnd(int) {}
void TfrmTransferFile::ReportProgress(int, int) {}

bool TransferFileFTP(const TFTPCredentials&, const QString&, const QString&, bool, const QString&,
                     const TAuthenticityCheck&, const QString&)
{
    return false;
}
bool TransferFileHTTP(const QString&, const QString&, bool, const QString&,
                      const TAuthenticityCheck&, const QString&)
{
    return false;
}
bool DownloadViaFTP(const QString&, const QString&, const TAuthenticityCheck&)
{
    return false;
}
bool DownloadViaWEB(const QString&, const QString&, const TAuthenticityCheck&)
{
    return false;
}
bool DownloadClientFile(const QString&, const QString&, const TAuthenticityCheck&)
{
    return false;
}
QString BuildRemotePath(const QString& FileName, bool)
{
    return FileName;
}
QString TransferProgressText(const QString&, const QString&)
{
    return {};
}
QString TransferBackupName(const QString& LocalFile)
{
    return LocalFile + QStringLiteral(".ooo");
}
void SetTransferObserver(const TTransferObserver&) {}
void SetTransferConnectTo(const QStringList&) {}

} // namespace cvl
