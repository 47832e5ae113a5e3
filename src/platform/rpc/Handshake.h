#pragma once

// Session set-up, three messages, independent of the transport:
//
//   client -> server  hello   "CVH" 01 01  client X25519 public key (32)              37 bytes
//   server -> client  reply   "CVH" 01 02  server X25519 public key (32)  proof (32)  69 bytes
//   client -> server  finish  "CVH" 01 03  proof (32)                                 37 bytes
//
// (byte 3 is the version, byte 4 the message kind). Both key pairs are fresh for every session.
// With Z the X25519 shared secret, K the secure key and
//   T = SHA-256("cvl-rpc handshake v1" | hello | first 37 bytes of reply)   (the transcript)
//   A = HKDF-SHA256(ikm K, salt Z, info "cvl-rpc v1 proof key")
// the server's proof is HMAC-SHA256(A, "server" | T) and the client's HMAC-SHA256(A, "client" | T):
// each proves the secure key, bound to this very exchange, without revealing it; an eavesdropper
// without Z cannot even test guesses of K. The client checks the server's proof before it sends
// its own. (Whoever runs a handshake with the server gets a server proof for a Z of their own and
// could test guesses of K offline: K must be drawn at random, as the installation's 64-bit key
// is, not chosen.) Session keys: HKDF-SHA256(ikm Z | K, salt T) with info "cvl-rpc v1 " + "c2s
// cipher", "c2s tag", "s2c cipher", "s2c tag" (32 bytes each) and "session id" (16 bytes).
//
// The client may send the finish message in front of its first sealed message; the server takes
// the first FinishBytes bytes with ServerHandshake::Finish and opens the rest.

#include "platform/rpc/SecureSession.h"

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

namespace cvl::rpc {

inline constexpr qsizetype HelloBytes = 37;
inline constexpr qsizetype ReplyBytes = 69;
inline constexpr qsizetype FinishBytes = 37;

class ClientHandshake
{
public:
    // `secureKey` is the shared secret text's bytes (must not be empty). Throws ProtocolError for
    // an empty key or for options that switch encryption off while forcing it.
    explicit ClientHandshake(QByteArrayView secureKey, SessionOptions options = {});
    ~ClientHandshake();
    Q_DISABLE_COPY_MOVE(ClientHandshake)

    const QByteArray& Hello() const { return hello_; }
    // Checks the server's reply and its proof of the secure key; returns the finish message.
    // Throws ProtocolError for a malformed reply or a wrong proof ("The server did not prove the
    // secure key").
    QByteArray Finish(QByteArrayView reply);
    // The session, once Finish has succeeded; can be taken once.
    SecureSession TakeSession();

private:
    struct Private;
    std::unique_ptr<Private> d_;
    QByteArray hello_;
};

class ServerHandshake
{
public:
    explicit ServerHandshake(QByteArrayView secureKey, SessionOptions options = {});
    ~ServerHandshake();
    Q_DISABLE_COPY_MOVE(ServerHandshake)

    // Answers a client's hello. Throws ProtocolError for a malformed hello.
    QByteArray Reply(QByteArrayView hello);
    // The coming session's id, known once Reply has run (to keep pending handshakes by id).
    const QByteArray& SessionId() const;
    // Checks the client's proof and returns the session. Throws ProtocolError for a malformed
    // finish message (exactly FinishBytes long) or a wrong proof ("The client did not prove the
    // secure key").
    SecureSession Finish(QByteArrayView finish);

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

} // namespace cvl::rpc
