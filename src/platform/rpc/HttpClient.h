#pragma once

#include "platform/rpc/HttpMessage.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

namespace cvl::rpc {

// Why a posted request ended without an answer.
enum class HttpFailure
{
    NotConnected,    // no connection, and none could be made for it
    ConnectionLost,  // the connection closed before the whole answer had arrived
    ResponseTimeout, // no answer began within the response time-out
    ReceiveTimeout,  // the answer stalled longer than the receive time-out
    BadResponse,     // what came back is no HTTP answer this client takes
    Aborted,         // Disconnect() while the request was out
};

struct HttpResponse
{
    int Status = 0;
    HttpHeaders Headers;
    QByteArray Body;
};

// HTTP/1.1 client over one keep-alive TCP connection, one request at a time. Lives on the thread
// whose event loop runs it (the user-interface thread); every signal is delivered from that loop.
class HttpClient : public QObject
{
    Q_OBJECT

public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // Whether code runs inside a client's handler of a socket event (connected, ready to read,
    // error, closed), where long work and nested event loops do not belong.
    static bool InSocketHandler() { return socketHandlerDepth_ > 0; }

    QString ServerAddr() const { return serverAddr_; }
    void SetServerAddr(const QString& addr) { serverAddr_ = addr; }
    // The port as decimal text, as the connection settings hold it.
    QString ServerPort() const { return serverPort_; }
    void SetServerPort(const QString& port) { serverPort_ = port; }

    // When set, a request posted while disconnected connects first; when clear it fails at once.
    bool AutoConnect() const { return autoConnect_; }
    void SetAutoConnect(bool value) { autoConnect_ = value; }

    // Time-outs in seconds; 0 means none (5 s each unless set, so no request waits without end).
    // The connect attempt ends after the smaller of
    // ConnectTimeout and TimeoutAfterConnecting; TimeoutAfterConnect closes a connection that
    // stays idle that long.
    int ConnectTimeout() const { return connectTimeout_; }
    void SetConnectTimeout(int seconds) { connectTimeout_ = qMax(0, seconds); }
    int ReceiveTimeout() const { return receiveTimeout_; }
    void SetReceiveTimeout(int seconds) { receiveTimeout_ = qMax(0, seconds); }
    int ResponseTimeout() const { return responseTimeout_; }
    void SetResponseTimeout(int seconds) { responseTimeout_ = qMax(0, seconds); }
    // The whole answer must have arrived this long after the request went out, however steadily a
    // slow peer keeps the receive time-out from running out; 0 for no limit.
    int AnswerDeadline() const { return answerDeadline_; }
    void SetAnswerDeadline(int seconds) { answerDeadline_ = qMax(0, seconds); }
    int TimeoutAfterConnecting() const { return afterConnecting_; }
    void SetTimeoutAfterConnecting(int seconds) { afterConnecting_ = qMax(0, seconds); }
    int TimeoutAfterConnect() const { return afterConnect_; }
    // Applies at once to an idle connection.
    void SetTimeoutAfterConnect(int seconds);

    // Largest answer body taken; a longer one is a BadResponse.
    qint64 MaxResponseSize() const { return maxResponseSize_; }
    void SetMaxResponseSize(qint64 bytes) { maxResponseSize_ = bytes; }

    bool isConnected() const;
    bool isConnecting() const;
    bool RequestPending() const { return pending_; }

    // Starts connecting to ServerAddr:ServerPort. The outcome arrives as connected(),
    // connectFailed() or connectionError(). Force drops a connection that is up; a reconnect
    // reports its outcome through reconnected()/reconnectFailed() only, so that the
    // connection's owner does not take it for a new connection.
    void Connect(bool force = false, bool reconnect = false);
    // Closes the connection at once; a pending request ends with Aborted.
    void Disconnect();

    // Sends one POST. Exactly one of responseReady() or requestFailed() follows, never
    // synchronously from inside this call.
    void Post(const QByteArray& path, const QByteArray& host, const QByteArray& contentType,
              const QByteArray& body);

signals:
    void connected();
    // The server could not be reached (refused or the connect time-out ran out).
    void connectFailed();
    // Connecting ended in an error that has an explanation (bad address or port, no network).
    void connectionError(const QString& message);
    void disconnected();
    void reconnected();
    void reconnectFailed();
    void responseReady(const cvl::rpc::HttpResponse& response);
    void requestFailed(cvl::rpc::HttpFailure failure, const QString& detail);

private:
    enum class Read
    {
        Head,
        Body,
        BodyToClose
    };

    void OnConnected();
    void OnSocketError(QAbstractSocket::SocketError error);
    void OnDisconnected();
    void OnReadyRead();
    void OnConnectTimeout();
    void OnIdleTimeout();
    void EndConnectAttempt(bool ok, bool refused, const QString& message);
    void SendPending();
    void FinishRequest(bool ok, HttpFailure failure, const QString& detail);
    void ResetReader();
    void DropSocket();
    void StartTimer(QTimer& timer, int seconds);

    QTcpSocket* socket_ = nullptr;
    QString serverAddr_;
    QString serverPort_;
    bool autoConnect_ = false;
    int connectTimeout_ = 5;
    int receiveTimeout_ = 5;
    int responseTimeout_ = 5;
    int answerDeadline_ = 60;
    int afterConnecting_ = 0;
    int afterConnect_ = 0;
    qint64 maxResponseSize_ = 16 * 1024 * 1024;

    bool connecting_ = false;
    bool reconnecting_ = false;
    bool connectForRequest_ = false;

    bool pending_ = false;
    bool sent_ = false;
    QByteArray request_;

    QByteArray buffer_;
    Read read_ = Read::Head;
    HttpHeadParser head_{16 * 1024};
    HttpResponse response_;
    qint64 bodyLength_ = 0;
    bool closeAfter_ = false;

    QTimer connectTimer_;
    QTimer responseTimer_;
    QTimer receiveTimer_;
    QTimer deadlineTimer_;
    QTimer idleTimer_;

    static inline int socketHandlerDepth_ = 0;
    struct SocketHandlerScope
    {
        SocketHandlerScope() { ++socketHandlerDepth_; }
        ~SocketHandlerScope() { --socketHandlerDepth_; }
        Q_DISABLE_COPY_MOVE(SocketHandlerScope)
    };
};

} // namespace cvl::rpc

Q_DECLARE_METATYPE(cvl::rpc::HttpResponse)
Q_DECLARE_METATYPE(cvl::rpc::HttpFailure)
