/*
 * Drives FTP through two CurlEasy handles that are created on demand with the same login and mode
 * settings: one for the login and SIZE requests, one for file bodies. Login drops both handles and
 * makes a body-less request on the root; FileSize reuses that handle. RetrieveFile and
 * RetrieveToMemory point the transfer handle's write callback at this client. Transfer then resets
 * the per-transfer counters, runs the transfer and records the failure text and whether a bound
 * ended it. The static callbacks reach the client through libcurl's data pointer and stop a
 * transfer by returning 0.
 */
#include "platform/net/FtpClient.h"

#include "platform/net/CurlEasy.h"
#include "platform/os/FileSink.h"

#include <QScopeGuard>
#include <QUrl>

namespace cvl::net {

FtpClient::FtpClient(const TransportOptions& Options) : options_(Options) {}

FtpClient::~FtpClient() = default;

QByteArray FtpClient::Url(const QString& Path) const
{
    // ':' and brackets stay unencoded so an IPv6 address survives. Bare "::1" is wrapped below as
    // "[::1]".
    QByteArray host = QUrl::toPercentEncoding(host_, ":[]");
    if (host.contains(':') && !host.startsWith('['))
        host = '[' + host + ']';
    // The path goes to the server whole (no CWD steps); "%2F" keeps a leading "/" absolute.
    QByteArray path = QUrl::toPercentEncoding(Path, "/");
    if (path.startsWith('/'))
        path = "%2F" + path.mid(1);
    return "ftp://" + host + ':' + port_.trimmed().toLatin1() + '/' + path;
}

CurlEasy& FtpClient::Session()
{
    return Handle(curl_);
}

// A body transfer on the handle that answered a request without one (the login, SIZE) waits
// about a second in libcurl before it opens the data connection; transfers get a handle, and a
// control connection, of their own.
CurlEasy& FtpClient::Transfers()
{
    return Handle(data_);
}

// The settings are read only when a handle is created. Later changes to user, password, passive or
// TLS take effect after Logout drops the handles.
CurlEasy& FtpClient::Handle(std::unique_ptr<CurlEasy>& slot)
{
    if (!slot) {
        auto curl = std::make_unique<CurlEasy>(options_);
        curl->SetText(CURLOPT_USERNAME, user_.toUtf8());
        curl->SetText(CURLOPT_PASSWORD, password_.toUtf8());
        // NOCWD sends the whole path in one command instead of changing directory step by step.
        curl->SetLong(CURLOPT_FTP_FILEMETHOD, CURLFTPMETHOD_NOCWD);
        // A null FTPPORT keeps passive mode; "-" asks for active mode on the default local
        // address.
        if (passive_)
            curl->SetNull(CURLOPT_FTPPORT);
        else
            curl->SetText(CURLOPT_FTPPORT, "-");
        if (autoTls_)
            curl->SetLong(CURLOPT_USE_SSL, tlsOnData_ ? CURLUSESSL_ALL : CURLUSESSL_CONTROL);
        slot = std::move(curl);
    }
    return *slot;
}

bool FtpClient::Login()
{
    // Starts from fresh handles so that the current settings apply.
    Logout();
    // Refused before anything is sent over the network.
    if (fullSsl_) {
        result_ = QStringLiteral("Implicit TLS is not offered for FTP.");
        return false;
    }
    CurlEasy& curl = Session();
    curl.SetText(CURLOPT_URL, Url(QStringLiteral("/")));
    // Connects and logs in without fetching a listing.
    curl.SetLong(CURLOPT_NOBODY, 1);
    curl.DiscardBody();
    const CURLcode code = curl.Perform();
    result_ = curl.ErrorText();
    loggedIn_ = code == CURLE_OK;
    // A failed handle is dropped, so the next attempt reconnects from scratch.
    if (!loggedIn_)
        curl_.reset();
    return loggedIn_;
}

qint64 FtpClient::FileSize(const QString& Path)
{
    CurlEasy& curl = Session();
    curl.SetText(CURLOPT_URL, Url(Path));
    curl.SetLong(CURLOPT_NOBODY, 1);
    curl.DiscardBody();
    curl.SetLong(CURLOPT_TRANSFERTEXT, binary_ ? 0 : 1);
    const CURLcode code = curl.Perform();
    if (code != CURLE_OK) {
        result_ = curl.ErrorText();
        return -1;
    }
    return curl.ContentLength();
}

size_t FtpClient::WriteToFile(char* data, size_t size, size_t count, void* self)
{
    auto* const client = static_cast<FtpClient*>(self);
    const qint64 bytes = static_cast<qint64>(size * count);
    // With a limit of 100, 90 received and a piece of 20: 110 > 100, so nothing of the piece is
    // written and returning 0 aborts the transfer.
    if (client->received_ + bytes > client->limit_) {
        client->tooLarge_ = true;
        return 0;
    }
    client->received_ += bytes;
    if (client->directSink_ != nullptr ? !client->directSink_->Write(data, bytes)
                                       : client->file_->write(data, bytes) != bytes) {
        client->localFailed_ = true;
        return 0;
    }
    // An exception cannot pass through libcurl's C code; it is kept and rethrown by Perform once
    // the transfer has stopped.
    try {
        client->ReportRead(bytes, false);
    } catch (...) {
        client->active_->KeepCallbackError(std::current_exception());
        return 0;
    }
    return size * count;
}

size_t FtpClient::WriteToMemory(char* data, size_t size, size_t count, void* self)
{
    auto* const client = static_cast<FtpClient*>(self);
    const qint64 bytes = static_cast<qint64>(size * count);
    if (client->memory_->size() + bytes > client->limit_) {
        client->tooLarge_ = true;
        return 0;
    }
    client->memory_->append(data, bytes);
    return size * count;
}

void FtpClient::ReportRead(qint64 bytes, bool force)
{
    unreported_ += bytes;
    // Bytes accumulate even when no report goes out. A forced call with nothing pending sends
    // nothing.
    if (!status_ || unreported_ == 0)
        return;
    if (!throttle_.Due() && !force)
        return;
    const qint64 value = unreported_;
    unreported_ = 0;
    status_(HR_ReadCount, QString::number(value));
}

bool FtpClient::Transfer(CurlEasy& curl, qint64 Limit)
{
    // WriteToFile keeps a status handler's exception on active_.
    active_ = &curl;
    limit_ = Limit;
    received_ = 0;
    tooLarge_ = false;
    // libcurl refuses an announced size above the limit before any data; the callbacks enforce the
    // limit for everything else.
    curl.SetMaxFileSize(Limit);
    curl.SetLong(CURLOPT_NOBODY, 0);
    const CURLcode code = curl.Perform();
    // Set by this client's own cap or by libcurl's time-out or file-size codes.
    exceeded_ = tooLarge_ || CurlEasy::Exceeded(code);
    result_ = tooLarge_ ? QStringLiteral("The file is larger than %1 bytes.").arg(Limit)
                        : curl.ErrorText();
    return code == CURLE_OK;
}

bool FtpClient::RetrieveFile(const QString& Path, bool Restore)
{
    if (Restore)
        throw TransferError("Resuming a download is not offered.");
    if (!directFile_)
        throw TransferError("No file to retrieve into.");
    CurlEasy& curl = Transfers();
    // file_ points at this local only during the transfer. The guard declared after it clears
    // file_ before the file is destroyed.
    QFile file(directFileName_);
    // Unbuffered: libcurl hands over large pieces, and what arrived is on disk at once.
    if (directSink_ == nullptr &&
        !file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw TransferError(QStringLiteral("Cannot create %1: %2")
                                .arg(directFileName_, file.errorString())
                                .toStdString());
    file_ = &file;
    localFailed_ = false;
    unreported_ = 0;
    throttle_ = ProgressThrottle();
    const auto reset = qScopeGuard([this] { file_ = nullptr; });
    curl.SetText(CURLOPT_URL, Url(Path));
    curl.SetLong(CURLOPT_TRANSFERTEXT, binary_ ? 0 : 1);
    curl.SetWriteFunction(&FtpClient::WriteToFile, this);
    const bool ok = Transfer(curl, maxFileSize_);
    // Forces out the bytes the throttle held back.
    ReportRead(0, true);
    // Local write failures throw even when the transfer itself reported success.
    if (directSink_ != nullptr && directSink_->Failed())
        throw TransferError(QStringLiteral("Cannot write %1: %2")
                                .arg(directFileName_, directSink_->Error())
                                .toStdString());
    if (directSink_ == nullptr && (localFailed_ || !file.flush()))
        throw TransferError(QStringLiteral("Cannot write %1: %2")
                                .arg(directFileName_, file.errorString())
                                .toStdString());
    // When false, the file may hold part of the data.
    return ok;
}

bool FtpClient::RetrieveToMemory(const QString& Path, qint64 MaxBytes, QByteArray& Data)
{
    Data.clear();
    CurlEasy& curl = Transfers();
    memory_ = &Data;
    const auto reset = qScopeGuard([this] { memory_ = nullptr; });
    curl.SetText(CURLOPT_URL, Url(Path));
    curl.SetLong(CURLOPT_TRANSFERTEXT, 0);
    curl.SetWriteFunction(&FtpClient::WriteToMemory, this);
    // Partial data is dropped, so a failure always leaves Data empty.
    if (!Transfer(curl, MaxBytes)) {
        Data.clear();
        return false;
    }
    return true;
}

void FtpClient::Logout()
{
    // Destroying the handles ends their connections.
    curl_.reset();
    data_.reset();
    loggedIn_ = false;
}

} // namespace cvl::net
