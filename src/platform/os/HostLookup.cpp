/*
 * Wraps gethostname and getaddrinfo for IPv4 lookups. ResolveIPv4 encodes the name as UTF-8 and
 * hands it to ResolveIPv4Bytes, which walks the resolver's list, turns each address into dotted
 * text and frees the list before returning.
 */
#include "platform/os/HostLookup.h"

#include <QByteArray>
#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cvl::os {

QString HostLookup::LocalHostName()
{
    char buffer[HOST_NAME_MAX + 1] = {};
    // The zero-filled buffer is one byte larger than what gethostname may fill, so the text stays
    // terminated even if the name is cut.
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    return QString::fromLocal8Bit(buffer);
}

QStringList HostLookup::ResolveIPv4Bytes(const QByteArray& name)
{
    QStringList out;
    if (name.isEmpty() || name.contains('\0'))
        return out;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type, or each address would come once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name.constData(), nullptr, &hints, &result) != 0)
        return out;
    for (const addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
        // Checking the length first keeps the copy below inside the returned address.
        if (ai->ai_family != AF_INET || ai->ai_addr == nullptr ||
            ai->ai_addrlen < sizeof(sockaddr_in))
            continue;
        sockaddr_in address;
        std::memcpy(&address, ai->ai_addr, sizeof address);
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr)
            continue;
        const QString dotted = QString::fromLatin1(text);
        if (!out.contains(dotted))
            out.append(dotted);
    }
    ::freeaddrinfo(result);
    return out;
}

QStringList HostLookup::ResolveIPv4(const QString& name)
{
    return ResolveIPv4Bytes(name.toUtf8());
}

} // namespace cvl::os
