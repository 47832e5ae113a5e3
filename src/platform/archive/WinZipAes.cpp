/*
 * Implements WinZip AES encryption for zip entries. A password and salt are turned by
 * WinZipPassword::Derive into an AES key, an HMAC-SHA1 key and a password verifier. Data is
 * enciphered by AES in counter mode, built here from ECB with a little-endian counter, and the
 * enciphered bytes are fed to HMAC-SHA1. Decrypt and Encrypt may be called repeatedly over a
 * stream in order. Code, or Authentic which calls it, finishes the MAC after the last data.
 */
#include "platform/archive/WinZipAes.h"

#include "platform/archive/ArchiveError.h"
#include "platform/archive/WinZipPassword.h"
#include "platform/os/LibCrypto.h"

#include <QScopeGuard>
#include <algorithm>
#include <array>
#include <cstring>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace cvl::archive {

namespace {

[[noreturn]] void Fail(const char* what)
{
    throw ArchiveError(std::string("Cryptographic library failure: ") + what);
}

// At most 256 blocks, 4096 bytes, of key stream are produced by one cipher call.
constexpr std::size_t MaxBlocks = 256;

const unsigned char* Bytes(QByteArrayView v)
{
    return reinterpret_cast<const unsigned char*>(v.data());
}

} // namespace

struct WinZipAes::State
{
    os::LibCryptoPtr<EVP_CIPHER_CTX> cipher;
    os::LibCryptoPtr<EVP_MAC> macAlgorithm;
    os::LibCryptoPtr<EVP_MAC_CTX> mac;
    QByteArray header; // salt and password verifier
    std::array<unsigned char, 16> counter{};
    std::array<unsigned char, 16 * MaxBlocks> keyStream{};
    // Starting at the end marks the key stream empty, so the first ApplyKeyStream produces a
    // batch.
    std::size_t used = keyStream.size(); // key stream is keyStream[used..]

    ~State()
    {
        // Both exist only once the cipher does, and libcrypto has been loaded for it.
        if (cipher) {
            CVL_LIBCRYPTO(OPENSSL_cleanse)(keyStream.data(), keyStream.size());
            CVL_LIBCRYPTO(OPENSSL_cleanse)(counter.data(), counter.size());
        }
    }
};

// Strength 1, 2 or 3 gives 8, 12 or 16 bytes of salt; anything else gives 0, which DeriveKeys
// rejects.
int WinZipAes::SaltSize(int strength)
{
    return strength >= 1 && strength <= 3 ? 4 + 4 * strength : 0;
}

// Reading constructor: derives the keys from the stored salt, then throws "Wrong password" if the
// stored verifier differs.
WinZipAes::WinZipAes(const WinZipPassword& password, int strength, QByteArrayView salt,
                     QByteArrayView verifier)
    : d(std::make_unique<State>())
{
    if (verifier.size() != VerifierSize)
        throw ArchiveError("Unsupported encryption strength");
    DeriveKeys(password, strength, salt);
    CheckVerifier(salt, verifier);
}

WinZipAes::WinZipAes(QByteArrayView password, int strength, QByteArrayView salt,
                     QByteArrayView verifier)
    : WinZipAes(WinZipPassword(password), strength, salt, verifier)
{
}

void WinZipAes::CheckVerifier(QByteArrayView salt, QByteArrayView verifier) const
{
    // The header holds the salt followed by the verifier, so the derived verifier starts at
    // salt.size(); CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (CVL_LIBCRYPTO(CRYPTO_memcmp)(d->header.constData() + salt.size(), verifier.data(),
                                     VerifierSize) != 0)
        throw ArchiveError("Wrong password");
}

// Writing constructor: a fresh random salt per entry, taken back by callers through Header.
WinZipAes::WinZipAes(QByteArrayView password, int strength) : d(std::make_unique<State>())
{
    QByteArray salt(SaltSize(strength), Qt::Uninitialized);
    if (CVL_LIBCRYPTO(RAND_bytes)(reinterpret_cast<unsigned char*>(salt.data()),
                                  static_cast<int>(salt.size())) != 1)
        Fail("random salt");
    DeriveKeys(WinZipPassword(password), strength, salt);
}

WinZipAes::~WinZipAes() = default;

