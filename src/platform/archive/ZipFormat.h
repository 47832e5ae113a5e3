#pragma once

#include "platform/archive/ZipArchive.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <utility>

// The records of the ZIP format that this pack reads and writes, and their fields.
namespace cvl::archive::zip {

constexpr quint32 LocalSignature = 0x04034b50;
constexpr quint32 CentralSignature = 0x02014b50;
constexpr quint32 EndSignature = 0x06054b50;
constexpr int LocalHeaderSize = 30;
constexpr int CentralHeaderSize = 46;
constexpr int EndSize = 22;
constexpr quint16 MethodStored = 0;
constexpr quint16 MethodDeflate = 8;
constexpr quint16 MethodBzip2 = 12;
constexpr quint16 MethodAes = 99;
constexpr quint16 FlagEncrypted = 0x0001;
constexpr quint16 FlagUtf8 = 0x0800;
constexpr quint16 AesExtraId = 0x9901;
constexpr int AesExtraSize = 7;
constexpr quint16 HostUnix = 3;
constexpr quint16 MadeByUnix = HostUnix << 8 | 63;
constexpr quint32 UnixTypeMask = 0170000;
constexpr quint32 UnixSymbolicLink = 0120000;
constexpr quint32 MaxSize = 0xfffffffe; // 0xffffffff would announce ZIP64 fields
constexpr qint64 Chunk = 64 * 1024;

// Little-endian fields read from `b` at `at`, and written.
quint16 U16(const QByteArray& b, qsizetype at);
quint32 U32(const QByteArray& b, qsizetype at);
QByteArray Le16(quint16 v);
QByteArray Le32(quint32 v);

// DOS time and date fields: read (invalid when they make no date), and written from local
// time, clamped to the years 1980 to 2107.
QDateTime DosTime(quint16 time, quint16 date);
std::pair<quint16, quint16> ToDosTime(const QDateTime& when);

// Why a stored name must not be written: absolute, drive-qualified, climbing out, or empty.
bool UnsafeName(const QString& name);

// Header fields that the local and the central header of an entry share, from "version needed"
// to the extra field's length.
QByteArray CommonHeader(const ZipArchive::Entry& e, const QByteArray& name,
                        const QByteArray& extra);
// The entry's name as stored: UTF-8 when flagged so, else Latin-1.
QByteArray StoredName(const ZipArchive::Entry& e);
// The WinZip-AES extra field of an encrypted entry; empty for any other.
QByteArray ExtraField(const ZipArchive::Entry& e);
// Takes the AES version, strength and real method of `e` from its extra field `extra`.
void ReadAesField(const QByteArray& extra, ZipArchive::Entry& e);

} // namespace cvl::archive::zip
