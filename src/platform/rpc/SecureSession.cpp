/*
 * Turns plain text into sealed messages and back for one established session. Seal deflates the
 * text, enciphers it with the send ISAAC stream, frames it and signs it. Open checks the frame,
 * the tag and the sequence before it deciphers and inflates. The Keys struct holds both
 * directions' streams and tag keys behind one pointer, so a moved-from session has none and both
 * calls refuse it. Each sequence counter advances only after a message is fully built or fully
 * accepted, which keeps the two ends' streams in step.
 */
#include "platform/rpc/SecureSession.h"

#include "platform/rpc/BigEndian.h"
#include "platform/rpc/CryptoPrimitives.h"
#include "platform/rpc/Isaac.h"
#include "platform/rpc/ProtocolError.h"

#include <algorithm>
#include <optional>
#include <zlib.h>

namespace cvl::rpc {

namespace {

constexpr char Magic[3] = {'C', 'V', 'S'};
constexpr std::uint8_t SealVersion = 1;
constexpr std::uint8_t FlagCompressed = 0x01;
constexpr std::uint8_t FlagEnciphered = 0x02;
// 3 magic bytes + version + flags + 16-byte id + 8-byte sequence + 4-byte length = 33.
constexpr qsizetype HeaderBytes = 33;
constexpr qsizetype TagBytes = 32;

QByteArray Deflate(QByteArrayView plain)
{
    // Window and hash table no larger than the text needs: zlib clears them on every start, and
    // for the usual message of a few hundred bytes the default sizes would cost more than all the
    // rest of sealing. Any zlib inflater reads the result (the header names the window).
    int windowBits = 9;
    // Picks the smallest window from 2^9 to 2^15 bytes that covers the text. For 300 bytes, 2^9 =
    // 512 already covers it, so windowBits stays 9 and memLevel is 1. For 20,000 bytes the loop
    // stops at 15 (32,768) and memLevel is 7.
    while (windowBits < 15 && (qsizetype{1} << windowBits) < plain.size())
        ++windowBits;
    const int memLevel = std::clamp(windowBits - 8, 1, 8);
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, windowBits, memLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ProtocolError("Compression failed to start");
    // deflateBound gives the most the whole text can grow to, so one deflate call with Z_FINISH
    // has room to end the stream; any result other than Z_STREAM_END is treated as a failure.
    QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(plain.size()))),
                   Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // total_out is read before deflateEnd releases the stream.
    const auto written = static_cast<qsizetype>(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw ProtocolError("Compression failed");
    out.truncate(written);
    return out;
}

// Inflates one whole zlib stream that must fill `packed` exactly and give at most `limit` bytes.
QByteArray Inflate(QByteArrayView packed, qsizetype limit)
{
    // Output comes in 16 KiB pieces that are appended only after the cap check, so a small body
    // that expands hugely is refused before more than limit bytes are held.
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw ProtocolError("Decompression failed to start");
    // Every failure after inflateInit goes through this lambda, so zlib's state is released before
    // the throw.
    const auto fail = [&z](const QString& message) {
        inflateEnd(&z);
        throw ProtocolError(message);
    };
    QByteArray out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    char chunk[16384];
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        const uInt inBefore = z.avail_in;
        // Z_FINISH: a stream that ends within this call needs no sliding window (saves 32 KiB).
        const int rc = inflate(&z, Z_FINISH);
        const auto got = static_cast<qsizetype>(sizeof chunk - z.avail_out);
        // Z_BUF_ERROR only means that this call made no progress; the check below tells it apart
        // from a real truncation.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            fail(QStringLiteral("Sealed message: the compressed body is corrupt"));
        // Written as limit minus what is already held, so the sum out.size() + got is never
        // formed.
        if (got > limit - out.size())
            fail(QStringLiteral("Sealed message: the body inflates to more than %1 bytes")
                     .arg(limit));
        out.append(chunk, got);
        if (rc == Z_STREAM_END)
            break;
        // No output made and no input taken while the stream has not ended means the input ran out
        // before the stream's end.
        if (got == 0 && z.avail_in == inBefore)
            fail(QStringLiteral("Sealed message: the compressed body is truncated"));
    }
    // Leftover input after the stream's end is refused, so a body holds exactly one zlib stream.
    const bool trailing = z.avail_in != 0;
    inflateEnd(&z);
    if (trailing)
        throw ProtocolError("Sealed message: bytes after the compressed body");
    return out;
}

} // namespace

