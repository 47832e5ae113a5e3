/*
 * Low-level output of ZipArchive::Writer. Put appends bytes to the archive and turns any short
 * write into an ArchiveError. Offset gives the current position as a 32-bit ZIP offset.
 */
#include "platform/archive/ZipWriter.h"

#include "platform/archive/ArchiveError.h"
#include "platform/archive/PosixFile.h"
#include "platform/archive/ZipFormat.h"

#include <cerrno>

namespace cvl::archive {

using namespace zip;

void ZipArchive::Writer::Put(const char* data, qint64 size)
{
    // Cleared so that a stale errno is not reported.
    errno = 0;
    if (file.write(data, size) == size)
        return;
    // A write cut short (disk full, file-size limit) leaves Qt's error unset; errno tells.
    const int error = errno;
    Fail(QStringLiteral("Cannot write archive \"%1\": %2")
             .arg(file.fileName(), file.error() != QFileDevice::NoError || error == 0
                                       ? file.errorString()
                                       : SystemError(error)));
}

quint32 ZipArchive::Writer::Offset()
{
    const qint64 at = file.pos();
    // Checked before the cast, so the offset never wraps.
    if (at > qint64(MaxSize))
        Fail(QStringLiteral("Archive \"%1\" would be 4 GiB or larger").arg(file.fileName()));
    return static_cast<quint32>(at);
}

} // namespace cvl::archive
