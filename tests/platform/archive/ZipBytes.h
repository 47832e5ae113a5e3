#pragma once

#include <QByteArray>
#include <QList>
#include <QtEndian>
#include <zlib.h>

// ZIP files built byte by byte, for structures no archiver writes on purpose.
namespace ziptest {

struct RawEntry
{
    QByteArray name;
    QByteArray data;            // stored as it is (method 0)
    qint64 declaredSize = -1;   // -1: the data's size
    qint64 declaredCrc = -1;    // -1: the data's CRC
    quint32 unixMode = 0100644; // 0120777 makes a symbolic link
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

inline QByteArray Build(const QList<RawEntry>& entries)
{
    QByteArray body, dir;
    for (const RawEntry& e : entries) {
        const quint32 crc = e.declaredCrc < 0 ? Crc(e.data) : quint32(e.declaredCrc);
        const quint32 size = e.declaredSize < 0 ? quint32(e.data.size()) : quint32(e.declaredSize);
        const QByteArray common = Le16(0) + Le16(0) + Le16(0) + Le16(0x5821) + Le32(crc) +
                                  Le32(quint32(e.data.size())) + Le32(size) +
                                  Le16(quint16(e.name.size())) + Le16(0);
        dir += Le32(0x02014b50) + Le16(0x031e) + Le16(20) + common + Le16(0) + Le16(0) + Le16(0) +
               Le32(e.unixMode << 16) + Le32(quint32(body.size())) + e.name;
        body += Le32(0x04034b50) + Le16(20) + common + e.name + e.data;
    }
    return body + dir + Le32(0x06054b50) + Le16(0) + Le16(0) + Le16(quint16(entries.size())) +
           Le16(quint16(entries.size())) + Le32(quint32(dir.size())) + Le32(quint32(body.size())) +
           Le16(0);
}

} // namespace ziptest
