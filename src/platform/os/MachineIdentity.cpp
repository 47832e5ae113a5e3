#include "platform/os/MachineIdentity.h"

#include "platform/os/HostLookup.h"

#include <QByteArray>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace cvl::os {

namespace {

constexpr qsizetype kMaxComputerName = 15;
constexpr qsizetype kMaxUserName = 256;

} // namespace

QString MachineIdentity::ComputerName()
{
    return HostLookup::LocalHostName().left(kMaxComputerName);
}

QString MachineIdentity::UserName()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    while (true) {
        const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_name == nullptr)
            return {};
        break;
    }
    return QString::fromLocal8Bit(found->pw_name).left(kMaxUserName);
}

QString MachineIdentity::FormatMacAddress(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex('-').toUpper());
}

QStringList MachineIdentity::MacAddresses()
{
    QStringList out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_PACKET)
            continue;
        if ((ifa->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        sockaddr_ll link;
        std::memcpy(&link, ifa->ifa_addr, sizeof link);
        if (link.sll_halen == 0 || link.sll_halen > sizeof link.sll_addr)
            continue;
        const QByteArray bytes(reinterpret_cast<const char*>(link.sll_addr), link.sll_halen);
        // An all-zero address is no hardware address (tunnels and some virtual links report one).
        if (bytes.count('\0') == bytes.size())
            continue;
        out.append(FormatMacAddress(bytes));
    }
    ::freeifaddrs(list);
    return out;
}

QString MachineIdentity::FirstMacAddress()
{
    const QStringList all = MacAddresses();
    return all.isEmpty() ? QString() : all.first();
}

QString MachineIdentity::LocalIPv4Address()
{
    const QString name = HostLookup::LocalHostName();
    if (name.isEmpty())
        return {};
    const QStringList addresses = HostLookup::ResolveIPv4(name);
    return addresses.isEmpty() ? QString() : addresses.first();
}

} // namespace cvl::os
