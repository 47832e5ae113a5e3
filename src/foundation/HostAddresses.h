#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace cvl {

// Clears `list`, then adds every IPv4 address of `hostName` in dotted-decimal text, in the
// resolver's order; an empty name stands for the local computer. Any failure leaves the list empty.
void GetHostAddresses(const QString& hostName, QStringList& list);

// The password of a release archive: the installation's prefix, the digits of the archive's file
// name (not of its folder) in order, the installation's suffix. Throws cvl::Exception naming the
// setting when install.ini lacks the prefix or the suffix.
QByteArray MakeArchivePassword(const QString& archiveFileName);

} // namespace cvl
