#pragma once

#include "platform/archive/ZipArchive.h"

#include <QHash>
#include <QSaveFile>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace cvl::archive {

// The archive being written and what AddFiles needs to know about it.
struct ZipArchive::Writer
{
    QSaveFile file;
    std::vector<std::pair<dev_t, ino_t>> excluded; // the temporary file and the file it replaces
    struct Source
    {
        QString path;
        std::pair<dev_t, ino_t> identity;
    };
    QHash<QString, Source> sources; // source file of each ASCII-case-folded entry name

    explicit Writer(const QString& name) : file(name) {}

    // Appends `size` bytes of `data` to the archive.
    void Put(const char* data, qint64 size);
    void Put(const QByteArray& data) { Put(data.constData(), data.size()); }
    // Where the next byte goes; refused where 32-bit offsets no longer reach.
    quint32 Offset();
};

} // namespace cvl::archive
