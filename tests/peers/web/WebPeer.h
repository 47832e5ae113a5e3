#pragma once

// Test fixture: nginx serving one folder over HTTP and HTTPS on free ports of 127.0.0.1, with a
// server certificate for "localhost" and 127.0.0.1 from a throw-away CA; stopped by its process
// id when the fixture ends.

#include "PeerProcess.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

class WebPeer
{
public:
    WebPeer() = default;
    Q_DISABLE_COPY_MOVE(WebPeer)
    ~WebPeer() { Stop(); }

    static QString ScriptPath() { return QStringLiteral(CVL_WEB_PEER_SCRIPT); }

    // Serves Root ("/name" is Root's file "name"); false with ErrorText() when it did not come up.
    // LimitRate, when given, caps each response at that many bytes a second.
    bool Start(const QString& Root, qint64 LimitRate = 0)
    {
        Stop();
        // A port found free may be taken before nginx binds it: try again with new ports.
        for (int attempt = 0; attempt < 3; ++attempt) {
            prefix_ = std::make_unique<QTemporaryDir>();
            if (!prefix_->isValid()) {
                process_.SetErrorText(QStringLiteral("no temporary folder for nginx"));
                return false;
            }
            QString line;
            QStringList args{ScriptPath(), QStringLiteral("--root"), Root,
                             QStringLiteral("--prefix"), prefix_->path()};
            if (LimitRate > 0)
                args << QStringLiteral("--limit-rate") << QString::number(LimitRate);
            if (!process_.Start(QStringLiteral("/usr/bin/python3"), args, &line))
                return false;
            const QStringList ports = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            httpPort_ = ports.size() == 2 ? static_cast<quint16>(ports[0].toUInt()) : 0;
            httpsPort_ = ports.size() == 2 ? static_cast<quint16>(ports[1].toUInt()) : 0;
            if (httpPort_ != 0 && httpsPort_ != 0 && WaitListening())
                return true;
            process_.SetErrorText(QStringLiteral("nginx did not come up: ") +
                                  process_.StandardError());
            Stop();
        }
        return false;
    }

    void Stop()
    {
        process_.Stop();
        httpPort_ = httpsPort_ = 0;
    }

    quint16 HttpPort() const { return httpPort_; }
    quint16 HttpsPort() const { return httpsPort_; }
    // "http://127.0.0.1:PORT" and "https://localhost:PORT", without a trailing "/".
    QString HttpBase() const { return QStringLiteral("http://127.0.0.1:%1").arg(httpPort_); }
    QString HttpsBase() const { return QStringLiteral("https://localhost:%1").arg(httpsPort_); }
    // The CA that signed the server's certificate, and one that signed nothing here.
    QString CaFile() const
    {
        return prefix_ ? prefix_->filePath(QStringLiteral("ca.pem")) : QString();
    }
    QString OtherCaFile() const
    {
        return prefix_ ? prefix_->filePath(QStringLiteral("other-ca.pem")) : QString();
    }
    // nginx's access log: one line per request.
    QString AccessLog() const
    {
        return prefix_ ? prefix_->filePath(QStringLiteral("access.log")) : QString();
    }
    qint64 Pid() const { return process_.Pid(); }
    QString ErrorText() const { return process_.ErrorText(); }

private:
    bool WaitListening()
    {
        const QDeadlineTimer deadline(10000);
        for (quint16 port : {httpPort_, httpsPort_}) {
            for (;;) {
                if (!process_.Running())
                    return false;
                QTcpSocket socket;
                socket.connectToHost(QStringLiteral("127.0.0.1"), port);
                if (socket.waitForConnected(1000))
                    break;
                if (deadline.hasExpired())
                    return false;
                QThread::msleep(20);
            }
        }
        return true;
    }

    PeerProcess process_;
    std::unique_ptr<QTemporaryDir> prefix_;
    quint16 httpPort_ = 0;
    quint16 httpsPort_ = 0;
};
