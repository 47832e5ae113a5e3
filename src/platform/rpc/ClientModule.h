#pragma once

#include "platform/rpc/ERtcExecuteError.h"
#include "platform/rpc/HttpClient.h"
#include "platform/rpc/Value.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cvl::rpc {

enum class TRtcCompressLevel
{
    cNone,
    cFast,
    cDefault,
    cMax
};
enum class TRtcEncryptionMode
{
    rem_Basic,
    rem_Isaac
};

class SecureSession;
class ClientHandshake;

// Handler of one batch call's result: Data is the call record (function name and parameters),
// Result the value the server returned.
using TRtcResultEvent = std::function<void(const Value& Data, Value& Result)>;
// Fired when a result handler raised: the connection, the call, the result and the exception.
using TRtcResultErrorEvent = std::function<void(HttpClient* Sender, const Value& Data,
                                                const Value& Result, const std::exception& E)>;

// Remote-function client over an HttpClient: prepares named calls with a parameter record,
// sends them in a session of its own (handshake, sealed messages) and hands the results back,
// either synchronously (Execute) or as a batch (StartCalls ... WaitForCompletion).
class ClientModule : public QObject
{
    Q_OBJECT

public:
    explicit ClientModule(QObject* parent = nullptr);
    ~ClientModule() override;

    HttpClient* Client() const { return client_; }
    void SetClient(HttpClient* client);

    // Path of the module on the server ("/SocketDM") and the host named in each request.
    QByteArray ModuleFileName() const { return moduleFileName_; }
    void SetModuleFileName(const QByteArray& path) { moduleFileName_ = path; }
    QByteArray ModuleHost() const { return moduleHost_; }
    void SetModuleHost(const QByteArray& host) { moduleHost_ = host; }
    // Events are always delivered on the thread that runs the module; the setting is kept for
    // the form layouts that set it.
    bool AutoSyncEvents() const { return autoSyncEvents_; }
    void SetAutoSyncEvents(bool value) { autoSyncEvents_ = value; }

    // The settings interlock: EncryptionKey above 0 and ForceEncryption switch AutoSessions on,
    // ForceEncryption also sets EncryptionKey 16 while it is 0, and AutoSessions off clears both.
    TRtcCompressLevel Compression() const { return compression_; }
    void SetCompression(TRtcCompressLevel level) { compression_ = level; }
    TRtcEncryptionMode EncryptionMode() const { return encryptionMode_; }
    void SetEncryptionMode(TRtcEncryptionMode mode) { encryptionMode_ = mode; }
    int EncryptionKey() const { return encryptionKey_; }
    void SetEncryptionKey(int value);
    bool ForceEncryption() const { return forceEncryption_; }
    void SetForceEncryption(bool value);
    bool AutoSessions() const { return autoSessions_; }
    void SetAutoSessions(bool value);
    // The key that both sides prove when a session opens. A key source, when set, is asked each
    // time a session opens instead, so that a key kept elsewhere is read only when it is needed and
    // a failure to read it ends that call.
    QByteArray SecureKey() const { return secureKeySource_ ? secureKeySource_() : secureKey_; }
    void SetSecureKey(const QByteArray& key)
    {
        secureKey_ = key;
        secureKeySource_ = nullptr;
    }
    void SetSecureKeySource(std::function<QByteArray()> source)
    {
        secureKeySource_ = std::move(source);
    }
    int RSAKey() const { return rsaKey_; }
    void SetRSAKey(int value) { rsaKey_ = value; }
    // Times a request whose connection was lost is sent again after a reconnect: 0 never,
    // -1 as long as reconnects succeed, bounded by MaxUnlimitedReposts for one call.
    int AutoRepost() const { return autoRepost_; }
    void SetAutoRepost(int value) { autoRepost_ = value; }
    static constexpr int MaxUnlimitedReposts = 10;

    // Called once a form layout's values are in place; the suite's modules force their settings.
    virtual void Loaded() {}

    // Starts a call: its name; Param() then takes its parameters.
    void Prepare(const QString& functionName);
    Record& Param() { return params_; }

    // Sends the prepared call and waits for its result. AutoFreeResult: the module also keeps the
    // result as LastResult() until the next call. Timeout in seconds, 0 for none (the client's own
    // time-outs still apply). AllowMessageProcessing: other events run while waiting; without it
    // only the connection's own events do. Throws ERtcExecuteError when no result came, and
    // ProtocolError when what came failed the session's checks.
    Value Execute(bool AutoFreeResult = true, unsigned Timeout = 0,
                  bool AllowMessageProcessing = true);
    const Value& LastResult() const { return lastResult_; }

    // A batch: the calls made after StartCalls go out together when WaitForCompletion runs.
    virtual void StartCalls();
    void Call(TRtcResultEvent onResult);
    // True when every call of the batch was answered within the time-out (seconds, 0 = none).
    virtual bool WaitForCompletion(bool UserInteractionAllowed = true, unsigned Timeout = 0,
                                   bool AllowMessageProcessing = true);
    // Drops the open batch; raises ERtcModuleError when none is open.
    virtual void CancelCalls();
    bool BatchOpen() const { return batchOpen_; }

    TRtcResultErrorEvent OnResultError() const { return onResultError_; }
    void SetOnResultError(TRtcResultErrorEvent handler) { onResultError_ = std::move(handler); }

    // Ends the current session, so that the next call opens a new one.
    void ResetSession();

private:
    struct Job;
    struct PendingCall
    {
        Value Data;
        TRtcResultEvent OnResult;
    };

    Value TakePreparedCall();
    // Sends the calls and waits; returns the results or throws.
    std::vector<Value> Run(const std::vector<Value>& calls, unsigned timeout, bool allowMessages,
                           bool* timedOut);
    void Step();
    void SendCalls();
    void OnResponse(const HttpResponse& response);
    void OnFailure(HttpFailure failure, const QString& detail);
    void OnReconnected();
    void OnReconnectFailed();
    void EndJob(std::exception_ptr error);
    bool Reposts() const;

    HttpClient* client_ = nullptr;
    QByteArray moduleFileName_;
    QByteArray moduleHost_;
    bool autoSyncEvents_ = false;
    TRtcCompressLevel compression_ = TRtcCompressLevel::cNone;
    TRtcEncryptionMode encryptionMode_ = TRtcEncryptionMode::rem_Basic;
    int encryptionKey_ = 0;
    bool forceEncryption_ = false;
    bool autoSessions_ = false;
    QByteArray secureKey_;
    std::function<QByteArray()> secureKeySource_;
    int rsaKey_ = 0;
    int autoRepost_ = 0;

    QString function_;
    Record params_;
    Value lastResult_;

    bool batchOpen_ = false;
    std::vector<PendingCall> batch_;
    TRtcResultErrorEvent onResultError_;

    std::unique_ptr<SecureSession> session_;
    std::unique_ptr<ClientHandshake> handshake_;
    QByteArray finish_;
    std::unique_ptr<Job> job_;
};

} // namespace cvl::rpc
