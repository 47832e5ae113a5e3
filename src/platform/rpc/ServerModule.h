#pragma once

#include "platform/rpc/HttpServer.h"
#include "platform/rpc/SecureSession.h"
#include "platform/rpc/Value.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <utility>

namespace cvl::rpc {

class ServerHandshake;

// The server end of the remote functions: a registry of named functions answered over an
// HttpServer, each call inside a session that the client opened with the secure key. A function
// that throws answers an exception value with the exception's text.
class ServerModule : public QObject
{
    Q_OBJECT

public:
    using Function = std::function<Value(const Record& params)>;

    explicit ServerModule(QObject* parent = nullptr);
    ~ServerModule() override;

    QByteArray ModuleFileName() const { return moduleFileName_; }
    void SetModuleFileName(const QByteArray& path) { moduleFileName_ = path; }
    QByteArray SecureKey() const { return secureKey_; }
    void SetSecureKey(const QByteArray& key) { secureKey_ = key; }
    // What this end sends, and whether it takes unenciphered messages.
    SessionOptions Options() const { return options_; }
    void SetOptions(const SessionOptions& options) { options_ = options; }

    // Established sessions kept at most, and how long one may stay unused (seconds). When the
    // table is full, a newly established session takes the place of the one unused the longest.
    int MaxSessions() const { return maxSessions_; }
    void SetMaxSessions(int count) { maxSessions_ = count; }
    int SessionTimeout() const { return sessionTimeout_; }
    void SetSessionTimeout(int seconds) { sessionTimeout_ = seconds; }
    int SessionCount() const { return static_cast<int>(sessions_.size()); }

    // Handshakes waiting for their finish are kept apart from the sessions, so opening sessions
    // never pushes out an established one and many sign-ins at once do not push out each other:
    // at most MaxPending in all (a new hello then replaces the oldest), at most
    // MaxPendingPerConnection of one connection (a new hello of it replaces its own oldest, so
    // one connection sending hello after hello cannot crowd out the others), each for
    // HandshakeTimeout milliseconds.
    int MaxPending() const { return maxPending_; }
    void SetMaxPending(int count) { maxPending_ = count; }
    int MaxPendingPerConnection() const { return maxPendingPerConnection_; }
    void SetMaxPendingPerConnection(int count) { maxPendingPerConnection_ = count; }
    int HandshakeTimeout() const { return handshakeTimeoutMs_; }
    void SetHandshakeTimeout(int milliseconds) { handshakeTimeoutMs_ = milliseconds; }
    int PendingCount() const { return static_cast<int>(pending_.size()); }
    // Replaces the module's millisecond clock, so a test can step through time instead of
    // waiting; an empty function restores the real clock.
    void SetClockSource(std::function<qint64()> milliseconds)
    {
        clockSource_ = std::move(milliseconds);
    }

    // Function names are compared without regard to case.
    void RegisterFunction(const QString& name, Function function);

    // Makes the server answer this module's path through the module.
    void Attach(HttpServer& server);
    // One HTTP exchange (exposed for servers with more than one module on their paths).
    void Handle(const HttpRequest& request, HttpReply& reply);

private:
    struct Entry;

    QByteArray Answer(const QByteArray& body, quint64 connection);
    QByteArray Hello(const QByteArray& body, quint64 connection);
    Value Dispatch(const Value& call);
    void Expire();
    qint64 Now() const { return clockSource_ ? clockSource_() : clock_.elapsed(); }

    QByteArray moduleFileName_ = "/";
    QByteArray secureKey_;
    SessionOptions options_;
    int maxSessions_ = 1000;
    int sessionTimeout_ = 30 * 60;
    int maxPending_ = 256;
    int maxPendingPerConnection_ = 4;
    int handshakeTimeoutMs_ = 30 * 1000;
    QHash<QString, Function> functions_;
    QHash<QByteArray, std::shared_ptr<Entry>> pending_;
    QHash<QByteArray, std::shared_ptr<Entry>> sessions_;
    QElapsedTimer clock_;
    std::function<qint64()> clockSource_;
    quint64 turns_ = 0;
};

} // namespace cvl::rpc
