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

    // Sessions kept at most, and how long one may stay unused (seconds).
    int MaxSessions() const { return maxSessions_; }
    void SetMaxSessions(int count) { maxSessions_ = count; }
    int SessionTimeout() const { return sessionTimeout_; }
    void SetSessionTimeout(int seconds) { sessionTimeout_ = seconds; }
    int SessionCount() const { return static_cast<int>(sessions_.size()); }

    // Function names are compared without regard to case.
    void RegisterFunction(const QString& name, Function function);

    // Makes the server answer this module's path through the module.
    void Attach(HttpServer& server);
    // One HTTP exchange (exposed for servers with more than one module on their paths).
    void Handle(const HttpRequest& request, HttpReply& reply);

private:
    struct Entry;

    QByteArray Answer(const QByteArray& body);
    Value Dispatch(const Value& call);
    void Expire();

    QByteArray moduleFileName_ = "/";
    QByteArray secureKey_;
    SessionOptions options_;
    int maxSessions_ = 1000;
    int sessionTimeout_ = 30 * 60;
    QHash<QString, Function> functions_;
    QHash<QByteArray, std::shared_ptr<Entry>> pending_;
    QHash<QByteArray, std::shared_ptr<Entry>> sessions_;
    QElapsedTimer clock_;
};

} // namespace cvl::rpc
