#pragma once

// A scriptable HTTP peer on 127.0.0.1 for the failure cases: it reads whole requests and lets
// the test decide, byte for byte, what goes back and whether the connection closes.

#include "platform/rpc/HttpMessage.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>

class RawPeer : public QObject
{
public:
    struct Exchange
    {
        int Connection = 0; // 1 for the first connection
        int Request = 0;    // 1 for the first request of all connections
        QByteArray Body;
    };
    struct Answer
    {
        QByteArray Bytes;   // written as they are (may be empty)
        bool Close = false; // close the connection after writing
        int TrickleMs = 0;  // > 0: write one byte at a time, this many milliseconds apart
    };
    using Responder = std::function<Answer(const Exchange&)>;

    explicit RawPeer(Responder responder) : responder_(std::move(responder))
    {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections_;
                auto state = std::make_shared<State>();
                state->Number = connections_;
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket, state] { Read(socket, *state); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        server_.listen(QHostAddress::LocalHost, 0);
    }

    quint16 Port() const { return server_.serverPort(); }
    int Connections() const { return connections_; }
    int Requests() const { return requests_; }

    static QByteArray Http(const QByteArray& body, const QByteArray& status = "200 OK",
                           const QByteArray& type = "application/x-cvl-rpc")
    {
        return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
               "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

private:
    struct State
    {
        int Number = 0;
        QByteArray Buffer;
        cvl::rpc::HttpHeadParser Head{16 * 1024};
        bool InBody = false;
        qint64 Length = 0;
    };

    void Read(QTcpSocket* socket, State& state)
    {
        state.Buffer += socket->readAll();
        for (;;) {
            if (!state.InBody) {
                if (state.Head.Parse(state.Buffer) != cvl::rpc::HttpHeadParser::Result::Done)
                    return;
                state.Length = cvl::rpc::ContentLength(state.Head.Headers()).value_or(0);
                state.InBody = true;
            }
            if (state.Buffer.size() < state.Length)
                return;
            Exchange exchange{state.Number, ++requests_, state.Buffer.left(state.Length)};
            state.Buffer.remove(0, state.Length);
            state.InBody = false;
            state.Head = cvl::rpc::HttpHeadParser(16 * 1024);
            const Answer answer = responder_(exchange);
            if (answer.TrickleMs > 0) {
                Trickle(socket, answer.Bytes, answer.TrickleMs);
                return;
            }
            if (!answer.Bytes.isEmpty())
                socket->write(answer.Bytes);
            if (answer.Close) {
                socket->flush();
                socket->disconnectFromHost();
                return;
            }
        }
    }

    // Keeps a slow answer coming, one byte at a time, for as long as the client listens.
    void Trickle(QTcpSocket* socket, const QByteArray& bytes, int intervalMs)
    {
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [socket, bytes, sent, timer] {
            if (*sent >= bytes.size()) {
                timer->stop();
                return;
            }
            socket->write(bytes.mid((*sent)++, 1));
        });
        timer->start(intervalMs);
    }

    QTcpServer server_;
    Responder responder_;
    int connections_ = 0;
    int requests_ = 0;
};
