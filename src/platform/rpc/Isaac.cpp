/*
 * Generates batches of 32-bit words from a state seeded with bytes, and XORs them over data as a
 * byte stream. Init scrambles the seed words into mem_ and makes one batch that is never handed
 * out. Next returns rsl_ words in order and makes a new batch when they run out. Apply takes each
 * word low byte first. Equal seeds and equal call sequences give equal bytes, so applying the
 * stream twice restores the data.
 */
#include "platform/rpc/Isaac.h"

#include "platform/os/LibCrypto.h"

#include <algorithm>
#include <openssl/crypto.h>

namespace cvl::rpc {

namespace {

void Mix(std::uint32_t (&s)[8])
{
    auto& [a, b, c, d, e, f, g, h] = s;
    a ^= b << 11;
    d += a;
    b += c;
    b ^= c >> 2;
    e += b;
    c += d;
    c ^= d << 8;
    f += c;
    d += e;
    d ^= e >> 16;
    g += d;
    e += f;
    e ^= f << 10;
    h += e;
    f += g;
    f ^= g >> 4;
    a += f;
    g += h;
    g ^= h << 8;
    b += g;
    h += a;
    h ^= a >> 9;
    c += h;
    a += b;
}

} // namespace

Isaac::Isaac()
{
    Init();
}

Isaac::Isaac(QByteArrayView seed)
{
    // Seed bytes beyond the state's size are ignored; bytes 01 02 03 04 make word 0x04030201.
    const qsizetype n = std::min<qsizetype>(seed.size(), Size * 4);
    for (qsizetype i = 0; i < n; ++i)
        rsl_[static_cast<std::size_t>(i / 4)] |=
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(seed[i])) << (8 * (i % 4));
    Init();
}

Isaac::~Isaac()
{
    // Key material: cleared in a way the optimiser cannot drop.
    CVL_LIBCRYPTO(OPENSSL_cleanse)(rsl_.data(), sizeof rsl_);
    CVL_LIBCRYPTO(OPENSSL_cleanse)(mem_.data(), sizeof mem_);
}

void Isaac::Init()
{
    a_ = b_ = c_ = 0;
    std::uint32_t s[8];
    std::fill(std::begin(s), std::end(s), 0x9e3779b9u);
    for (int i = 0; i < 4; ++i)
        Mix(s);
    // Two passes: the seed words, then the memory the first pass made.
    for (int pass = 0; pass < 2; ++pass) {
        const auto& from = pass == 0 ? rsl_ : mem_;
        for (std::size_t i = 0; i < Size; i += 8) {
            for (std::size_t j = 0; j < 8; ++j)
                s[j] += from[i + j];
            Mix(s);
            for (std::size_t j = 0; j < 8; ++j)
                mem_[i + j] = s[j];
        }
    }
    // The reference fills one batch inside randinit; its test listing starts with the next one.
    Generate();
    // next_ at Size makes the first Next generate a fresh batch.
    next_ = Size;
    wordBytesLeft_ = 0;
}

void Isaac::Generate()
{
    std::uint32_t a = a_;
    // c_ counts batches, so each batch starts from a different b.
    std::uint32_t b = b_ + (++c_);
    auto& m = mem_;
    constexpr std::size_t half = Size / 2;
    // One step of the reference's rngstep; `mixed` is a after its shift for this step.
    auto step = [&](std::size_t i, std::uint32_t mixed) {
        const std::uint32_t x = m[i];
        a = mixed + m[(i + half) % Size];
        const std::uint32_t y = m[(x >> 2) % Size] + a + b;
        m[i] = y;
        b = m[(y >> 10) % Size] + x;
        rsl_[i] = b;
    };
    for (std::size_t i = 0; i < Size; i += 4) {
        step(i, a ^ (a << 13));
        step(i + 1, a ^ (a >> 6));
        step(i + 2, a ^ (a << 2));
        step(i + 3, a ^ (a >> 16));
    }
    a_ = a;
    b_ = b;
}

std::uint32_t Isaac::Next()
{
    if (next_ >= Size) {
        Generate();
        next_ = 0;
    }
    return rsl_[static_cast<std::size_t>(next_++)];
}

void Isaac::Apply(char* data, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        // The unused bytes of a word carry over between calls: Apply on 3 bytes and then 1 byte
        // uses the same word as Apply on all 4 at once.
        if (wordBytesLeft_ == 0) {
            word_ = Next();
            wordBytesLeft_ = 4;
        }
        data[i] = static_cast<char>(static_cast<std::uint8_t>(data[i]) ^
                                    static_cast<std::uint8_t>(word_));
        // Word 0x11223344 masks the bytes with 0x44, 0x33, 0x22, then 0x11.
        word_ >>= 8;
        --wordBytesLeft_;
    }
}

} // namespace cvl::rpc
