/*
 * Runs the three-message key exchange of Handshake.h on both sides and hands back a SecureSession.
 * The client builds its hello when it is constructed, checks the server's reply and proof in
 * Finish, and then gives up the session once through TakeSession. The server derives every key in
 * Reply, keeps them in a Derived until Finish checks the client's proof, and copies the session id
 * out so that it stays readable. Each side wipes the secure key as soon as its keys are derived,
 * and once a proof has been checked no second attempt is possible.
 */
#include "platform/rpc/Handshake.h"

#include "platform/rpc/CryptoPrimitives.h"
#include "platform/rpc/ProtocolError.h"

#include <optional>

namespace cvl::rpc {

namespace {

constexpr char Magic[3] = {'C', 'V', 'H'};
constexpr std::uint8_t HandshakeVersion = 1;
constexpr std::uint8_t KindHello = 1;
constexpr std::uint8_t KindReply = 2;
constexpr std::uint8_t KindFinish = 3;
constexpr qsizetype PrefixBytes = 5;
constexpr qsizetype KeyBytes = 32;

// Magic, version and kind make PrefixBytes = 5, so hello is 5 + 32 = 37 bytes and reply is 5 + 32
// + 32 = 69.
QByteArray Prefix(std::uint8_t kind)
{
    QByteArray p(Magic, 3);
    p.append(static_cast<char>(HandshakeVersion));
    p.append(static_cast<char>(kind));
    return p;
}

void CheckMessage(QByteArrayView message, std::uint8_t kind, qsizetype size, const char* name)
{
    // The length is checked before anything is indexed, so message[3] and message[4] are always in
    // range; the checks go from magic to version to kind to size, so a foreign message is reported
    // as not being a handshake at all.
    if (message.size() < PrefixBytes ||
        QByteArrayView(message.data(), 3) != QByteArrayView(Magic, 3))
        throw ProtocolError(QStringLiteral("Handshake: the %1 is not a handshake message")
                                .arg(QString::fromLatin1(name)));
    if (static_cast<std::uint8_t>(message[3]) != HandshakeVersion)
        throw ProtocolError(QStringLiteral("Handshake: unsupported version %1")
                                .arg(static_cast<std::uint8_t>(message[3])));
    if (static_cast<std::uint8_t>(message[4]) != kind)
        throw ProtocolError(QStringLiteral("Handshake: expected the %1, got message kind %2")
                                .arg(QString::fromLatin1(name))
                                .arg(static_cast<std::uint8_t>(message[4])));
    if (message.size() != size)
        throw ProtocolError(QStringLiteral("Handshake: the %1 has %2 bytes instead of %3")
                                .arg(QString::fromLatin1(name))
                                .arg(message.size())
                                .arg(size));
}

void CheckSetUp(QByteArrayView secureKey, const SessionOptions& options)
{
    if (secureKey.isEmpty())
        throw ProtocolError("Handshake: the secure key is empty");
    if (options.forceEncryption && !options.encrypt)
        throw ProtocolError("Encryption cannot be switched off while it is forced");
    if (options.maxPlainBytes <= 0 || options.maxPlainBytes > MaxPlainBytes)
        throw ProtocolError(
            QStringLiteral("The message cap must lie between 1 and %1 bytes").arg(MaxPlainBytes));
}

// Everything both ends derive once the transcript is complete.
struct Derived
{
    QByteArray clientProof, serverProof, id, c2sCipher, c2sTag, s2cCipher, s2cTag;

    // replyHead is the first 37 bytes of the reply, without the proof, since the proofs are
    // computed over the transcript.
    Derived(QByteArrayView secureKey, const QByteArray& shared, const QByteArray& hello,
            QByteArrayView replyHead)
    {
        const QByteArray transcript = crypto::Sha256(
            QByteArray(QByteArray("cvl-rpc handshake v1") + hello + replyHead.toByteArray()));
        // The secure key is the HKDF input and the X25519 secret the salt, so the proofs depend on
        // both.
        QByteArray proofKey = crypto::HkdfSha256(secureKey, shared, "cvl-rpc v1 proof key", 32);
        serverProof = crypto::HmacSha256(proofKey, QByteArray("server" + transcript));
        clientProof = crypto::HmacSha256(proofKey, QByteArray("client" + transcript));
        crypto::Wipe(proofKey);
        QByteArray ikm = shared + secureKey.toByteArray();
        id = crypto::HkdfSha256(ikm, transcript, "cvl-rpc v1 session id", SessionIdBytes);
        c2sCipher = crypto::HkdfSha256(ikm, transcript, "cvl-rpc v1 c2s cipher", 32);
        c2sTag = crypto::HkdfSha256(ikm, transcript, "cvl-rpc v1 c2s tag", 32);
        s2cCipher = crypto::HkdfSha256(ikm, transcript, "cvl-rpc v1 s2c cipher", 32);
        s2cTag = crypto::HkdfSha256(ikm, transcript, "cvl-rpc v1 s2c tag", 32);
        crypto::Wipe(ikm);
    }
    Q_DISABLE_COPY_MOVE(Derived)
    ~Derived()
    {
        // id is left out: it is not key material, and the server copies it out before its Derived
        // is destroyed.
        for (QByteArray* b : {&clientProof, &serverProof, &c2sCipher, &c2sTag, &s2cCipher, &s2cTag})
            crypto::Wipe(*b);
    }
};

} // namespace

struct ClientHandshake::Private
{
    QByteArray secureKey;
    SessionOptions options;
    crypto::X25519KeyPair keys;
    std::optional<SecureSession> session;
    bool finished = false;

