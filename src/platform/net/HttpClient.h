#pragma once

#include "platform/net/ProgressThrottle.h"
#include "platform/net/TransportOptions.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

class QIODevice;

namespace cvl::os {
class FileSink;
}

namespace cvl::net {

class CurlEasy;
using os::FileSink;

// HTTP and HTTPS GET over libcurl, with work events for the read of the response body.
class HttpClient
{
public:
    enum WorkMode
    {
        wmRead,
        wmWrite,
    };
    using WorkBeginHandler = std::function<void(int WorkMode, qint64 WorkCountMax)>;
    using WorkHandler = std::function<void(int WorkMode, qint64 WorkCount)>;
    using WorkEndHandler = std::function<void(int WorkMode)>;

    explicit HttpClient(const TransportOptions& Options = {});
    ~HttpClient();
    Q_DISABLE_COPY_MOVE(HttpClient)

    // Begin comes with the announced size (0 when none), work at most every few tens of
    // milliseconds with the count so far, end once the read is over (also after a failure).
    void SetOnWorkBegin(WorkBeginHandler h) { onWorkBegin_ = std::move(h); }
    void SetOnWork(WorkHandler h) { onWork_ = std::move(h); }
    void SetOnWorkEnd(WorkEndHandler h) { onWorkEnd_ = std::move(h); }

    // Get refuses a body larger than this.
    qint64 MaxFileSize() const { return maxFileSize_; }
    void SetMaxFileSize(qint64 v) { maxFileSize_ = v; }

    // Writes the body of a 2xx response into Output as it arrives; throws TransferError on an
    // error status, a transport or TLS failure, a bound passed (too slow, larger than
    // MaxFileSize), or when Output refuses the data.
    void Get(const QString& Url, QIODevice& Output);
    // The same into a file a staged fetch holds; a write this machine refuses throws with its
    // reason, which Output keeps too.
    void Get(const QString& Url, FileSink& Output);
    // The body of a small resource; throws as Get does, and when it is larger than MaxBytes.
    QByteArray GetToMemory(const QString& Url, qint64 MaxBytes);

    long ResponseCode() const { return responseCode_; }

private:
    void Run(const QString& Url, qint64 Limit);
    static size_t Write(char* data, size_t size, size_t count, void* self);
    void Begin();

    TransportOptions options_;
    WorkBeginHandler onWorkBegin_;
    WorkHandler onWork_;
    WorkEndHandler onWorkEnd_;
    long responseCode_ = 0;
    qint64 maxFileSize_ = kMaxDownloadBytes;

    // State of the request that runs.
    std::unique_ptr<CurlEasy> curl_;
    QIODevice* output_ = nullptr;
    FileSink* sink_ = nullptr;
    QByteArray* memory_ = nullptr;
    qint64 limit_ = 0;
    qint64 count_ = 0;
    bool begun_ = false;
    bool outputFailed_ = false;
    bool tooLarge_ = false;
    ProgressThrottle throttle_;
};

} // namespace cvl::net
