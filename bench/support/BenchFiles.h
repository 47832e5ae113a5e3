#pragma once

// Files the benchmarks move around.

#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <algorithm>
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

} // namespace cvl::bench
