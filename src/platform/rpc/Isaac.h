#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <cstdint>

namespace cvl::rpc {

// ISAAC, Bob Jenkins' stream generator (32-bit version, RANDSIZ 256), as in his reference
// rand.c: the seed fills randrsl and randinit(TRUE) runs; then every isaac() call yields 256
// words, delivered here in index order (randrsl[0], randrsl[1], ...). The batch that randinit
// itself makes is skipped, so the zero seed gives exactly the published randvect listing.
class Isaac
{
public:
    static constexpr int Size = 256;

    // All-zero seed.
    Isaac();
    // The first up to 1,024 bytes of `seed`, read as little-endian 32-bit words, fill the seed
    // words in order; the rest stay zero.
    explicit Isaac(QByteArrayView seed);
    Isaac(const Isaac&) = default;
    Isaac& operator=(const Isaac&) = default;
    ~Isaac();

    std::uint32_t Next();
    // XORs the key stream into the bytes, each word giving 4 bytes, least significant first.
    void Apply(char* data, qsizetype size);
    void Apply(QByteArray& data) { Apply(data.data(), data.size()); }

private:
    void Init();
    void Generate();

    std::array<std::uint32_t, Size> rsl_{};
    std::array<std::uint32_t, Size> mem_{};
    std::uint32_t a_ = 0, b_ = 0, c_ = 0;
    int next_ = Size;        // next word of rsl_ to hand out
    std::uint32_t word_ = 0; // word being spent by Apply
    int wordBytesLeft_ = 0;
};

} // namespace cvl::rpc
