/*
 * Reports the computer name, the effective user's name, MAC addresses and local IPv4 addresses.
 * Interfaces walks the getifaddrs list once and merges its per-family records into one
 * NetworkInterface per name. The list overloads of MacAddresses and LocalIPv4Addresses only read
 * such a list, so a caller can fetch it once and pass it to both; the parameterless forms read a
 * fresh list on each call. LocalIPv4Addresses calls MacAddresses itself to learn which interface's
 * addresses go first.
 */
#include "platform/os/MachineIdentity.h"

#include "platform/os/HostLookup.h"

#include <QByteArray>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace cvl::os {

namespace {

constexpr qsizetype kMaxComputerName = 15;
constexpr qsizetype kMaxUserName = 256;

bool IsHardwareAddress(const QByteArray& bytes)
{
    // An all-zero address is no hardware address (tunnels and some virtual links report one).
    return !bytes.isEmpty() && bytes.count('\0') != bytes.size();
}

// Searches the list by name. The flags of the first record seen for a name are kept, and those of
// later records are ignored.
NetworkInterface& EntryOf(QList<NetworkInterface>& list, const char* name, unsigned flags)
{
    const QString text = QString::fromLocal8Bit(name);
    for (NetworkInterface& entry : list) {
        if (entry.name == text)
            return entry;
    }
    list.append({text, flags, {}, {}});
    return list.last();
}

} // namespace

QString MachineIdentity::ComputerName()
{
    return ComputerNameOf(HostLookup::LocalHostName());
}

QString MachineIdentity::ComputerNameOf(const QString& hostName)
{
    // Keeps the text before the first dot, then cuts it to 15 characters: "workstation.office"
    // gives "workstation", and a name without a dot is only cut.
    return hostName.section(QLatin1Char('.'), 0, 0).left(kMaxComputerName);
}

QString MachineIdentity::UserName()
{
    // sysconf returns -1 when the system sets no limit, hence the fallback size.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    while (true) {
        const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        // On ERANGE the buffer doubles while it is below 1 MiB, from 16384 up to 1048576; an
        // ERANGE at that size falls through and yields empty text.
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
    // The bytes 0x0a, 0x1b become "0a-1b" and then "0A-1B".
    return QString::fromLatin1(bytes.toHex('-').toUpper());
}

QList<NetworkInterface> MachineIdentity::Interfaces()
{
    QList<NetworkInterface> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_name == nullptr)
            continue;
        // The entry is created before the address check, so interfaces with no address are still
        // listed.
        NetworkInterface& entry = EntryOf(out, ifa->ifa_name, ifa->ifa_flags);
        if (ifa->ifa_addr == nullptr)
            continue;
        if (ifa->ifa_addr->sa_family == AF_PACKET) {
            sockaddr_ll link;
            std::memcpy(&link, ifa->ifa_addr, sizeof link);
            // halen is bounded by the size of sll_addr, so a bad length cannot read past the
            // array.
            if (link.sll_halen > 0 && link.sll_halen <= sizeof link.sll_addr)
                entry.hardwareAddress =
                    QByteArray(reinterpret_cast<const char*>(link.sll_addr), link.sll_halen);
        } else if (ifa->ifa_addr->sa_family == AF_INET) {
            sockaddr_in address;
            std::memcpy(&address, ifa->ifa_addr, sizeof address);
            char text[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr)
                entry.ipv4.append(QString::fromLatin1(text));
        }
    }
    ::freeifaddrs(list);
    return out;
}

QStringList MachineIdentity::MacAddresses()
{
    return MacAddresses(Interfaces());
}

QStringList MachineIdentity::MacAddresses(const QList<NetworkInterface>& interfaces)
{
    QStringList out;
    for (const NetworkInterface& entry : interfaces) {
        if ((entry.flags & IFF_LOOPBACK) == 0 && IsHardwareAddress(entry.hardwareAddress))
            out.append(FormatMacAddress(entry.hardwareAddress));
    }
    return out;
}

QString MachineIdentity::FirstMacAddress()
{
    const QStringList all = MacAddresses();
    return all.isEmpty() ? QString() : all.first();
}

QStringList MachineIdentity::LocalIPv4Addresses()
{
    return LocalIPv4Addresses(Interfaces());
}

QStringList MachineIdentity::LocalIPv4Addresses(const QList<NetworkInterface>& interfaces)
{
    const QStringList macs = MacAddresses(interfaces);
    const QString reported = macs.isEmpty() ? QString() : macs.first();
    QStringList preferred;
    QStringList others;
    for (const NetworkInterface& entry : interfaces) {
        if ((entry.flags & IFF_UP) == 0 || (entry.flags & IFF_LOOPBACK) != 0)
            continue;
        // MACs are compared as formatted text, so every interface that shares the first MAC counts
        // as the reported one.
        const bool isReported = !reported.isEmpty() && IsHardwareAddress(entry.hardwareAddress) &&
                                FormatMacAddress(entry.hardwareAddress) == reported;
        for (const QString& address : entry.ipv4) {
            if (address.startsWith(QLatin1String("127.")))
                continue;
            QStringList& target = isReported ? preferred : others;
            // An address seen twice keeps its first place: if it was found on another interface
            // first, it stays in others even when the reported interface also has it.
            if (!preferred.contains(address) && !others.contains(address))
                target.append(address);
        }
    }
    return preferred + others;
}

QString MachineIdentity::LocalIPv4Address()
{
    const QStringList addresses = LocalIPv4Addresses();
    return addresses.isEmpty() ? QString() : addresses.first();
}

} // namespace cvl::os