struct SecureSession::Keys
{
    Isaac sendStream;
    crypto::HmacKey sendTag;
    Isaac receiveStream;
    crypto::HmacKey receiveTag;
};

// Each cipher key seeds its own ISAAC stream and each tag key its own HMAC key; the friend
// handshake classes decide which keys are for sending and which for receiving.
SecureSession::SecureSession(bool client, SessionOptions options, QByteArray id,
                             QByteArrayView sendCipherKey, QByteArrayView sendTagKey,
                             QByteArrayView receiveCipherKey, QByteArrayView receiveTagKey)
    : client_(client), options_(options), id_(std::move(id)),
      keys_(new Keys{Isaac(sendCipherKey), crypto::HmacKey(sendTagKey), Isaac(receiveCipherKey),
                     crypto::HmacKey(receiveTagKey)})
{
}

SecureSession::SecureSession(SecureSession&& other) noexcept = default;
SecureSession& SecureSession::operator=(SecureSession&& other) noexcept = default;
SecureSession::~SecureSession() = default;

QByteArray SecureSession::Seal(QByteArrayView plain)
{
    if (!keys_)
        throw ProtocolError("The session is closed");
    if (plain.size() > options_.maxPlainBytes)
        throw ProtocolError(QStringLiteral("Message of %1 bytes is over the limit of %2")
                                .arg(plain.size())
                                .arg(options_.maxPlainBytes));
    std::uint8_t flags = 0;
    QByteArray body;
    if (options_.compress) {
        body = Deflate(plain);
        flags |= FlagCompressed;
    } else {
        body = plain.toByteArray();
    }
    // Enciphering runs after compression, so the send stream advances by the deflated body's
    // length in bytes.
    if (options_.encrypt) {
        keys_->sendStream.Apply(body);
        flags |= FlagEnciphered;
    }
    QByteArray out;
    out.reserve(HeaderBytes + body.size() + TagBytes);
    out.append(Magic, 3);
    out.append(static_cast<char>(SealVersion));
    out.append(static_cast<char>(flags));
    out.append(id_);
    // The sequence is written as 8 bytes and the length as 4. sendSeq_ grows only after the tag is
    // appended, so a throw from Deflate leaves the count unchanged.
    PutBigEndian(out, sendSeq_, 8);
    PutBigEndian(out, static_cast<std::uint64_t>(body.size()), 4);
    out.append(body);
    // The tag covers the header and the body and forms the last 32 bytes.
    out.append(keys_->sendTag.Sign(out));
    ++sendSeq_;
    return out;
}

