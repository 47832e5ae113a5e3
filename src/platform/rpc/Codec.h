#pragma once

// Binary form of a Value, version 1. Big-endian throughout.
//
//   message  = version:u8 (=1) value            nothing may follow the value
//   value    = tag:u8 payload                   tag = ValueType number
//   Null       -
//   Boolean    u8 0 or 1
//   Integer    i64 (two's complement)
//   Float      f64 (IEEE 754 bits)
//   DateTime   f64 (Delphi TDateTime day count)
//   Text       u32 byte length, UTF-8 (must be valid)
//   Bytes      u32 length, bytes
//   Record     u32 field count, then per field: u32 name length, UTF-8 name (non-empty, unique
//              without regard to case), value
//   Array      u32 count, values
//   Exception  as Text
//
// Limits (both ways): the message at most MaxMessageBytes, records and arrays nested at most
// MaxDepth deep, a field name at most MaxNameBytes, at most MaxValues values in one message.

#include "platform/rpc/Value.h"

#include <QByteArray>
#include <QByteArrayView>

namespace cvl::rpc {

inline constexpr std::uint8_t CodecVersion = 1;
inline constexpr qsizetype MaxMessageBytes = 16 * 1024 * 1024;
inline constexpr int MaxDepth = 32;
inline constexpr qsizetype MaxNameBytes = 1024;
inline constexpr qsizetype MaxValues = 100'000;

// Throws ProtocolError when the value breaks a limit.
QByteArray Encode(const Value& value);
// Throws ProtocolError for anything but exactly one well-formed message within the limits.
Value Decode(QByteArrayView data);

} // namespace cvl::rpc
