/*
 * Runs an HTTP/1.1 client over one reusable TCP socket, one POST at a time, driven by Qt signals
 * and five single-shot timers. Post stores the request and then writes it, waits for a connect
 * already in progress, starts one, or fails on the next event-loop turn. OnReadyRead parses the
 * head with HttpHeadParser, then reads the body by Content-Length or until the peer closes.
 * FinishRequest resets the request state and emits exactly one of responseReady or requestFailed.
 * DropSocket stops every timer and discards the socket.
 */
#include "platform/rpc/HttpClient.h"

#include "platform/os/GuardedConnect.h"

#include <QHostAddress>
#include <stdexcept>

namespace cvl::rpc {

namespace {

int ToMilliseconds(int seconds)
{
    return seconds * 1000;
}

} // namespace

HttpClient::HttpClient(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<cvl::rpc::HttpResponse>();
    qRegisterMetaType<cvl::rpc::HttpFailure>();
    for (QTimer* timer :
         {&connectTimer_, &responseTimer_, &receiveTimer_, &deadlineTimer_, &idleTimer_})
        timer->setSingleShot(true);
    os::ConnectGuarded(&connectTimer_, &QTimer::timeout, this, &HttpClient::OnConnectTimeout);
    // The response timer runs from the write to the first bytes. The receive timer restarts with
    // each chunk. The deadline timer runs to the end of the answer however steadily data flows.
    os::ConnectGuarded(&responseTimer_, &QTimer::timeout, this, [this] {
        FinishRequest(false, HttpFailure::ResponseTimeout, QStringLiteral("no answer in time"));
    });
    os::ConnectGuarded(&receiveTimer_, &QTimer::timeout, this, [this] {
        FinishRequest(false, HttpFailure::ReceiveTimeout, QStringLiteral("the answer stalled"));
    });
    os::ConnectGuarded(&deadlineTimer_, &QTimer::timeout, this, [this] {
        FinishRequest(false, HttpFailure::ReceiveTimeout,
                      QStringLiteral("the answer took too long"));
    });
    os::ConnectGuarded(&idleTimer_, &QTimer::timeout, this, &HttpClient::OnIdleTimeout);
}

HttpClient::~HttpClient()
{
    if (socket_) {
        // Detach first so that signals raised by abort never reach the handlers of a client being
        // destroyed.
        socket_->disconnect(this);
        socket_->abort();
        delete socket_;
        socket_ = nullptr;
    }
}

void HttpClient::SetTimeoutAfterConnect(int seconds)
{
    // Negative values clamp to 0, which stops the idle timer. It is only restarted while the
    // connection is idle, because a pending request keeps it stopped.
    afterConnect_ = qMax(0, seconds);
    if (isConnected() && !pending_)
        StartTimer(idleTimer_, afterConnect_);
}

bool HttpClient::isConnected() const
{
    // The socket already exists during a connect attempt, so connecting_ keeps that attempt from
    // being reported as a connection.
    return socket_ && !connecting_ && socket_->state() == QAbstractSocket::ConnectedState;
}

bool HttpClient::isConnecting() const
{
    return connecting_;
}

void HttpClient::StartTimer(QTimer& timer, int seconds)
{
    if (seconds > 0)
        timer.start(ToMilliseconds(seconds));
    else
        timer.stop();
}

void HttpClient::DropSocket()
{
    connectTimer_.stop();
    responseTimer_.stop();
    receiveTimer_.stop();
    deadlineTimer_.stop();
    idleTimer_.stop();
    connecting_ = false;
    if (!socket_)
        return;
    // socket_ is cleared before abort so that code reached from here sees no socket. Deletion is
    // deferred because this can run inside one of that socket's own signal handlers.
    QTcpSocket* socket = socket_;
    socket_ = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void HttpClient::Connect(bool force, bool reconnect)
{
    if (connecting_)
        return;
    if (isConnected() && !force) {
        // Queued so the signal never comes from inside Connect; the check drops it if the
        // connection went away in the meantime.
        QTimer::singleShot(0, this, [this, reconnect] {
            if (!isConnected())
                return;
            if (reconnect)
                emit reconnected();
            else
                emit connected();
        });
        return;
    }
    DropSocket();
    reconnecting_ = reconnect;

    bool portOk = false;
    // " 8080 " gives 8080; "0", "70000" and "abc" all give a port problem.
    const uint port = serverPort_.trimmed().toUInt(&portOk);
    QString problem;
    if (serverAddr_.trimmed().isEmpty())
        problem = QStringLiteral("No server address is set.");
    else if (!portOk || port == 0 || port > 65535)
        problem = QStringLiteral("Invalid port \"%1\".").arg(serverPort_);
    // Set even when a problem was found, so isConnecting holds until the queued report. The lambda
    // reports nothing if Disconnect cleared connecting_ in the meantime.
    connecting_ = true;
    if (!problem.isEmpty()) {
        QTimer::singleShot(0, this, [this, problem] {
            if (connecting_ && !socket_)
                EndConnectAttempt(false, false, problem);
        });
        return;
    }

    socket_ = new QTcpSocket(this);
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    os::ConnectGuarded(socket_, &QTcpSocket::connected, this, &HttpClient::OnConnected);
    os::ConnectGuarded(socket_, &QTcpSocket::errorOccurred, this, &HttpClient::OnSocketError);
    os::ConnectGuarded(socket_, &QTcpSocket::disconnected, this, &HttpClient::OnDisconnected);
    os::ConnectGuarded(socket_, &QTcpSocket::readyRead, this, &HttpClient::OnReadyRead);

    // The smaller nonzero limit wins: 5 and 3 give 3, 0 and 3 give 3, 5 and 0 give 5, and 0 and 0
    // leave no connect timer.
    int limit = connectTimeout_;
    if (afterConnecting_ > 0 && (limit == 0 || afterConnecting_ < limit))
        limit = afterConnecting_;
    StartTimer(connectTimer_, limit);
    socket_->connectToHost(serverAddr_.trimmed(), static_cast<quint16>(port));
}

void HttpClient::Disconnect()
{
    const bool wasConnected = isConnected();
    const bool wasConnecting = connecting_;
    DropSocket();
    ResetReader();
    // The Aborted failure finds no socket left, so FinishRequest emits no disconnected of its own.
    if (pending_)
        FinishRequest(false, HttpFailure::Aborted, QStringLiteral("disconnected"));
    // A cancelled connect attempt reports nothing; disconnected only follows a connection that was
    // up.
    if (wasConnected && !wasConnecting)
        emit disconnected();
}

void HttpClient::OnConnected()
{
    const SocketHandlerScope scope;
    connectTimer_.stop();
    connecting_ = false;
    StartTimer(idleTimer_, afterConnect_);
    const bool wasReconnect = reconnecting_;
    reconnecting_ = false;
    // A request posted during the attempt is written before listeners hear connected.
    if (pending_ && !sent_)
        SendPending();
    if (wasReconnect)
        emit reconnected();
    else
        emit connected();
}

void HttpClient::OnConnectTimeout()
{
    if (connecting_)
        EndConnectAttempt(false, true, QStringLiteral("Connect timed out."));
}

// A pending request fails with NotConnected before any connection signal. A reconnect always ends
// in reconnectFailed; otherwise refused picks connectFailed over connectionError with its message.
void HttpClient::EndConnectAttempt(bool ok, bool refused, const QString& message)
{
    Q_UNUSED(ok);
    DropSocket();
    const bool wasReconnect = reconnecting_;
    reconnecting_ = false;
    if (pending_)
        FinishRequest(false, HttpFailure::NotConnected, message);
    if (wasReconnect)
        emit reconnectFailed();
    else if (refused)
        emit connectFailed();
    else
        emit connectionError(message);
}

void HttpClient::OnSocketError(QAbstractSocket::SocketError error)
{
    const SocketHandlerScope scope;
    if (connecting_) {
        const bool refused = error == QAbstractSocket::ConnectionRefusedError ||
                             error == QAbstractSocket::SocketTimeoutError;
        EndConnectAttempt(false, refused, socket_ ? socket_->errorString() : QString());
        return;
    }
    // A closed or broken connection: take what arrived, then treat it as a close.
    OnDisconnected();
}

void HttpClient::OnDisconnected()
{
    const SocketHandlerScope scope;
    if (!socket_)
        return;
    // Data and the close can arrive together, so unread bytes are handled first. That may finish
    // the request and drop the socket, hence the second check.
    if (socket_->bytesAvailable() > 0)
        OnReadyRead();
    if (!socket_)
        return;
    // Dropped before the request is finished, so FinishRequest sees no socket and emits no
    // disconnected; it is emitted here once instead.
    DropSocket();
    if (pending_ && sent_) {
        if (read_ == Read::BodyToClose) {
            // An answer without a length ends with the connection.
            response_.Body = buffer_;
            if (response_.Status != 200)
                FinishRequest(false, HttpFailure::BadResponse,
                              QStringLiteral("HTTP status %1").arg(response_.Status));
            else
                FinishRequest(true, HttpFailure::BadResponse, {});
            emit disconnected();
            return;
        }
        ResetReader();
        FinishRequest(false, HttpFailure::ConnectionLost,
                      QStringLiteral("the connection closed before the answer was complete"));
    }
    ResetReader();
    emit disconnected();
}

void HttpClient::OnIdleTimeout()
{
    if (pending_ || !isConnected())
        return;
    DropSocket();
    emit disconnected();
}

void HttpClient::ResetReader()
{
    buffer_.clear();
    read_ = Read::Head;
    head_ = HttpHeadParser(16 * 1024);
    bodyLength_ = 0;
    closeAfter_ = false;
}

void HttpClient::Post(const QByteArray& path, const QByteArray& host, const QByteArray& contentType,
                      const QByteArray& body)
{
    if (pending_)
        throw std::logic_error("HttpClient: a request is already pending");
    request_.clear();
    request_.reserve(body.size() + 200);
    request_ += "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: " + contentType +
                "\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\nConnection: keep-alive\r\n\r\n";
    request_ += body;
    pending_ = true;
    sent_ = false;
    ResetReader();
    if (isConnected()) {
        SendPending();
    } else if (connecting_) {
        // sent as soon as the connection is up
    } else if (autoConnect_) {
        // Connects as a reconnect, so only reconnected or reconnectFailed report the outcome.
        Connect(false, true);
    } else {
        // The failure is queued so requestFailed never fires from inside Post; the check skips it
        // if the request has moved on in the meantime.
        QTimer::singleShot(0, this, [this] {
            if (pending_ && !sent_ && !connecting_ && !isConnected())
                FinishRequest(false, HttpFailure::NotConnected, QStringLiteral("not connected"));
        });
    }
}

void HttpClient::SendPending()
{
    // An idle close must not cut off an answer, so the idle timer stays off until FinishRequest
    // restarts it.
    idleTimer_.stop();
    sent_ = true;
    socket_->write(request_);
    StartTimer(responseTimer_, responseTimeout_);
    StartTimer(deadlineTimer_, answerDeadline_);
}

void HttpClient::FinishRequest(bool ok, HttpFailure failure, const QString& detail)
{
    // A second call for the same request does nothing, so timers and socket events may each try to
    // end it.
    if (!pending_)
        return;
    responseTimer_.stop();
    receiveTimer_.stop();
    deadlineTimer_.stop();
    pending_ = false;
    sent_ = false;
    request_.clear();
    // The connection is dropped after any failure, or when the answer asked for a close. A
    // NotConnected failure leaves it as it is, since no usable socket is behind it.
    const bool close = !ok || closeAfter_;
    HttpResponse response;
    if (ok)
        response = std::move(response_);
    response_ = {};
    ResetReader();
    const bool hadSocket = socket_ != nullptr;
    if (close && failure != HttpFailure::NotConnected)
        DropSocket();
    else if (isConnected())
        StartTimer(idleTimer_, afterConnect_);
    // State is reset before emitting, so a slot may Post the next request at once.
    if (ok) {
        emit responseReady(response);
    } else {
        emit requestFailed(failure, detail);
    }
    // disconnected is emitted only when this call dropped a socket that existed.
    if (close && hadSocket && !socket_ && failure != HttpFailure::NotConnected)
        emit disconnected();
}

void HttpClient::OnReadyRead()
{
    const SocketHandlerScope scope;
    if (!socket_)
        return;
    const QByteArray data = socket_->readAll();
    if (!pending_ || !sent_) {
        // Nothing was asked: bytes from the server now are no answer of ours.
        if (!data.isEmpty()) {
            DropSocket();
            emit disconnected();
        }
        return;
    }
    buffer_ += data;
    responseTimer_.stop();
    StartTimer(receiveTimer_, receiveTimeout_);

    if (read_ == Read::Head) {
        // On Done the parser removes the head from buffer_, leaving only body bytes.
        switch (head_.Parse(buffer_)) {
        case HttpHeadParser::Result::NeedMore:
            return;
        case HttpHeadParser::Result::Malformed:
            FinishRequest(false, HttpFailure::BadResponse, QStringLiteral("malformed HTTP answer"));
            return;
        case HttpHeadParser::Result::TooLarge:
            FinishRequest(false, HttpFailure::BadResponse, QStringLiteral("HTTP head too large"));
            return;
        case HttpHeadParser::Result::Done:
            break;
        }
        const QList<QByteArray> parts = head_.StartLine().split(' ');
        bool statusOk = false;
        const int status = parts.size() >= 2 ? parts[1].toInt(&statusOk) : 0;
        if (parts.size() < 2 || !parts[0].startsWith("HTTP/1.") || !statusOk || status < 100 ||
            status > 599) {
            FinishRequest(false, HttpFailure::BadResponse, QStringLiteral("no HTTP answer"));
            return;
        }
        response_.Status = status;
        response_.Headers = head_.Headers();
        const bool http10 = parts[0] == "HTTP/1.0";
        // The server asked for a close, or spoke HTTP/1.0 without keep-alive, so the connection is
        // not reused.
        closeAfter_ = HeaderHasToken(response_.Headers, "Connection", "close") ||
                      (http10 && !HeaderHasToken(response_.Headers, "Connection", "keep-alive"));
        if (response_.Headers.Value("Transfer-Encoding")) {
            FinishRequest(false, HttpFailure::BadResponse,
                          QStringLiteral("transfer encodings are not taken"));
            return;
        }
        const auto length = ContentLength(response_.Headers);
        if (length && *length < 0) {
            FinishRequest(false, HttpFailure::BadResponse, QStringLiteral("bad Content-Length"));
            return;
        }
        if (length && *length > maxResponseSize_) {
            FinishRequest(false, HttpFailure::BadResponse, QStringLiteral("answer too large"));
            return;
        }
        if (length) {
            read_ = Read::Body;
            bodyLength_ = *length;
        } else {
            // Without a length the body ends with the connection, which therefore cannot be
            // reused.
            read_ = Read::BodyToClose;
            closeAfter_ = true;
        }
    }

    if (read_ == Read::BodyToClose) {
        if (buffer_.size() > maxResponseSize_)
            FinishRequest(false, HttpFailure::BadResponse, QStringLiteral("answer too large"));
        return;
    }
    // buffer_ holds only body bytes now; wait until all the announced bytes are in.
    if (buffer_.size() < bodyLength_)
        return;
    if (buffer_.size() > bodyLength_)
        closeAfter_ = true; // more than was announced: do not trust this connection again
    response_.Body = buffer_.left(bodyLength_);
    // A non-200 answer fails, and its body is not passed on.
    if (response_.Status != 200) {
        FinishRequest(false, HttpFailure::BadResponse,
                      QStringLiteral("HTTP status %1").arg(response_.Status));
        return;
    }
    FinishRequest(true, HttpFailure::BadResponse, {});
}

} // namespace cvl::rpc