QByteArray SecureSession::Open(QByteArrayView sealed)
{
    if (!keys_)
        throw ProtocolError("The session is closed");
    // Checked before anything else is read. For the default 16 MiB cap, the body may reach 16 MiB
    // + 64 KiB + 1024 bytes, which leaves deflate room to grow incompressible text.
    if (sealed.size() - SealOverheadBytes >
        options_.maxPlainBytes + options_.maxPlainBytes / 256 + 1024)
        throw ProtocolError(
            QStringLiteral("Sealed message of %1 bytes is over the limit").arg(sealed.size()));
    if (sealed.size() < HeaderBytes + TagBytes ||
        QByteArrayView(sealed.data(), 3) != QByteArrayView(Magic, 3))
        throw ProtocolError("Not a sealed message, or truncated");
    if (static_cast<std::uint8_t>(sealed[3]) != SealVersion)
        throw ProtocolError(QStringLiteral("Sealed message of unsupported version %1")
                                .arg(static_cast<std::uint8_t>(sealed[3])));
    // The length field must account for every byte between header and tag: for a 100-byte sealed
    // message it must read 100 - 33 - 32 = 35.
    const std::uint64_t length = GetBigEndian(sealed, 29, 4);
    if (length != static_cast<std::uint64_t>(sealed.size() - HeaderBytes - TagBytes))
        throw ProtocolError("Sealed message: the length does not match (truncated or padded)");
    // Checked before the tag, so a message for another session is refused without computing an
    // HMAC.
    if (sealed.sliced(5, SessionIdBytes) != QByteArrayView(id_))
        throw ProtocolError("Sealed message of another session");
    const qsizetype signedBytes = sealed.size() - TagBytes;
    const QByteArray tag = keys_->receiveTag.Sign(sealed.first(signedBytes));
    // The recomputed tag is compared with the received one in constant time; every field read
    // after this point has passed the tag.
    if (!crypto::ConstantTimeEqual(tag, sealed.sliced(signedBytes)))
        throw ProtocolError("Sealed message: the tag does not match (tampered, or a wrong key)");

    // The sequence must equal receiveSeq_ exactly. With receiveSeq_ at 5, a 4 is a replay and a 6
    // means message 5 was lost; either way receiveSeq_ stays 5.
    const std::uint64_t sequence = GetBigEndian(sealed, 21, 8);
    if (sequence < receiveSeq_)
        throw ProtocolError(
            QStringLiteral("Sealed message replayed or re-ordered (number %1, expected %2)")
                .arg(sequence)
                .arg(receiveSeq_));
    if (sequence > receiveSeq_)
        throw ProtocolError(
            QStringLiteral("Sealed message out of order: number %1, expected %2 (messages lost)")
                .arg(sequence)
                .arg(receiveSeq_));
    const auto flags = static_cast<std::uint8_t>(sealed[4]);
    // Flags are judged only after the tag, so they come from a holder of the tag key.
    if ((flags & ~(FlagCompressed | FlagEnciphered)) != 0)
        throw ProtocolError(QStringLiteral("Sealed message with unknown flags %1").arg(flags));
    if (options_.forceEncryption && !(flags & FlagEnciphered))
        throw ProtocolError("Unencrypted message refused: encryption is forced");

    QByteArray body = sealed.sliced(HeaderBytes, static_cast<qsizetype>(length)).toByteArray();
    std::optional<Isaac> receiveStream;
    if (flags & FlagEnciphered) {
        // On a copy of the stream: it moves on only when the whole message is accepted.
        receiveStream.emplace(keys_->receiveStream);
        receiveStream->Apply(body);
    }
    // Inflate gets the cap, so an oversized expansion stops early; the check below also covers a
    // body that was not compressed.
    QByteArray plain =
        (flags & FlagCompressed) ? Inflate(body, options_.maxPlainBytes) : std::move(body);
    if (plain.size() > options_.maxPlainBytes)
        throw ProtocolError(QStringLiteral("Sealed message: the body is over the limit of %1 bytes")
                                .arg(options_.maxPlainBytes));
    // Only now, after deciphering and inflating succeed, does the real receive stream take the
    // copy's position and the count advance.
    if (receiveStream)
        keys_->receiveStream = *receiveStream;
    ++receiveSeq_;
    return plain;
}

// Checks only the length and magic, never the tag, so the id it returns only serves as a lookup
// key; Open still compares it with the session's own id.
QByteArray SecureSession::PeekSessionId(QByteArrayView sealed)
{
    if (sealed.size() < HeaderBytes + TagBytes ||
        QByteArrayView(sealed.data(), 3) != QByteArrayView(Magic, 3))
        return {};
    return sealed.sliced(5, SessionIdBytes).toByteArray();
}

} // namespace cvl::rpc
