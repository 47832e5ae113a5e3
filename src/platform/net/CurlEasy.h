#pragma once

#include "platform/net/TransferError.h"
#include "platform/net/TransportOptions.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <curl/curl.h>
#include <exception>
#include <functional>

namespace cvl::net {

// One libcurl easy handle (libcurl is opened at the first use), with the transport rules every
// download shares: only ftp, http and https, redirects only to https, TLS 1.2 or later with the
// peer's certificate and name checked, passive FTP that ignores the address in the PASV reply,
// connect and low-speed time-outs.
class CurlEasy
{
public:
    explicit CurlEasy(const TransportOptions& Options);
    ~CurlEasy();
    Q_DISABLE_COPY_MOVE(CurlEasy)

    CURL* Handle() const { return handle_; }

    // Each throws TransferError when libcurl refuses the option.
    void SetLong(CURLoption Option, long Value);
    void SetText(CURLoption Option, const QByteArray& Value); // copied by libcurl
    void SetPointer(CURLoption Option, void* Value);
    void SetWriteFunction(curl_write_callback Function, void* Data);
    void SetNull(CURLoption Option);
    // Received data goes nowhere (the state after construction).
    void DiscardBody();

    // Runs the transfer; the text of a failure is ErrorText(). A failure of a callback (kept
    // with KeepCallbackError) is thrown from here.
    CURLcode Perform();
    QString ErrorText() const { return error_; }

    // Lets an exception of a callback out after the transfer instead of through libcurl.
    void KeepCallbackError(std::exception_ptr Error) { callbackError_ = std::move(Error); }

    // Whether a failure of Perform came from a bound in time or size.
    static bool Exceeded(CURLcode Code)
    {
        return Code == CURLE_OPERATION_TIMEDOUT || Code == CURLE_FILESIZE_EXCEEDED;
    }
    // Refuses a body larger than MaxBytes before it arrives when its size is announced.
    void SetMaxFileSize(qint64 MaxBytes);

    long ResponseCode() const;
    // The size the server announced, -1 when none.
    qint64 ContentLength() const;

private:
    CURLcode PerformWhileWaiting();

    CURL* handle_ = nullptr;
    // With WhileWaiting: the transfers run here, which keeps this handle's connections between
    // them (an FTP session's control connection).
    CURLM* multi_ = nullptr;
    std::function<void()> whileWaiting_;
    curl_slist* connectTo_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    QString error_;
    std::exception_ptr callbackError_;
};

} // namespace cvl::net
