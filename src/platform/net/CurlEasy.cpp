/*
 * Wraps one libcurl easy handle. The constructor starts libcurl's global state once and sets the
 * shared transport rules; if any of that fails, it frees what it made. Callers then add options
 * through the Set methods, which turn a refused option into TransferError, and call Perform.
 * Perform runs the transfer either directly or, when a WhileWaiting callback was given, through a
 * private multi handle in short slices. Perform clears the error buffer and any kept callback
 * error before each run and rethrows a kept error after it. Otherwise it leaves the failure text
 * for ErrorText.
 */
#include "platform/net/CurlEasy.h"

#include "platform/os/LazyLibrary.h"

#include <QFile>
#include <QScopeGuard>

namespace cvl::net {

namespace {

// 512 KiB per read.
constexpr long kReceiveBufferBytes = 512 * 1024;
// Longest time between two calls of WhileWaiting.
constexpr int kWaitSliceMs = 50;

void GlobalInit()
{
    // Once per process, before the first handle, on the user-interface thread.
    static const CURLcode code = CVL_LIBCURL(curl_global_init)(CURL_GLOBAL_DEFAULT);
    // The function-local static runs curl_global_init only on the first call. A failure is
    // remembered, so every later construction throws as well.
    if (code != CURLE_OK)
        throw TransferError("The download library could not start.");
}

// Headers are not wanted, and nothing may go to standard output (libcurl's default).
size_t Discard(char*, size_t size, size_t count, void*)
{
    // Returning the full count tells libcurl everything was consumed. Any other count ends the
    // transfer with a write error.
    return size * count;
}

// what names the refused setting in the message, e.g. "The download library refused the write
// function: " followed by libcurl's text.
void Check(CURLcode code, const char* what)
{
    if (code != CURLE_OK)
        throw TransferError(std::string("The download library refused ") + what + ": " +
                            CVL_LIBCURL(curl_easy_strerror)(code));
}

} // namespace

CurlEasy::CurlEasy(const TransportOptions& Options) : whileWaiting_(Options.WhileWaiting)
{
    GlobalInit();
    handle_ = CVL_LIBCURL(curl_easy_init)();
    if (handle_ == nullptr)
        throw TransferError("The download library could not start.");
    // A constructor that throws never reaches the destructor, so the handle and list are freed in
    // the catch block below.
    try {
        // libcurl writes failure text into this member buffer, which lives as long as the handle.
        SetPointer(CURLOPT_ERRORBUFFER, errorBuffer_);
        SetWriteFunction(&Discard, nullptr);
        Check(CVL_LIBCURL(curl_easy_setopt)(handle_, CURLOPT_HEADERFUNCTION, &Discard),
              "the header function");
        SetText(CURLOPT_PROTOCOLS_STR, "ftp,http,https");
        SetText(CURLOPT_REDIR_PROTOCOLS_STR, "https");
        SetLong(CURLOPT_FOLLOWLOCATION, 1);
        SetLong(CURLOPT_MAXREDIRS, 5);
        SetLong(CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
        SetLong(CURLOPT_SSL_VERIFYPEER, 1);
        SetLong(CURLOPT_SSL_VERIFYHOST, 2);
        if (!Options.CaBundle.isEmpty())
            SetText(CURLOPT_CAINFO, QFile::encodeName(Options.CaBundle));
        SetLong(CURLOPT_FTP_SKIP_PASV_IP, 1);
        SetLong(CURLOPT_CONNECTTIMEOUT, Options.ConnectTimeoutSeconds);
        SetLong(CURLOPT_LOW_SPEED_LIMIT, Options.LowSpeedBytes);
        SetLong(CURLOPT_LOW_SPEED_TIME, Options.LowSpeedSeconds);
        SetLong(CURLOPT_SERVER_RESPONSE_TIMEOUT, Options.ReplyTimeoutSeconds);
        SetLong(CURLOPT_NOSIGNAL, 1);
        // Large reads: a 16 KiB buffer costs six times the reads and callbacks of curl's own tool.
        SetLong(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        if (!Options.UserAgent.isEmpty())
            SetText(CURLOPT_USERAGENT, Options.UserAgent);
        // curl_slist_append returns null on failure and leaves the old list intact, so connectTo_
        // is replaced only by a non-null result. The list must outlive the handle's use of it,
        // which is why it is freed in the destructor.
        for (const QString& entry : Options.ConnectTo) {
            curl_slist* const list =
                CVL_LIBCURL(curl_slist_append)(connectTo_, entry.toUtf8().constData());
            if (list == nullptr)
                throw TransferError("Out of memory.");
            connectTo_ = list;
        }
        if (connectTo_ != nullptr)
            SetPointer(CURLOPT_CONNECT_TO, connectTo_);
    } catch (...) {
        CVL_LIBCURL(curl_easy_cleanup)(handle_);
        CVL_LIBCURL(curl_slist_free_all)(connectTo_);
        throw;
    }
}

CurlEasy::~CurlEasy()
{
    // Ends open connections too (an FTP session says QUIT here).
    CVL_LIBCURL(curl_easy_cleanup)(handle_);
    if (multi_ != nullptr)
        CVL_LIBCURL(curl_multi_cleanup)(multi_);
    CVL_LIBCURL(curl_slist_free_all)(connectTo_);
}

void CurlEasy::SetLong(CURLoption Option, long Value)
{
    Check(CVL_LIBCURL(curl_easy_setopt)(handle_, Option, Value), "an option");
}

void CurlEasy::SetText(CURLoption Option, const QByteArray& Value)
{
    Check(CVL_LIBCURL(curl_easy_setopt)(handle_, Option, Value.constData()), "an option");
}

void CurlEasy::SetPointer(CURLoption Option, void* Value)
{
    Check(CVL_LIBCURL(curl_easy_setopt)(handle_, Option, Value), "an option");
}

void CurlEasy::SetWriteFunction(curl_write_callback Function, void* Data)
{
    Check(CVL_LIBCURL(curl_easy_setopt)(handle_, CURLOPT_WRITEFUNCTION, Function),
          "the write function");
    Check(CVL_LIBCURL(curl_easy_setopt)(handle_, CURLOPT_WRITEDATA, Data), "the write data");
}

void CurlEasy::SetNull(CURLoption Option)
{
    Check(CVL_LIBCURL(curl_easy_setopt)(handle_, Option, static_cast<void*>(nullptr)), "an option");
}

void CurlEasy::DiscardBody()
{
    SetWriteFunction(&Discard, nullptr);
}

CURLcode CurlEasy::Perform()
{
    // Cleared so that a message from an earlier run is never reported for this one.
    errorBuffer_[0] = '\0';
    callbackError_ = nullptr;
    const CURLcode code =
        whileWaiting_ ? PerformWhileWaiting() : CVL_LIBCURL(curl_easy_perform)(handle_);
    // A kept callback error takes precedence over the code, which is then only the write error
    // caused by the callback returning 0.
    if (callbackError_) {
        std::exception_ptr error = std::move(callbackError_);
        callbackError_ = nullptr;
        std::rethrow_exception(error);
    }
    // libcurl's buffer text is preferred and trimmed of trailing whitespace; when the buffer is
    // empty, the generic text for the code is used.
    if (code == CURLE_OK)
        error_.clear();
    else if (errorBuffer_[0] != '\0')
        error_ = QString::fromUtf8(errorBuffer_).trimmed();
    else
        error_ = QString::fromUtf8(CVL_LIBCURL(curl_easy_strerror)(code));
    return code;
}

// The transfer in slices of at most kWaitSliceMs, with WhileWaiting between them.
CURLcode CurlEasy::PerformWhileWaiting()
{
    // Created on the first waiting transfer and kept for the object's lifetime, so this handle's
    // connections survive between transfers.
    if (multi_ == nullptr) {
        multi_ = CVL_LIBCURL(curl_multi_init)();
        if (multi_ == nullptr)
            throw TransferError("Out of memory.");
    }
    if (CVL_LIBCURL(curl_multi_add_handle)(multi_, handle_) != CURLM_OK)
        throw TransferError("The download library refused the transfer.");
    // Removes the handle on every exit, including an exception thrown by whileWaiting_, so the
    // next Perform can add it again.
    const auto remove = qScopeGuard([this] {
        CVL_LIBCURL(curl_multi_remove_handle)
        (multi_, handle_);
    });
    for (;;) {
        int running = 0;
        // A failure of the multi interface itself is reported through the easy code
        // CURLE_OUT_OF_MEMORY.
        if (CVL_LIBCURL(curl_multi_perform)(multi_, &running) != CURLM_OK)
            return CURLE_OUT_OF_MEMORY;
        if (running == 0)
            break;
        whileWaiting_();
        // Waits at most kWaitSliceMs for socket activity. With no activity for 2 s, WhileWaiting
        // runs about 40 times.
        if (CVL_LIBCURL(curl_multi_poll)(multi_, nullptr, 0, kWaitSliceMs, nullptr) != CURLM_OK)
            return CURLE_OUT_OF_MEMORY;
    }
    int left = 0;
    // Picks the completion message for this handle; its result is the transfer's code.
    while (CURLMsg* message = CVL_LIBCURL(curl_multi_info_read)(multi_, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle_)
            return message->data.result;
    }
    // Reached when the loop ended without a completion message for this handle.
    return CURLE_GOT_NOTHING;
}

void CurlEasy::SetMaxFileSize(qint64 MaxBytes)
{
    Check(CVL_LIBCURL(curl_easy_setopt)(handle_, CURLOPT_MAXFILESIZE_LARGE,
                                        static_cast<curl_off_t>(MaxBytes)),
          "an option");
}

long CurlEasy::ResponseCode() const
{
    long code = 0;
    // The getinfo result is ignored; the code stays 0 when no response was received.
    CVL_LIBCURL(curl_easy_getinfo)(handle_, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

qint64 CurlEasy::ContentLength() const
{
    curl_off_t length = -1;
    if (CVL_LIBCURL(curl_easy_getinfo)(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) !=
        CURLE_OK)
        return -1;
    // A negative value from libcurl means the size is unknown, and it is collapsed to -1.
    return length < 0 ? -1 : static_cast<qint64>(length);
}

} // namespace cvl::net
