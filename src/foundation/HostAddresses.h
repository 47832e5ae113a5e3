#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace cvl::archive {
class ZipArchive;
}

namespace cvl {

// Clears `list`, then adds every IPv4 address of `hostName` in dotted-decimal text, in the
// resolver's order. An empty name stands for the local computer: its interfaces' addresses, as
// MachineIdentity::LocalIPv4Addresses lists them. Any failure leaves the list empty.
void GetHostAddresses(const QString& hostName, QStringList& list);

// The password of a release archive: the installation's prefix, the digits of the archive's file
// name (not of its folder) in order, the installation's suffix. Throws cvl::Exception naming the
// setting when install.ini lacks the prefix or the suffix or either is not 16 printable ASCII
// characters.
QByteArray MakeArchivePassword(const QString& archiveFileName);

// A release archive `archiveFileName` with its password and the release options set: written
// entries BZIP2-compressed ("*.zip" and "*.tif" stored), AES-256 encrypted and without folder
// paths; extraction keeps existing files, creates folders and makes the client program
// ("CVLCLIENT.EXE" in any case) executable, as well as what a Unix-made archive marks so. Nothing
// is opened yet: the caller opens it for reading, or creates it and adds files.
std::unique_ptr<archive::ZipArchive> CreateClientArchive(const QString& archiveFileName);

// Unpacks every entry of the release archive into `destFolder`, keeping existing files, all or
// nothing: on a failure nothing of the archive stays. Lets the archive reader's
// cvl::archive::ArchiveError (a std::runtime_error) through. A new file gets mode 0644, or 0755
// when it is the client program or marked executable. With WhileWaiting given, the archive is
// unpacked on a thread of its own and WhileWaiting runs on the calling thread at least every
// 50 ms until the unpack has ended (so that a window keeps running its events).
void ExtractClientArchive(const QString& archiveFileName, const QString& destFolder,
                          const std::function<void()>& WhileWaiting = {});

} // namespace cvl
