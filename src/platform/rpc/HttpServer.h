#pragma once

#include "platform/rpc/HttpMessage.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>

class QTcpServer;
class QTcpSocket;

namespace cvl::rpc {

struct HttpRequest
{
    QByteArray Method;
    QByteArray Path;
    HttpHeaders Headers;
    QByteArray Body;
    QHostAddress Peer;
    // Which connection it came on: a number the server gives each connection, from 1 up; 0 when
    // the request was not received by an HttpServer.
    quint64 Connection = 0;
};

struct HttpReply
{
    int Status = 200;
    QByteArray ContentType = "application/octet-stream";
    QByteArray Body;
    bool Close = false; // close the connection after this answer
};

// HTTP/1.1 server with keep-alive on the loopback interface only. Requests of one connection are
// answered in order; a request that breaks the rules gets 400 and the connection is closed.
class HttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const HttpRequest&, HttpReply&)>;

    explicit HttpServer(QObject* parent = nullptr);
    ~HttpServer() override;

    void SetHandler(Handler handler) { handler_ = std::move(handler); }

    // Largest request body taken; a larger one is answered 413 and the connection closed.
    qint64 MaxRequestSize() const { return maxRequestSize_; }
    void SetMaxRequestSize(qint64 bytes) { maxRequestSize_ = bytes; }
    // Seconds a connection may stay silent (also in the middle of a request) before it is closed.
    int IdleTimeout() const { return idleTimeout_; }
    void SetIdleTimeout(int seconds) { idleTimeout_ = seconds; }

    // Listens on 127.0.0.1; port 0 picks a free port. False with ErrorString() on failure.
    bool Listen(quint16 port = 0);
    void Close();
    quint16 Port() const;
    QString ErrorString() const;

private:
    struct Connection;

    void OnNewConnection();
    void OnReadyRead(Connection* c);
    void Answer(Connection* c, const HttpReply& reply);
    void Reject(Connection* c, int status);

    QTcpServer* server_;
    Handler handler_;
    qint64 maxRequestSize_ = 16 * 1024 * 1024;
    quint64 lastConnection_ = 0;
    int idleTimeout_ = 60;
};

} // namespace cvl::rpc
