#pragma once

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QtEndian>
#include <bzlib.h>
#include <zlib.h>

// ZIP files built byte by byte, for structures no archiver writes on purpose.
namespace ziptest {

struct RawEntry
{
    QByteArray name;
    QByteArray data;            // as it is stored
    qint64 declaredSize = -1;   // -1: the data's size
    qint64 declaredCrc = -1;    // -1: the data's CRC (of stored data)
    quint32 unixMode = 0100644; // 0120777 makes a symbolic link
    quint16 method = 0;         // the data is already compressed so
    quint16 madeBy = 0x031e;    // host byte 3: Unix; 0: MS-DOS, which has no modes
};

inline QByteArray Le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

inline QByteArray Le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

inline quint32 Crc(const QByteArray& data)
{
    return static_cast<quint32>(
        crc32(0, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())));
}

// One BZIP2 stream of `data` with blocks of `level` x 100 kB.
inline QByteArray Bzip2(const QByteArray& data, int level)
{
    QByteArray out(data.size() + data.size() / 50 + 1024, Qt::Uninitialized);
    unsigned length = unsigned(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.constData()),
                                 unsigned(data.size()), level, 0, 0) != BZ_OK)
        return {};
    out.truncate(length);
    return out;
}

// Incompressible bytes.
inline QByteArray Noise(qsizetype size, quint32 seed = 7)
{
    QByteArray noise(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    return noise;
}

inline QByteArray Build(const QList<RawEntry>& entries)
{
    QByteArray body, dir;
    for (const RawEntry& e : entries) {
        const quint32 crc = e.declaredCrc < 0 ? Crc(e.data) : quint32(e.declaredCrc);
        const quint32 size = e.declaredSize < 0 ? quint32(e.data.size()) : quint32(e.declaredSize);
        const QByteArray common = Le16(0) + Le16(e.method) + Le16(0) + Le16(0x5821) + Le32(crc) +
                                  Le32(quint32(e.data.size())) + Le32(size) +
                                  Le16(quint16(e.name.size())) + Le16(0);
        dir += Le32(0x02014b50) + Le16(e.madeBy) + Le16(20) + common + Le16(0) + Le16(0) + Le16(0) +
               Le32(e.unixMode << 16) + Le32(quint32(body.size())) + e.name;
        body += Le32(0x04034b50) + Le16(20) + common + e.name + e.data;
    }
    return body + dir + Le32(0x06054b50) + Le16(0) + Le16(0) + Le16(quint16(entries.size())) +
           Le16(quint16(entries.size())) + Le32(quint32(dir.size())) + Le32(quint32(body.size())) +
           Le16(0);
}

// One entry of an archive's central directory, as written, and where its data starts.
struct CentralEntry
{
    QByteArray name;
    quint16 versionNeeded = 0;
    quint16 flags = 0;
    quint16 method = 0;
    quint16 time = 0;
    quint16 date = 0;
    quint32 crc = 0;
    quint32 compressedSize = 0;
    quint32 size = 0;
    QByteArray extra;
    QByteArray localHeader; // from "version needed" to the extra field's length
    QByteArray localExtra;
    qint64 dataOffset = 0;
};

inline quint16 Get16(const QByteArray& b, qsizetype at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

inline quint32 Get32(const QByteArray& b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

// The central directory of a well-formed archive without a comment; empty when there is none.
inline QList<CentralEntry> Central(const QByteArray& zip)
{
    QList<CentralEntry> entries;
    if (zip.size() < 22 || Get32(zip, zip.size() - 22) != 0x06054b50)
        return entries;
    qsizetype at = Get32(zip, zip.size() - 6);
    for (int i = Get16(zip, zip.size() - 12); i > 0; --i) {
        if (at + 46 > zip.size() || Get32(zip, at) != 0x02014b50)
            return {};
        CentralEntry e;
        e.versionNeeded = Get16(zip, at + 6);
        e.flags = Get16(zip, at + 8);
        e.method = Get16(zip, at + 10);
        e.time = Get16(zip, at + 12);
        e.date = Get16(zip, at + 14);
        e.crc = Get32(zip, at + 16);
        e.compressedSize = Get32(zip, at + 20);
        e.size = Get32(zip, at + 24);
        const quint16 nameLength = Get16(zip, at + 28);
        const quint16 extraLength = Get16(zip, at + 30);
        e.name = zip.mid(at + 46, nameLength);
        e.extra = zip.mid(at + 46 + nameLength, extraLength);
        const qsizetype local = Get32(zip, at + 42);
        e.localHeader = zip.mid(local + 4, 26);
        e.localExtra = zip.mid(local + 30 + Get16(zip, local + 26), Get16(zip, local + 28));
        e.dataOffset = local + 30 + Get16(zip, local + 26) + Get16(zip, local + 28);
        entries.append(e);
        at += 46 + nameLength + extraLength + Get16(zip, at + 32);
    }
    return entries;
}

} // namespace ziptest
