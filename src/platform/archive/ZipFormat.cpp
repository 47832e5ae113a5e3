/*
 * Encodes and decodes the raw fields of ZIP records: little-endian integers, DOS time stamps, the
 * part that local and central headers share, stored names and the WinZip-AES extra field. The
 * reader uses U16, U32, DosTime, UnsafeName and ReadAesField on bytes it has read; the writer
 * builds headers from Le16, Le32, CommonHeader, StoredName and ExtraField. No function keeps
 * state.
 */
#include "platform/archive/ZipFormat.h"

#include <QtEndian>
#include <algorithm>

namespace cvl::archive::zip {

// Each byte passes through unsigned char so that a byte above 0x7f is not sign-extended into the
// high bits; the caller must keep at + 1 inside `b`.
quint16 U16(const QByteArray& b, qsizetype at)
{
    return static_cast<quint16>(static_cast<unsigned char>(b[at]) |
                                static_cast<unsigned char>(b[at + 1]) << 8);
}

// Low half first: the bytes 50 4b 03 04 give 0x04034b50, LocalSignature.
quint32 U32(const QByteArray& b, qsizetype at)
{
    return static_cast<quint32>(U16(b, at)) | static_cast<quint32>(U16(b, at + 2)) << 16;
}

// Example: date 0x5021 gives year 1980 + 40 = 2020, month (0x281 & 0xf) = 1 and day 1. A zero date
// gives month 0, so the result is a null QDateTime.
QDateTime DosTime(quint16 time, quint16 date)
{
    const QDate d(1980 + (date >> 9), (date >> 5) & 0x0f, date & 0x1f);
    const QTime t(time >> 11, (time >> 5) & 0x3f, (time & 0x1f) * 2);
    return d.isValid() && t.isValid() ? QDateTime(d, t) : QDateTime();
}

// Too early or invalid becomes 1980-01-01 00:00; too late becomes 2107-12-31 23:59:58. Seconds are
// halved, so :59 is stored as 29 and read back as :58.
std::pair<quint16, quint16> ToDosTime(const QDateTime& when)
{
    const QDateTime local = when.toLocalTime();
    const int year = local.date().year();
    if (!local.isValid() || year < 1980)
        return {0, 1 << 5 | 1};
    if (year > 2107)
        return {23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31};
    const QTime t = local.time();
    const QDate d = local.date();
    return {static_cast<quint16>(t.hour() << 11 | t.minute() << 5 | t.second() / 2),
            static_cast<quint16>((year - 1980) << 9 | d.month() << 5 | d.day())};
}

// The reader turns '\' into '/' before calling this, so "a\..\b" is caught as well as "a/../b". A
// part such as "a..b" is not "..", so it passes.
bool UnsafeName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(QChar(0)) ||
        (name.size() >= 2 && name[1] == u':'))
        return true;
    const auto parts = name.split(u'/');
    return std::any_of(parts.begin(), parts.end(), [](const QString& p) { return p == u".."; });
}

QByteArray Le16(quint16 v)
{
    QByteArray b(2, Qt::Uninitialized);
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray Le32(quint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    qToLittleEndian(v, b.data());
    return b;
}

// The version needed is 51 for AES, 46 for BZIP2 and 20 otherwise. An AES entry announces method
// 99 here, and its real method goes in the extra field.
QByteArray CommonHeader(const ZipArchive::Entry& e, const QByteArray& name, const QByteArray& extra)
{
    const quint16 needed = e.aesVersion != 0 ? 51 : e.method == MethodBzip2 ? 46 : 20;
    const auto [time, date] = ToDosTime(e.modified);
    return Le16(needed) + Le16(e.flags) + Le16(e.aesVersion != 0 ? MethodAes : e.method) +
           Le16(time) + Le16(date) + Le32(e.crc) + Le32(e.compressedSize) + Le32(e.size) +
           Le16(static_cast<quint16>(name.size())) + Le16(static_cast<quint16>(extra.size()));
}

QByteArray StoredName(const ZipArchive::Entry& e)
{
    return (e.flags & FlagUtf8) ? e.name.toUtf8() : e.name.toLatin1();
}

// 11 bytes: the id, size 7, the AE version, "AE", one strength byte and the real method.
QByteArray ExtraField(const ZipArchive::Entry& e)
{
    if (e.aesVersion == 0)
        return {};
    return Le16(AesExtraId) + Le16(AesExtraSize) + Le16(static_cast<quint16>(e.aesVersion)) + "AE" +
           char(e.aesStrength) + Le16(e.method);
}

// Walks the extra field as id/size records. A record counts only when its declared size is at
// least 7 and its 7 bytes fit, and a later match overwrites an earlier one.
void ReadAesField(const QByteArray& extra, ZipArchive::Entry& e)
{
    for (qsizetype x = 0; x + 4 <= extra.size(); x += 4 + U16(extra, x + 2)) {
        if (U16(extra, x) == AesExtraId && U16(extra, x + 2) >= AesExtraSize &&
            x + 4 + AesExtraSize <= extra.size() && extra.mid(x + 6, 2) == "AE") {
            e.aesVersion = U16(extra, x + 4);
            e.aesStrength = static_cast<unsigned char>(extra[x + 8]);
            e.method = U16(extra, x + 9);
        }
    }
}

} // namespace cvl::archive::zip
