#pragma once

// Files the benchmarks move around.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>
#include <algorithm>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <vector>

namespace cvl::bench {

// Writes `size` bytes that do not compress (as a release archive's), the same for every run.
inline bool WriteRandomFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::vector<quint32> words(256 * 1024);
    QRandomGenerator generator(7);
    while (size > 0) {
        generator.fillRange(words.data(), words.size());
        const qint64 part = std::min<qint64>(size, static_cast<qint64>(words.size() * 4));
        if (file.write(reinterpret_cast<const char*>(words.data()), part) != part)
            return false;
        size -= part;
    }
    return file.flush();
}

// The file system `path` is on, for the report: a practice's disk is ext4 with its journal, and
// syncs cost far more there than on ext4 without one (see bench/ext4-image.sh).
inline QString FileSystem(const QString& path)
{
    struct statfs info = {};
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("unknown");
    if (info.f_type != EXT4_SUPER_MAGIC)
        return QStringLiteral("type 0x%1").arg(info.f_type, 0, 16);
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("ext4");
    // The kernel lists a mounted file system's journal as "<device>-<inode>".
    const QString device =
        QFileInfo(
            QStringLiteral("/sys/dev/block/%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev)))
            .canonicalFilePath()
            .section(u'/', -1);
    const QStringList journals = QDir(QStringLiteral("/proc/fs/jbd2")).entryList(QDir::Dirs);
    const bool journal = !device.isEmpty() &&
                         std::any_of(journals.cbegin(), journals.cend(), [&](const QString& name) {
                             return name.startsWith(device + u'-');
                         });
    return journal ? QStringLiteral("ext4 with journal") : QStringLiteral("ext4 without journal");
}

} // namespace cvl::bench
