#include "platform/archive/WinZipPassword.h"

#include "platform/os/LibCrypto.h"

#include <QScopeGuard>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>
#include <nettle/hmac.h>
#include <nettle/sha1.h>
#include <openssl/crypto.h>

namespace cvl::archive {

namespace {

constexpr int Iterations = 1000;

const unsigned char* Bytes(QByteArrayView v)
{
    return reinterpret_cast<const unsigned char*>(v.data());
}

} // namespace

// HMAC-SHA1 keyed with the password, from Nettle, and PBKDF2 over it with SHA-1 block calls:
// OpenSSL's EVP copies and allocates a digest context at each of the 2,000 HMAC steps of a key
// block, which costs about as much again as the SHA-1 work itself. After the first step of a
// key block, each message is the 20-byte result of the step before, so both of an HMAC step's
// SHA-1 computations are one block call each on a copy of the keyed state, with the padding
// written once.
struct WinZipPassword::State
{
    hmac_sha1_ctx keyed;
};

WinZipPassword::WinZipPassword(QByteArrayView password) : d(std::make_unique<State>())
{
    static const unsigned char none = 0;
    hmac_sha1_set_key(&d->keyed, std::size_t(password.size()),
                      password.isEmpty() ? &none : Bytes(password));
}

WinZipPassword::~WinZipPassword()
{
    CVL_LIBCRYPTO(OPENSSL_cleanse)(&d->keyed, sizeof d->keyed);
}

void WinZipPassword::Derive(QByteArrayView salt, unsigned char* out, std::size_t size) const
{
    constexpr int Words = SHA1_DIGEST_SIZE / 4;
    struct Work
    {
        hmac_sha1_ctx first;
        // A 20-byte message after the key's pad block: the message, 0x80, zeros, then its bit
        // length counted from the pad block's start, (64 + 20) * 8.
        std::array<quint8, SHA1_BLOCK_SIZE> inner{}, outer{};
        std::array<quint32, Words> state{}, sum{};
    } w;
    const auto cleanse = qScopeGuard([&w] {
        CVL_LIBCRYPTO(OPENSSL_cleanse)
        (&w, sizeof w);
    });
    for (auto* block : {&w.inner, &w.outer}) {
        (*block)[SHA1_DIGEST_SIZE] = 0x80;
        qToBigEndian(quint16((SHA1_BLOCK_SIZE + SHA1_DIGEST_SIZE) * 8),
                     block->data() + SHA1_BLOCK_SIZE - 2);
    }
    const auto put = [](const std::array<quint32, Words>& words, quint8* to) {
        for (int k = 0; k < Words; ++k)
            qToBigEndian(words[std::size_t(k)], to + 4 * k);
    };
    for (quint32 index = 1; size > 0; ++index) {
        w.first = d->keyed;
        quint8 count[4];
        qToBigEndian(index, count);
        hmac_sha1_update(&w.first, std::size_t(salt.size()), Bytes(salt));
        hmac_sha1_update(&w.first, sizeof count, count);
        hmac_sha1_digest(&w.first, SHA1_DIGEST_SIZE, w.inner.data());
        for (int k = 0; k < Words; ++k)
            w.sum[std::size_t(k)] = qFromBigEndian<quint32>(w.inner.data() + 4 * k);
        for (int i = 1; i < Iterations; ++i) {
            std::copy_n(d->keyed.inner.state, Words, w.state.begin());
            nettle_sha1_compress(w.state.data(), w.inner.data());
            put(w.state, w.outer.data());
            std::copy_n(d->keyed.outer.state, Words, w.state.begin());
            nettle_sha1_compress(w.state.data(), w.outer.data());
            put(w.state, w.inner.data());
            for (std::size_t k = 0; k < Words; ++k)
                w.sum[k] ^= w.state[k];
        }
        put(w.sum, w.outer.data()); // the key block
        const std::size_t n = std::min<std::size_t>(size, SHA1_DIGEST_SIZE);
        std::memcpy(out, w.outer.data(), n);
        out += n;
        size -= n;
    }
}

} // namespace cvl::archive