void WinZipAes::DeriveKeys(const WinZipPassword& password, int strength, QByteArrayView salt)
{
    // Strength 1, 2 or 3 gives 16, 24 or 32 bytes, matching AES-128, AES-192 or AES-256 below.
    const int keySize = 8 + 8 * strength;
    if (SaltSize(strength) == 0 || salt.size() != SaltSize(strength))
        throw ArchiveError("Unsupported encryption strength");
    // Encryption key, authentication key, password verifier.
    QByteArray keys(2 * keySize + VerifierSize, Qt::Uninitialized);
    // Wipes the derived keys on every way out of this method, a throw included, since the contexts
    // keep their own copies.
    const auto cleanse = qScopeGuard([&keys] {
        CVL_LIBCRYPTO(OPENSSL_cleanse)(keys.data(), static_cast<std::size_t>(keys.size()));
    });
    password.Derive(salt, reinterpret_cast<unsigned char*>(keys.data()),
                    static_cast<std::size_t>(keys.size()));
    d->header = salt.toByteArray() + keys.right(VerifierSize);

    // ECB without padding serves only to encipher counter blocks into key stream; it never touches
    // the data itself.
    const EVP_CIPHER* ecb = strength == 1   ? CVL_LIBCRYPTO(EVP_aes_128_ecb)()
                            : strength == 2 ? CVL_LIBCRYPTO(EVP_aes_192_ecb)()
                                            : CVL_LIBCRYPTO(EVP_aes_256_ecb)();
    d->cipher.reset(CVL_LIBCRYPTO(EVP_CIPHER_CTX_new)());
    if (!d->cipher ||
        CVL_LIBCRYPTO(EVP_EncryptInit_ex)(d->cipher.get(), ecb, nullptr, Bytes(keys), nullptr) !=
            1 ||
        CVL_LIBCRYPTO(EVP_CIPHER_CTX_set_padding)(d->cipher.get(), 0) != 1)
        Fail("AES");

    d->macAlgorithm.reset(CVL_LIBCRYPTO(EVP_MAC_fetch)(nullptr, "HMAC", nullptr));
    if (!d->macAlgorithm)
        Fail("HMAC unavailable");
    d->mac.reset(CVL_LIBCRYPTO(EVP_MAC_CTX_new)(d->macAlgorithm.get()));
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {
        CVL_LIBCRYPTO(OSSL_PARAM_construct_utf8_string)(OSSL_MAC_PARAM_DIGEST, digest, 0),
        CVL_LIBCRYPTO(OSSL_PARAM_construct_end)()};
    // The HMAC key is the second keySize bytes of the derived block, after the AES key.
    if (!d->mac || CVL_LIBCRYPTO(EVP_MAC_init)(d->mac.get(), Bytes(keys) + keySize,
                                               static_cast<std::size_t>(keySize), params) != 1)
        Fail("HMAC-SHA1");
}

QByteArray WinZipAes::Header() const
{
    return d->header;
}

void WinZipAes::Decrypt(char* data, std::size_t size)
{
    // The MAC covers the enciphered bytes, so it must see them before they are deciphered in
    // place.
    Authenticate(data, size);
    ApplyKeyStream(data, size);
}

void WinZipAes::Encrypt(char* data, std::size_t size)
{
    // Here the bytes are enciphered first, so the MAC again sees ciphertext.
    ApplyKeyStream(data, size);
    Authenticate(data, size);
}

void WinZipAes::Authenticate(const char* data, std::size_t size)
{
    if (CVL_LIBCRYPTO(EVP_MAC_update)(d->mac.get(), reinterpret_cast<const unsigned char*>(data),
                                      size) != 1)
        Fail("HMAC-SHA1");
}

void WinZipAes::ApplyKeyStream(char* data, std::size_t size)
{
    std::size_t i = 0;
    while (i < size) {
        if (d->used == d->keyStream.size()) {
            // Key stream for many blocks at once: one cipher call per block would dominate.
            const std::size_t blocks = std::min<std::size_t>((size - i + 15) / 16, MaxBlocks);
            for (std::size_t b = 0; b < blocks; ++b) {
                // The counter is little-endian, unlike OpenSSL's own counter mode.
                for (auto& c : d->counter)
                    if (++c != 0)
                        break;
                std::memcpy(d->keyStream.data() + 16 * b, d->counter.data(), 16);
            }
            int out = 0;
            const int length = static_cast<int>(16 * blocks);
            if (CVL_LIBCRYPTO(EVP_EncryptUpdate)(d->cipher.get(), d->keyStream.data(), &out,
                                                 d->keyStream.data(), length) != 1 ||
                out != length)
                Fail("AES");
            // For example, 7 blocks make length 112 and used 3984, and the batch is moved to
            // keyStream[3984..]; key stream left over from a partial block serves the next call.
            d->used = d->keyStream.size() - static_cast<std::size_t>(length);
            if (d->used != 0) // a short batch: move it to the end so `used` marks its start
                std::memmove(d->keyStream.data() + d->used, d->keyStream.data(),
                             static_cast<std::size_t>(length));
        }
        const std::size_t n = std::min(size - i, d->keyStream.size() - d->used);
        for (std::size_t k = 0; k < n; ++k)
            data[i + k] = static_cast<char>(static_cast<unsigned char>(data[i + k]) ^
                                            d->keyStream[d->used + k]);
        d->used += n;
        i += n;
    }
}

QByteArray WinZipAes::Code()
{
    unsigned char full[20];
    std::size_t size = 0;
    // SHA-1 gives 20 bytes; only the first CodeSize are kept as the authentication code.
    if (CVL_LIBCRYPTO(EVP_MAC_final)(d->mac.get(), full, &size, sizeof full) != 1 || size != 20)
        Fail("HMAC-SHA1");
    return QByteArray(reinterpret_cast<const char*>(full), CodeSize);
}

bool WinZipAes::Authentic(QByteArrayView code)
{
    const QByteArray expected = Code();
    // Code runs before the size check, so the MAC is finished even when the given code has the
    // wrong length.
    return code.size() == CodeSize &&
           CVL_LIBCRYPTO(CRYPTO_memcmp)(expected.constData(), code.data(), CodeSize) == 0;
}

} // namespace cvl::archive