    ~Private() { crypto::Wipe(secureKey); }
};

ClientHandshake::ClientHandshake(QByteArrayView secureKey, SessionOptions options)
{
    CheckSetUp(secureKey, options);
    d_ = std::make_unique<Private>();
    d_->secureKey = secureKey.toByteArray();
    d_->options = options;
    hello_ = Prefix(KindHello) + d_->keys.PublicKey();
}

ClientHandshake::~ClientHandshake() = default;

QByteArray ClientHandshake::Finish(QByteArrayView reply)
{
    if (d_->finished)
        throw ProtocolError("Handshake: already finished");
    // A malformed reply or an unusable key throws before finished is set, so the client can still
    // try another reply.
    CheckMessage(reply, KindReply, ReplyBytes, "server's reply");
    QByteArray shared = d_->keys.Agree(reply.sliced(PrefixBytes, KeyBytes));
    const Derived k(d_->secureKey, shared, hello_, reply.first(PrefixBytes + KeyBytes));
    crypto::Wipe(shared);
    d_->finished = true; // one attempt only: a failed handshake stays failed
    if (!crypto::ConstantTimeEqual(k.serverProof, reply.sliced(PrefixBytes + KeyBytes)))
        throw ProtocolError("The server did not prove the secure key");
    // The client passes the c2s keys first; the server passes the same keys with the directions
    // swapped.
    d_->session.emplace(
        SecureSession(true, d_->options, k.id, k.c2sCipher, k.c2sTag, k.s2cCipher, k.s2cTag));
    // On success the key is wiped here; on any failure the Private destructor wipes it.
    crypto::Wipe(d_->secureKey);
    return Prefix(KindFinish) + k.clientProof;
}

SecureSession ClientHandshake::TakeSession()
{
    if (!d_->session)
        throw ProtocolError("Handshake: no session yet (not finished, or already taken)");
    // The optional is reset after the move, so a second call throws instead of returning a
    // moved-from session.
    SecureSession s = std::move(*d_->session);
    d_->session.reset();
    return s;
}

struct ServerHandshake::Private
{
    QByteArray secureKey;
    SessionOptions options;
    crypto::X25519KeyPair keys;
    std::optional<Derived> derived;
    QByteArray id;
    bool finished = false;

    ~Private() { crypto::Wipe(secureKey); }
};

ServerHandshake::ServerHandshake(QByteArrayView secureKey, SessionOptions options)
{
    CheckSetUp(secureKey, options);
    d_ = std::make_unique<Private>();
    d_->secureKey = secureKey.toByteArray();
    d_->options = options;
}

ServerHandshake::~ServerHandshake() = default;

QByteArray ServerHandshake::Reply(QByteArrayView hello)
{
    // Reply also wipes the secure key, so a second Reply could not derive anything anyway.
    if (d_->derived)
        throw ProtocolError("Handshake: the server has already replied");
    CheckMessage(hello, KindHello, HelloBytes, "client's hello");
    QByteArray shared = d_->keys.Agree(hello.sliced(PrefixBytes, KeyBytes));
    const QByteArray head = Prefix(KindReply) + d_->keys.PublicKey();
    d_->derived.emplace(d_->secureKey, shared, hello.toByteArray(), head);
    crypto::Wipe(shared);
    crypto::Wipe(d_->secureKey);
    // The id is copied because Finish resets derived, and SessionId must stay valid afterwards;
    // before Reply it returns an empty array.
    d_->id = d_->derived->id;
    return head + d_->derived->serverProof;
}

const QByteArray& ServerHandshake::SessionId() const
{
    return d_->id;
}

SecureSession ServerHandshake::Finish(QByteArrayView finish)
{
    if (d_->finished)
        throw ProtocolError("Handshake: already finished");
    if (!d_->derived)
        throw ProtocolError("Handshake: the client's finish came before its hello");
    // A malformed finish throws with derived kept, so a well-formed one may still follow; only a
    // wrong proof ends the handshake.
    CheckMessage(finish, KindFinish, FinishBytes, "client's finish");
    const Derived& k = *d_->derived;
    // The size check above leaves exactly 32 bytes after the prefix for the comparison.
    if (!crypto::ConstantTimeEqual(k.clientProof, finish.sliced(PrefixBytes))) {
        // One attempt only: a failed handshake stays failed.
        d_->derived.reset();
        d_->finished = true;
        throw ProtocolError("The client did not prove the secure key");
    }
    d_->finished = true;
    // The session is built before derived.reset(), because k refers into derived.
    SecureSession session(false, d_->options, k.id, k.s2cCipher, k.s2cTag, k.c2sCipher, k.c2sTag);
    d_->derived.reset();
    return session;
}

} // namespace cvl::rpc
