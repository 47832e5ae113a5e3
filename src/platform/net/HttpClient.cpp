#include "platform/net/HttpClient.h"

#include "platform/net/CurlEasy.h"
#include "platform/os/FileSink.h"

#include <QIODevice>
#include <QScopeGuard>

namespace cvl::net {

namespace {

// libcurl refuses an address with a blank in it, and a release file's name may have one; the
// rest goes as written (libcurl encodes what else needs it).
QByteArray WireUrl(const QString& Url)
{
    return Url.toUtf8().replace(' ', "%20");
}

} // namespace

HttpClient::HttpClient(const TransportOptions& Options) : options_(Options) {}

HttpClient::~HttpClient() = default;

void HttpClient::Begin()
{
    if (begun_)
        return;
    begun_ = true;
    const qint64 length = curl_->ContentLength();
    if (onWorkBegin_)
        onWorkBegin_(wmRead, length < 0 ? 0 : length);
}

size_t HttpClient::Write(char* data, size_t size, size_t count, void* self)
{
    auto* const client = static_cast<HttpClient*>(self);
    const qint64 bytes = static_cast<qint64>(size * count);
    const long status = client->curl_->ResponseCode();
    // The body of a redirect or an error page is not the file.
    if (status < 200 || status > 299)
        return size * count;
    try {
        client->Begin();
        if (client->count_ + bytes > client->limit_) {
            client->tooLarge_ = true;
            return 0;
        }
        if (client->memory_ != nullptr) {
            client->memory_->append(data, bytes);
        } else if (client->sink_ != nullptr) {
            if (!client->sink_->Write(data, bytes)) {
                client->outputFailed_ = true;
                return 0;
            }
        } else if (client->output_->write(data, bytes) != bytes) {
            client->outputFailed_ = true;
            return 0;
        }
        client->count_ += bytes;
        if (client->onWork_ && client->throttle_.Due())
            client->onWork_(wmRead, client->count_);
    } catch (...) {
        client->curl_->KeepCallbackError(std::current_exception());
        return 0;
    }
    return size * count;
}

void HttpClient::Run(const QString& Url, qint64 Limit)
{
    curl_ = std::make_unique<CurlEasy>(options_);
    count_ = 0;
    begun_ = false;
    outputFailed_ = false;
    tooLarge_ = false;
    responseCode_ = 0;
    limit_ = Limit;
    throttle_ = ProgressThrottle();
    curl_->SetText(CURLOPT_URL, WireUrl(Url));
    curl_->SetLong(CURLOPT_HTTPGET, 1);
    curl_->SetLong(CURLOPT_FAILONERROR, 1);
    // The cap is kept by Write alone: libcurl's own would also stop at the announced length of an
    // error page or a redirect, which are not the file.
    curl_->SetWriteFunction(&HttpClient::Write, this);

    CURLcode code = CURLE_OK;
    try {
        code = curl_->Perform();
    } catch (...) {
        if (begun_ && onWorkEnd_)
            onWorkEnd_(wmRead);
        curl_.reset();
        throw;
    }
    responseCode_ = curl_->ResponseCode();
    const QString error = curl_->ErrorText();
    const bool success = code == CURLE_OK && responseCode_ >= 200 && responseCode_ <= 299;
    if (success) {
        Begin(); // an empty body still has its read
        if (onWork_)
            onWork_(wmRead, count_);
    }
    curl_.reset();
    if (begun_ && onWorkEnd_)
        onWorkEnd_(wmRead);

    if (outputFailed_)
        throw TransferError(sink_ != nullptr ? "The downloaded data could not be written: " +
                                                   sink_->Error().toStdString()
                                             : "The downloaded data could not be written.");
    if (tooLarge_)
        throw TransferError("The file is larger than " + std::to_string(Limit) + " bytes.", true);
    if (code != CURLE_OK)
        throw TransferError(error.toStdString(), CurlEasy::Exceeded(code));
    if (!success)
        throw TransferError("HTTP/1.1 " + std::to_string(responseCode_));
}

void HttpClient::Get(const QString& Url, QIODevice& Output)
{
    output_ = &Output;
    memory_ = nullptr;
    const auto reset = qScopeGuard([this] { output_ = nullptr; });
    Run(Url, maxFileSize_);
}

void HttpClient::Get(const QString& Url, FileSink& Output)
{
    sink_ = &Output;
    memory_ = nullptr;
    const auto reset = qScopeGuard([this] { sink_ = nullptr; });
    Run(Url, maxFileSize_);
}

QByteArray HttpClient::GetToMemory(const QString& Url, qint64 MaxBytes)
{
    QByteArray data;
    memory_ = &data;
    const auto reset = qScopeGuard([this] { memory_ = nullptr; });
    Run(Url, MaxBytes);
    return data;
}

} // namespace cvl::net
