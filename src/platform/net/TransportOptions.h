#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

namespace cvl::net {

// No download grows past this, whatever its announced size.
inline constexpr qint64 kMaxDownloadBytes = qint64(4) * 1024 * 1024 * 1024;

// What the download clients share about reaching a server.
struct TransportOptions
{
    // PEM file of the trusted root certificates for HTTPS; empty: the system's store.
    QString CaBundle;
    // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries: reach HOST:PORT at another place.
    QStringList ConnectTo;
    // Sent as the User-Agent header of HTTP requests; empty: none.
    QByteArray UserAgent;
    long ConnectTimeoutSeconds = 30;
    // A transfer that averages under LowSpeedBytes a second for LowSpeedSeconds is given up.
    long LowSpeedBytes = 1024;
    long LowSpeedSeconds = 30;
    // Longest wait for one FTP reply: the low-speed limit does not run while a reply is awaited,
    // so a server that stops answering one command is bounded by this alone.
    long ReplyTimeoutSeconds = 30;
    // Runs on the calling thread at least every 50 ms while a transfer runs, also while no data
    // arrives or a reply is awaited (so that a window keeps running its events); none: the
    // transfer blocks until it ends.
    std::function<void()> WhileWaiting;
};

} // namespace cvl::net
