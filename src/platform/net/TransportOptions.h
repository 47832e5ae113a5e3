#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace cvl::net {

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
    // A transfer that moves less than one byte a second for this long is given up.
    long LowSpeedSeconds = 60;
    // Longest wait for one FTP reply.
    long ReplyTimeoutSeconds = 300;
};

} // namespace cvl::net
