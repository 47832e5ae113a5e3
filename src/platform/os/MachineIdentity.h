#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace cvl::os {

// One network interface as the system lists it.
struct NetworkInterface
{
    QString name;
    unsigned flags = 0;         // IFF_UP, IFF_LOOPBACK, ...
    QByteArray hardwareAddress; // empty when it has none
    QStringList ipv4;           // dotted-decimal addresses, in the system's order
};

// Who and where the program runs, in the forms the suite reports at sign-in.
class MachineIdentity
{
public:
    // The computer name: the host name up to its first "." (a Windows computer name has no
    // domain), at most 15 characters (the length of a Windows computer name); empty when it
    // cannot be read.
    static QString ComputerName();
    static QString ComputerNameOf(const QString& hostName);

    // Login name of the effective user, at most 256 characters; empty when it cannot be read.
    static QString UserName();

    // The machine's interfaces, in the system's order; empty when they cannot be read.
    static QList<NetworkInterface> Interfaces();

    // MAC addresses of the non-loopback interfaces that have a hardware address (not all zero),
    // in interface order, each as "AA-BB-CC-DD-EE-FF".
    static QStringList MacAddresses();
    static QStringList MacAddresses(const QList<NetworkInterface>& interfaces);

    // The first of MacAddresses(); empty when there is none.
    static QString FirstMacAddress();

    // The machine's own IPv4 addresses as another machine sees them: those of the interfaces
    // that are up, leaving out loopback interfaces and addresses; the interface whose MAC
    // address is reported (the first of MacAddresses) first, then the others in interface order.
    static QStringList LocalIPv4Addresses();
    static QStringList LocalIPv4Addresses(const QList<NetworkInterface>& interfaces);

    // The first of LocalIPv4Addresses(); empty when there is none.
    static QString LocalIPv4Address();

    // Six bytes as "AA-BB-CC-DD-EE-FF"; other lengths are written the same way, byte by byte.
    static QString FormatMacAddress(const QByteArray& bytes);
};

} // namespace cvl::os
