/*
 * Serves HTTP/1.1 on the loopback interface, keeping one Connection record per accepted socket.
 * Bytes from the socket collect in the record's buffer. OnReadyRead parses a head, waits for the
 * Content-Length body, calls the handler and writes its reply, looping while whole requests
 * remain. A reply with Close set makes the server stop reading and close after the write. Each
 * record is freed when its socket is destroyed, and the record's idle timer aborts a silent
 * socket.
 */
#include "platform/rpc/HttpServer.h"

#include "platform/os/GuardedConnect.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace cvl::rpc {

namespace {

constexpr int kMaxHeadSize = 16 * 1024;

// Statuses outside this list get the phrase Error.
QByteArray ReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Error";
    }
}

} // namespace

struct HttpServer::Connection
{
    // Null once the socket has been deleted, which every handler checks.
    QPointer<QTcpSocket> Socket;
    QTimer Idle;
    QByteArray Buffer;
    HttpHeadParser Head{kMaxHeadSize};
    bool InBody = false;
    qint64 BodyLength = 0;
    HttpRequest Request;
    quint64 Number = 0;
    // Set once a closing reply is written; later bytes are ignored.
    bool Closing = false;
    bool Http10 = false;
};

HttpServer::HttpServer(QObject* parent) : QObject(parent), server_(new QTcpServer(this))
{
    os::ConnectGuarded(server_, &QTcpServer::newConnection, this, &HttpServer::OnNewConnection);
}

HttpServer::~HttpServer()
{
    Close();
}

bool HttpServer::Listen(quint16 port)
{
    return server_->listen(QHostAddress::LocalHost, port);
}

void HttpServer::Close()
{
    server_->close();
}

quint16 HttpServer::Port() const
{
    return server_->serverPort();
}

QString HttpServer::ErrorString() const
{
    return server_->errorString();
}

void HttpServer::OnNewConnection()
{
    // One signal can stand for several waiting connections, so all of them are taken.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        auto* c = new Connection;
        c->Socket = socket;
        c->Number = ++lastConnection_;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        c->Idle.setSingleShot(true);
        os::ConnectGuarded(&c->Idle, &QTimer::timeout, socket, &QTcpSocket::abort);
        os::ConnectGuarded(socket, &QTcpSocket::readyRead, this, [this, c] { OnReadyRead(c); });
        // A closed socket schedules its own deletion, and that deletion in turn frees the record.
        os::ConnectGuarded(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The record goes with its socket, also when the server itself is torn down.
        os::ConnectGuarded(socket, &QObject::destroyed, socket, [c] { delete c; });
        // 0 leaves no idle limit; each read restarts the timer.
        if (idleTimeout_ > 0)
            c->Idle.start(idleTimeout_ * 1000);
    }
}

void HttpServer::Reject(Connection* c, int status)
{
    HttpReply reply;
    reply.Status = status;
    reply.ContentType = "text/plain";
    reply.Body = ReasonPhrase(status);
    reply.Close = true;
    Answer(c, reply);
}

void HttpServer::Answer(Connection* c, const HttpReply& reply)
{
    if (!c->Socket)
        return;
    QByteArray out;
    out.reserve(reply.Body.size() + 160);
    out += "HTTP/1.1 " + QByteArray::number(reply.Status) + ' ' + ReasonPhrase(reply.Status) +
           "\r\nContent-Type: " + reply.ContentType +
           "\r\nContent-Length: " + QByteArray::number(reply.Body.size()) +
           (reply.Close ? "\r\nConnection: close" : "\r\nConnection: keep-alive") + "\r\n\r\n";
    out += reply.Body;
    c->Socket->write(out);
    if (reply.Close) {
        c->Closing = true;
        // disconnectFromHost closes only after the written bytes have gone out.
        c->Socket->disconnectFromHost();
    }
}

void HttpServer::OnReadyRead(Connection* c)
{
    if (!c->Socket || c->Closing)
        return;
    c->Buffer += c->Socket->readAll();
    if (idleTimeout_ > 0)
        c->Idle.start(idleTimeout_ * 1000);
    // Several requests may sit in one read, so the loop answers each in order until the buffer
    // runs short.
    while (c->Socket && !c->Closing) {
        if (!c->InBody) {
            const auto result = c->Head.Parse(c->Buffer);
            if (result == HttpHeadParser::Result::NeedMore)
                return;
            if (result != HttpHeadParser::Result::Done) {
                // A head over 16 KiB gets 413; any other parse failure gets 400.
                Reject(c, result == HttpHeadParser::Result::TooLarge ? 413 : 400);
                return;
            }
            const QList<QByteArray> parts = c->Head.StartLine().split(' ');
            if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.")) {
                Reject(c, 400);
                return;
            }
            c->Request = {};
            c->Request.Method = parts[0];
            c->Request.Path = parts[1];
            c->Request.Headers = c->Head.Headers();
            c->Request.Peer = c->Socket->peerAddress();
            c->Request.Connection = c->Number;
            c->Http10 = parts[2] == "HTTP/1.0";
            if (c->Request.Headers.Value("Transfer-Encoding")) {
                // Any Transfer-Encoding is refused with 411, since bodies are only read by
                // Content-Length.
                Reject(c, 411);
                return;
            }
            const auto length = ContentLength(c->Request.Headers);
            if (length && *length < 0) {
                Reject(c, 400);
                return;
            }
            if (length && *length > maxRequestSize_) {
                Reject(c, 413);
                return;
            }
            // No Content-Length means an empty body.
            c->BodyLength = length.value_or(0);
            c->InBody = true;
        }
        if (c->Buffer.size() < c->BodyLength)
            return;
        c->Request.Body = c->Buffer.left(c->BodyLength);
        c->Buffer.remove(0, c->BodyLength);
        c->InBody = false;
        // A fresh parser for the next request on this connection.
        c->Head = HttpHeadParser(kMaxHeadSize);

        HttpReply reply;
        // The client asked for a close, or spoke HTTP/1.0 without keep-alive.
        reply.Close =
            HeaderHasToken(c->Request.Headers, "Connection", "close") ||
            (c->Http10 && !HeaderHasToken(c->Request.Headers, "Connection", "keep-alive"));
        if (handler_) {
            try {
                handler_(c->Request, reply);
            } catch (...) {
                reply = {};
                reply.Status = 500;
                reply.ContentType = "text/plain";
                reply.Body = "Internal Server Error";
            }
        } else {
            // Without a handler, every request gets an empty 404.
            reply.Status = 404;
        }
        // Answer can end the connection; the loop stops once the socket is gone.
        QPointer<QTcpSocket> guard = c->Socket;
        Answer(c, reply);
        if (!guard)
            return;
    }
}

} // namespace cvl::rpc
