#pragma once

#include <QString>
#include <QStringList>

namespace cvl::os {

// Who and where the program runs, in the forms the suite reports at sign-in.
class MachineIdentity
{
public:
    // The computer name, at most 15 characters (the length of a Windows computer name); empty when
    // it cannot be read.
    static QString ComputerName();

    // Login name of the effective user, at most 256 characters; empty when it cannot be read.
    static QString UserName();

    // MAC addresses of the non-loopback interfaces that have a hardware address, in interface
    // order, each as "AA-BB-CC-DD-EE-FF".
    static QStringList MacAddresses();

    // The first of MacAddresses(); empty when there is none.
    static QString FirstMacAddress();

    // The first IPv4 address of the local host name in dotted form; empty on any failure.
    static QString LocalIPv4Address();

    // Six bytes as "AA-BB-CC-DD-EE-FF"; other lengths are written the same way, byte by byte.
    static QString FormatMacAddress(const QByteArray& bytes);
};

} // namespace cvl::os
