#pragma once

// Thin wrappers over OpenSSL 3 (EVP only) for the session code. Failures of the library throw
// ProtocolError.

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

namespace cvl::rpc::crypto {

QByteArray Sha256(QByteArrayView data);
QByteArray HmacSha256(QByteArrayView key, QByteArrayView data);
QByteArray HkdfSha256(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info,
                      qsizetype length);
bool ConstantTimeEqual(QByteArrayView a, QByteArrayView b);
// Overwrites the bytes (when this is their only holder) and empties the array, so that no key
// lingers in freed memory.
void Wipe(QByteArray& bytes);

// An HMAC-SHA256 key set up once for many messages (cheaper than HmacSha256 per message).
class HmacKey
{
public:
    explicit HmacKey(QByteArrayView key);
    ~HmacKey();
    Q_DISABLE_COPY_MOVE(HmacKey)

    QByteArray Sign(QByteArrayView data);

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

// A fresh X25519 key pair.
class X25519KeyPair
{
public:
    X25519KeyPair();
    ~X25519KeyPair();
    Q_DISABLE_COPY_MOVE(X25519KeyPair)

    QByteArray PublicKey() const; // 32 bytes
    // The shared secret with the peer's 32-byte public key; throws ProtocolError for a key that
    // gives the all-zero secret (a small-order point).
    QByteArray Agree(QByteArrayView peerPublicKey) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

} // namespace cvl::rpc::crypto
