/*
 * Thin wrappers that run SHA-256, HMAC-SHA256, HKDF-SHA256 and X25519 through the OpenSSL EVP
 * interface, reached only via CVL_LIBCRYPTO, and turn any library failure into a ProtocolError.
 * The HMAC and HKDF algorithm objects are fetched once into function-local statics and shared by
 * every call. HmacKey and X25519KeyPair hide their OpenSSL handles behind a private struct held by
 * unique_ptr, so the header needs no OpenSSL types. Errors that come from the peer's key in Agree
 * get their own handshake messages instead of the generic library-failure text.
 */
#include "platform/rpc/CryptoPrimitives.h"

#include "platform/os/LibCrypto.h"
#include "platform/rpc/ProtocolError.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace cvl::rpc::crypto {

namespace {

// Every library failure leaves through here, so callers only ever see ProtocolError.
[[noreturn]] void Fail(const char* what)
{
    throw ProtocolError(
        QStringLiteral("Cryptographic library failure: %1").arg(QString::fromLatin1(what)));
}

// OpenSSL takes unsigned char pointers where Qt hands out char; these casts only change the
// pointer type.
const unsigned char* Bytes(QByteArrayView v)
{
    return reinterpret_cast<const unsigned char*>(v.data());
}

unsigned char* Bytes(QByteArray& v)
{
    return reinterpret_cast<unsigned char*>(v.data());
}

// Fetched once: fetching per call is the slow part of EVP_MAC and EVP_KDF.
EVP_MAC* HmacAlgorithm()
{
    // A failed fetch also stays in the static as null, so every later call throws again instead of
    // retrying the fetch.
    static const os::LibCryptoPtr<EVP_MAC> mac(
        CVL_LIBCRYPTO(EVP_MAC_fetch)(nullptr, "HMAC", nullptr));
    if (!mac)
        Fail("HMAC unavailable");
    return mac.get();
}

EVP_KDF* HkdfAlgorithm()
{
    static const os::LibCryptoPtr<EVP_KDF> kdf(
        CVL_LIBCRYPTO(EVP_KDF_fetch)(nullptr, "HKDF", nullptr));
    if (!kdf)
        Fail("HKDF unavailable");
    return kdf.get();
}

} // namespace

QByteArray Sha256(QByteArrayView data)
{
    // SHA-256 always gives 32 bytes; the check on size guards against the library reporting
    // anything else.
    QByteArray out(32, Qt::Uninitialized);
    unsigned int size = 0;
    if (CVL_LIBCRYPTO(EVP_Digest)(data.data(), static_cast<std::size_t>(data.size()), Bytes(out),
                                  &size, CVL_LIBCRYPTO(EVP_sha256)(), nullptr) != 1 ||
        size != 32)
        Fail("SHA-256");
    return out;
}

QByteArray HmacSha256(QByteArrayView key, QByteArrayView data)
{
    os::LibCryptoPtr<EVP_MAC_CTX> ctx(CVL_LIBCRYPTO(EVP_MAC_CTX_new)(HmacAlgorithm()));
    if (!ctx)
        Fail("HMAC context");
    // The parameter takes a non-const char pointer, hence a writable local array rather than a
    // string literal.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        CVL_LIBCRYPTO(OSSL_PARAM_construct_utf8_string)(OSSL_MAC_PARAM_DIGEST, digest, 0),
        CVL_LIBCRYPTO(OSSL_PARAM_construct_end)()};
    QByteArray out(32, Qt::Uninitialized);
    std::size_t size = 0;
    // OpenSSL refuses an empty HMAC key pointer; a one-byte buffer with length 0 is the same key.
    static const unsigned char none = 0;
    const unsigned char* k = key.isEmpty() ? &none : Bytes(key);
    if (CVL_LIBCRYPTO(EVP_MAC_init)(ctx.get(), k, static_cast<std::size_t>(key.size()), params) !=
            1 ||
        CVL_LIBCRYPTO(EVP_MAC_update)(ctx.get(), Bytes(data),
                                      static_cast<std::size_t>(data.size())) != 1 ||
        CVL_LIBCRYPTO(EVP_MAC_final)(ctx.get(), Bytes(out), &size, 32) != 1 || size != 32)
        Fail("HMAC-SHA256");
    return out;
}

