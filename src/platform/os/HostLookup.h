#pragma once

#include <QString>
#include <QStringList>

namespace cvl::os {

// Host-name resolution, IPv4 only, as the suite's server lists expect.
class HostLookup
{
public:
    // The local host name as the system reports it; empty when it cannot be read.
    static QString LocalHostName();

    // Every IPv4 address of `name` in dotted-decimal text, in the resolver's order, each once. A
    // dotted IPv4 text resolves to itself. Empty on any failure, for an empty name, or for a name
    // holding a NUL character (which the resolver would cut short).
    static QStringList ResolveIPv4(const QString& name);
    // The same for a name already in the resolver's byte form.
    static QStringList ResolveIPv4Bytes(const QByteArray& name);
};

} // namespace cvl::os
