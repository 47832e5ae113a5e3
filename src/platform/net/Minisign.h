#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

namespace cvl::net {

// True when Signature (the text of a .minisig file) is a valid pre-hashed ("ED") minisign
// signature of the file at FilePath by one of TrustedKeys (base64 public-key lines), and its
// trusted comment's "file:" names ExpectedFileName (ASCII letters in any case). Otherwise false
// with the reason in *Why.
bool VerifyMinisign(const QString& FilePath, const QByteArray& Signature,
                    const QStringList& TrustedKeys, const QString& ExpectedFileName,
                    QString* Why = nullptr);

// BLAKE2b-512 of a file computed while another writes it: a thread of its own reads back what
// has been written (from the page cache) and hashes it, so that checking the file afterwards
// costs only the signature. The thread only reads the file and hashes.
class FileDigestFollower
{
public:
    // Follows the file open for reading at Fd (a descriptor of its own is taken, so the file is
    // never looked up by name again and Fd may close first).
    explicit FileDigestFollower(int Fd);
    ~FileDigestFollower();
    Q_DISABLE_COPY_MOVE(FileDigestFollower)

    // Call once the writer is done: waits until the whole file is hashed, running WhileWaiting
    // (when given) at least every 50 ms meanwhile, so that a window stays alive while hashing
    // catches up with a fast link. VerifyMinisign then takes that digest for this file for as
    // long as it is unchanged (same file, size and time of change). False when the file could
    // not be read; VerifyMinisign then reads it itself.
    bool Finish(const std::function<void()>& WhileWaiting = {});

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Test seam: runs on a FileDigestFollower's thread once it has hashed the whole file, before
// Finish can return (so a test can hold the hashing back).
void SetDigestFollowerHoldForTesting(std::function<void()> Hold);

// The parts of a .minisig text, checked for form only (nothing is verified yet).
struct MinisignSignature
{
    QByteArray Algorithm;       // "ED" (pre-hashed) or "Ed" (legacy)
    QByteArray KeyId;           // 8 bytes
    QByteArray Signature;       // 64 bytes
    QByteArray TrustedComment;  // the text after "trusted comment: "
    QByteArray GlobalSignature; // 64 bytes, over Signature + TrustedComment
};

// A public key: the base64 line of a minisign .pub file.
struct MinisignPublicKey
{
    QByteArray KeyId; // 8 bytes
    QByteArray Key;   // 32-byte Ed25519 public key
};

// Largest .minisig text taken; minisign's own comments stay far below it.
inline constexpr qsizetype kMaxMinisignSize = 16 * 1024;

// The four lines of a .minisig text with their base64 sizes; std::nullopt with the reason in
// *Why when the text is not of that form.
std::optional<MinisignSignature> ParseMinisignSignature(const QByteArray& Text,
                                                        QString* Why = nullptr);

// A public-key line ("RW..." base64 of "Ed", key id and key); blanks around it are ignored.
std::optional<MinisignPublicKey> ParseMinisignPublicKey(const QByteArray& Line,
                                                        QString* Why = nullptr);

// The value of the trusted comment's tab-separated "file:" field; std::nullopt when there is
// none or more than one.
std::optional<QByteArray> MinisignCommentFileName(const QByteArray& TrustedComment);

} // namespace cvl::net