QByteArray HkdfSha256(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info,
                      qsizetype length)
{
    os::LibCryptoPtr<EVP_KDF_CTX> ctx(CVL_LIBCRYPTO(EVP_KDF_CTX_new)(HkdfAlgorithm()));
    if (!ctx)
        Fail("HKDF context");
    char digest[] = "SHA256";
    // Five slots at most: digest, key, the optional salt, info and the terminator.
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = CVL_LIBCRYPTO(OSSL_PARAM_construct_utf8_string)(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = CVL_LIBCRYPTO(OSSL_PARAM_construct_octet_string)(
        OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), static_cast<std::size_t>(ikm.size()));
    // Leaving out an empty salt gives the same output as passing it: HKDF without a salt uses 32
    // zero bytes, and HMAC pads a short key with zeros, so an empty key and 32 zero bytes form the
    // same HMAC key.
    if (!salt.isEmpty())
        params[n++] = CVL_LIBCRYPTO(OSSL_PARAM_construct_octet_string)(
            OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
            static_cast<std::size_t>(salt.size()));
    params[n++] = CVL_LIBCRYPTO(OSSL_PARAM_construct_octet_string)(
        OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), static_cast<std::size_t>(info.size()));
    params[n] = CVL_LIBCRYPTO(OSSL_PARAM_construct_end)();
    // The length is passed straight to the library; there is no cap here on what HKDF-SHA256 can
    // produce.
    QByteArray out(length, Qt::Uninitialized);
    if (CVL_LIBCRYPTO(EVP_KDF_derive)(ctx.get(), Bytes(out), static_cast<std::size_t>(length),
                                      params) != 1)
        Fail("HKDF-SHA256");
    return out;
}

struct HmacKey::Context
{
    os::LibCryptoPtr<EVP_MAC_CTX> ctx;
};

// The key is installed once here; Sign only restarts the computation.
HmacKey::HmacKey(QByteArrayView key) : ctx_(std::make_unique<Context>())
{
    ctx_->ctx.reset(CVL_LIBCRYPTO(EVP_MAC_CTX_new)(HmacAlgorithm()));
    if (!ctx_->ctx)
        Fail("HMAC context");
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        CVL_LIBCRYPTO(OSSL_PARAM_construct_utf8_string)(OSSL_MAC_PARAM_DIGEST, digest, 0),
        CVL_LIBCRYPTO(OSSL_PARAM_construct_end)()};
    static const unsigned char none = 0;
    if (CVL_LIBCRYPTO(EVP_MAC_init)(ctx_->ctx.get(), key.isEmpty() ? &none : Bytes(key),
                                    static_cast<std::size_t>(key.size()), params) != 1)
        Fail("HMAC-SHA256 key");
}

HmacKey::~HmacKey() = default;

// Sign reuses the one context and changes it, so calls on a single HmacKey must not overlap.
QByteArray HmacKey::Sign(QByteArrayView data)
{
    QByteArray out(32, Qt::Uninitialized);
    std::size_t size = 0;
    // A null key restarts the computation with the key already set.
    if (CVL_LIBCRYPTO(EVP_MAC_init)(ctx_->ctx.get(), nullptr, 0, nullptr) != 1 ||
        CVL_LIBCRYPTO(EVP_MAC_update)(ctx_->ctx.get(), Bytes(data),
                                      static_cast<std::size_t>(data.size())) != 1 ||
        CVL_LIBCRYPTO(EVP_MAC_final)(ctx_->ctx.get(), Bytes(out), &size, 32) != 1 || size != 32)
        Fail("HMAC-SHA256");
    return out;
}

