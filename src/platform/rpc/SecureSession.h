#pragma once

// A sealed message (all integers big-endian):
//
//    0  "CVS"           magic
//    3  u8  version     1
//    4  u8  flags       bit 0: body compressed (zlib, level 1); bit 1: body enciphered (ISAAC);
//                       other bits must be zero
//    5  16 bytes        session id
//   21  u64 sequence    0, 1, 2, ... separately in each direction
//   29  u32 length      of the body
//   33  body            plain text -> deflate (if bit 0) -> ISAAC (if bit 1)
//   33+length  32 bytes HMAC-SHA256 with the direction's tag key over bytes 0 .. 33+length
//
// Each direction has one ISAAC stream for the whole session, seeded with the direction's 32-byte
// cipher key; the bodies of enciphered messages take their key stream from it one after the
// other, so no key stream is used twice. Both ends stay in step because a message is opened only
// as the exact next one, and a refused message leaves the receiver's stream untouched.
// Open checks, in this order: size and layout, version, session id, tag (constant time), sequence
// (exactly the next one: a replayed, skipped or re-ordered message is refused), flags against the
// options (nothing unenciphered is accepted while encryption is forced), then deciphers and
// inflates with a cap. Any failure throws ProtocolError and leaves the expected sequence as it
// was; nothing is returned that did not pass the tag.
//
// The tag and the sequence stay even when compression and encryption are switched off (the bare
// mode that only the benchmark uses), so integrity framing is always there.

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <memory>

namespace cvl::rpc {

inline constexpr qsizetype SessionIdBytes = 16;
inline constexpr qsizetype SealOverheadBytes = 33 + 32;
// Largest plain text Seal takes and Open gives back.
inline constexpr qsizetype MaxPlainBytes = 16 * 1024 * 1024;
// Largest sealed message Open looks at (deflate can grow incompressible data a little).
inline constexpr qsizetype MaxSealedBytes = MaxPlainBytes + MaxPlainBytes / 256 + 1024;

struct SessionOptions
{
    bool compress = true;        // zlib level 1 (the pack's cFast)
    bool encrypt = true;         // ISAAC
    bool forceEncryption = true; // refuse every message that is not enciphered
    // Cap on the plain text of one message, both ways (at most MaxPlainBytes).
    qsizetype maxPlainBytes = MaxPlainBytes;
};

// One established session, made by ClientHandshake or ServerHandshake. Move-only: a copy would
// reuse sequence numbers and key stream. After any refused message the two ends are out of step
// for good (the sender has moved on): drop the session and set up a new one.
class SecureSession
{
public:
    SecureSession(SecureSession&& other) noexcept;
    SecureSession& operator=(SecureSession&& other) noexcept;
    Q_DISABLE_COPY(SecureSession)
    ~SecureSession();

    bool IsClient() const { return client_; }
    // 16 bytes shared by both ends, not secret: lets a server find the session of a message.
    const QByteArray& Id() const { return id_; }
    const SessionOptions& Options() const { return options_; }

    // Protects the next outgoing message. Throws ProtocolError when the text is over the
    // options' maxPlainBytes, or when the session was moved from.
    QByteArray Seal(QByteArrayView plain);
    // Checks and opens the next incoming message; throws ProtocolError (see above).
    QByteArray Open(QByteArrayView sealed);

    std::uint64_t SentCount() const { return sendSeq_; }
    std::uint64_t ReceivedCount() const { return receiveSeq_; }

    // The session id of something that looks like a sealed message (unchecked), else empty.
    static QByteArray PeekSessionId(QByteArrayView sealed);

private:
    friend class ClientHandshake;
    friend class ServerHandshake;
    SecureSession(bool client, SessionOptions options, QByteArray id, QByteArrayView sendCipherKey,
                  QByteArrayView sendTagKey, QByteArrayView receiveCipherKey,
                  QByteArrayView receiveTagKey);

    struct Keys; // both ISAAC streams and both tag keys; none once moved from
    bool client_ = false;
    SessionOptions options_;
    QByteArray id_;
    std::unique_ptr<Keys> keys_;
    std::uint64_t sendSeq_ = 0;
    std::uint64_t receiveSeq_ = 0;
};

} // namespace cvl::rpc
