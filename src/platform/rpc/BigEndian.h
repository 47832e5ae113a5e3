#pragma once

// Big-endian integers in the pack's binary layouts.

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

namespace cvl::rpc {

inline void PutBigEndian(QByteArray& out, std::uint64_t value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.append(static_cast<char>(static_cast<std::uint8_t>(value >> shift)));
}

// The caller has checked that `bytes` bytes are there from `at` on.
inline std::uint64_t GetBigEndian(QByteArrayView in, qsizetype at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(in[at + i]);
    return value;
}

} // namespace cvl::rpc