// Only the byte comparison is constant-time; a length mismatch returns false at once. Two empty
// views compare equal, since CRYPTO_memcmp over 0 bytes returns 0.
bool ConstantTimeEqual(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && CVL_LIBCRYPTO(CRYPTO_memcmp)(
                                       a.data(), b.data(), static_cast<std::size_t>(a.size())) == 0;
}

void Wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        CVL_LIBCRYPTO(OPENSSL_cleanse)(bytes.data(), static_cast<std::size_t>(bytes.size()));
    // clear() runs even for an empty array, so the result is always empty.
    bytes.clear();
}

struct X25519KeyPair::Key
{
    os::LibCryptoPtr<EVP_PKEY> pkey;
};

X25519KeyPair::X25519KeyPair() : key_(std::make_unique<Key>())
{
    os::LibCryptoPtr<EVP_PKEY_CTX> ctx(
        CVL_LIBCRYPTO(EVP_PKEY_CTX_new_from_name)(nullptr, "X25519", nullptr));
    EVP_PKEY* pkey = nullptr;
    // On success keygen allocates the key and hands it over; the reset below gives its ownership
    // to key_.
    if (!ctx || CVL_LIBCRYPTO(EVP_PKEY_keygen_init)(ctx.get()) != 1 ||
        CVL_LIBCRYPTO(EVP_PKEY_keygen)(ctx.get(), &pkey) != 1)
        Fail("X25519 key generation");
    key_->pkey.reset(pkey);
}

X25519KeyPair::~X25519KeyPair() = default;

QByteArray X25519KeyPair::PublicKey() const
{
    QByteArray out(32, Qt::Uninitialized);
    // On input, size is the buffer's capacity; on output, the number of bytes written.
    std::size_t size = 32;
    if (CVL_LIBCRYPTO(EVP_PKEY_get_raw_public_key)(key_->pkey.get(), Bytes(out), &size) != 1 ||
        size != 32)
        Fail("X25519 public key");
    return out;
}

QByteArray X25519KeyPair::Agree(QByteArrayView peerPublicKey) const
{
    // The length is checked first, so the raw-key call can always read exactly 32 bytes.
    if (peerPublicKey.size() != 32)
        throw ProtocolError("Handshake: the peer's public key is not 32 bytes");
    os::LibCryptoPtr<EVP_PKEY> peer(CVL_LIBCRYPTO(EVP_PKEY_new_raw_public_key_ex)(
        nullptr, "X25519", nullptr, Bytes(peerPublicKey), 32));
    // Problems with the peer's key are reported as handshake errors, not through Fail, since they
    // come from the other end.
    if (!peer)
        throw ProtocolError("Handshake: the peer's public key is not usable");
    os::LibCryptoPtr<EVP_PKEY_CTX> ctx(
        CVL_LIBCRYPTO(EVP_PKEY_CTX_new_from_pkey)(nullptr, key_->pkey.get(), nullptr));
    QByteArray secret(32, Qt::Uninitialized);
    std::size_t size = 32;
    // OpenSSL already refuses a small-order point (all-zero result); the check below keeps that
    // promise whatever the library does.
    if (!ctx || CVL_LIBCRYPTO(EVP_PKEY_derive_init)(ctx.get()) != 1 ||
        CVL_LIBCRYPTO(EVP_PKEY_derive_set_peer)(ctx.get(), peer.get()) != 1 ||
        CVL_LIBCRYPTO(EVP_PKEY_derive)(ctx.get(), Bytes(secret), &size) != 1 || size != 32)
        throw ProtocolError("Handshake: key agreement with the peer's public key failed");
    if (ConstantTimeEqual(secret, QByteArray(32, '\0')))
        throw ProtocolError("Handshake: the peer's public key is of small order");
    return secret;
}

} // namespace cvl::rpc::crypto
