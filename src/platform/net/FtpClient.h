#pragma once

#include "platform/net/ProgressThrottle.h"
#include "platform/net/TransportOptions.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

namespace cvl::os {
class FileSink;
}

namespace cvl::net {

class CurlEasy;
using os::FileSink;

// An FTP client session over libcurl: log in once, then ask sizes and fetch files over the same
// control connection. Remote paths are sent as written ("/release/x" is absolute).
class FtpClient
{
public:
    // Status reason of a report of bytes read by the data connection; the value text holds the
    // number of bytes read since the previous report.
    static constexpr int HR_ReadCount = 1;
    using StatusHandler = std::function<void(int Reason, const QString& Value)>;

    explicit FtpClient(const TransportOptions& Options = {});
    ~FtpClient();
    Q_DISABLE_COPY_MOVE(FtpClient)

    QString TargetHost() const { return host_; }
    void SetTargetHost(const QString& v) { host_ = v; }
    QString TargetPort() const { return port_; }
    void SetTargetPort(const QString& v) { port_ = v; }
    QString UserName() const { return user_; }
    void SetUserName(const QString& v) { user_ = v; }
    QString Password() const { return password_; }
    void SetPassword(const QString& v) { password_ = v; }
    bool PassiveMode() const { return passive_; }
    void SetPassiveMode(bool v) { passive_ = v; }
    // Implicit TLS is not offered (only ftp, http and https are allowed); Login refuses it.
    bool FullSSL() const { return fullSsl_; }
    void SetFullSSL(bool v) { fullSsl_ = v; }
    bool AutoTLS() const { return autoTls_; }
    void SetAutoTLS(bool v) { autoTls_ = v; }
    bool TLSonData() const { return tlsOnData_; }
    void SetTLSonData(bool v) { tlsOnData_ = v; }
    bool BinaryMode() const { return binary_; }
    void SetBinaryMode(bool v) { binary_ = v; }
    // With DirectFile set, RetrieveFile writes straight into DirectFileName.
    QString DirectFileName() const { return directFileName_; }
    void SetDirectFileName(const QString& v) { directFileName_ = v; }
    bool DirectFile() const { return directFile_; }
    void SetDirectFile(bool v) { directFile_ = v; }
    // With DirectFile set and a sink given, RetrieveFile writes into the sink's file instead of
    // opening DirectFileName (the caller created and holds that file).
    void SetDirectSink(FileSink* v) { directSink_ = v; }

    // RetrieveFile refuses a file larger than this (the transfer fails, Exceeded() is true).
    qint64 MaxFileSize() const { return maxFileSize_; }
    void SetMaxFileSize(qint64 v) { maxFileSize_ = v; }

    // Reports of the data connection, at most every few tens of milliseconds.
    void SetStatusHandler(StatusHandler Handler) { status_ = std::move(Handler); }

    // True when connected and logged in.
    bool Login();
    // The size the server gives for Path (SIZE), -1 when it gives none.
    qint64 FileSize(const QString& Path);
    // True when the whole file arrived. The direct file is created (or emptied) first, unless a
    // sink is given; throws when it cannot be, or when a write to it fails. No resume: Restore
    // must be false.
    bool RetrieveFile(const QString& Path, bool Restore);
    // Fetches a small file into Data; false when it is missing or larger than MaxBytes.
    bool RetrieveToMemory(const QString& Path, qint64 MaxBytes, QByteArray& Data);
    void Logout();

    // The text of the last failure.
    QString ResultString() const { return result_; }
    // Whether the last transfer was ended by a bound in time or size.
    bool Exceeded() const { return exceeded_; }

private:
    QByteArray Url(const QString& Path) const;
    CurlEasy& Session();
    CurlEasy& Transfers();
    CurlEasy& Handle(std::unique_ptr<CurlEasy>& slot);
    static size_t WriteToFile(char* data, size_t size, size_t count, void* self);
    static size_t WriteToMemory(char* data, size_t size, size_t count, void* self);
    // Runs the transfer set up on the session; false with result_ and exceeded_ set on failure.
    bool Transfer(CurlEasy& curl, qint64 Limit);
    void ReportRead(qint64 bytes, bool force);

    TransportOptions options_;
    std::unique_ptr<CurlEasy> curl_; // login and requests without a body
    std::unique_ptr<CurlEasy> data_; // file transfers
    CurlEasy* active_ = nullptr;
    bool loggedIn_ = false;
    QString host_;
    QString port_ = QStringLiteral("21");
    QString user_;
    QString password_;
    bool passive_ = true;
    bool fullSsl_ = false;
    bool autoTls_ = false;
    bool tlsOnData_ = false;
    bool binary_ = true;
    QString directFileName_;
    bool directFile_ = false;
    FileSink* directSink_ = nullptr;
    StatusHandler status_;
    QString result_;
    qint64 maxFileSize_ = kMaxDownloadBytes;
    bool exceeded_ = false;

    // State of the transfer that runs.
    QFile* file_ = nullptr;
    QByteArray* memory_ = nullptr;
    qint64 limit_ = 0;
    qint64 received_ = 0;
    qint64 unreported_ = 0;
    bool localFailed_ = false;
    bool tooLarge_ = false;
    ProgressThrottle throttle_;
};

} // namespace cvl::net
