/*
 * Checks that a file carries a valid minisign signature. It parses the four-line .minisig text and
 * a public-key line, hashes the file with BLAKE2b-512 through libcrypto, and verifies two Ed25519
 * signatures: one over that digest, one over the signature plus the trusted comment. It then
 * matches the comment's file: field against the expected name. FileDigestFollower hashes a file on
 * a thread of its own while the file is being written. A successful Finish stores that digest with
 * the file's device, inode, size and change time in one process-wide slot. HashFile reuses that
 * digest while the file keeps that identity; each later successful Finish replaces the slot.
 */
#include "platform/net/Minisign.h"

#include "platform/os/LibCrypto.h"

#include <QFile>
#include <QList>
#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace cvl::net {

namespace {

// Byte sizes of a minisign key id, an Ed25519 public key and signature, and the BLAKE2b-512 digest
// that pre-hashed signatures cover.
constexpr qsizetype kKeyIdSize = 8;
constexpr qsizetype kPublicKeySize = 32;
constexpr qsizetype kSignatureSize = 64;
constexpr qsizetype kBlake2bSize = 64;

const QByteArray kUntrustedPrefix = QByteArrayLiteral("untrusted comment: ");
const QByteArray kTrustedPrefix = QByteArrayLiteral("trusted comment: ");

// Stores the reason only when the caller passed somewhere to put it, and returns false so callers
// can write return Fail(...).
bool Fail(QString* Why, const QString& reason)
{
    if (Why)
        *Why = reason;
    return false;
}

// Only A to Z are lowered; bytes of UTF-8 sequences lie above 0x7F and are left as they are, so
// non-ASCII letters must match exactly.
QByteArray AsciiLower(QByteArray text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

const unsigned char* Bytes(const QByteArray& v)
{
    return reinterpret_cast<const unsigned char*>(v.constData());
}

// Base64 of exactly `size` bytes, padded, nothing else on the line.
std::optional<QByteArray> DecodeExact(const QByteArray& line, qsizetype size)
{
    // Padded base64 length: 74 bytes need (74+2)/3*4 = 100 characters, 64 need 88, 42 need 56; any
    // other length is refused before decoding.
    if (line.size() != (size + 2) / 3 * 4)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(
        line, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // 100 characters can decode to 73, 74 or 75 bytes depending on padding, so the decoded size is
    // checked as well.
    if (!decoded || decoded.decoded.size() != size)
        return std::nullopt;
    return std::move(decoded.decoded);
}

bool Ed25519Verify(const QByteArray& publicKey, const QByteArray& signature,
                   const QByteArray& message)
{
    os::LibCryptoPtr<EVP_PKEY> key(CVL_LIBCRYPTO(EVP_PKEY_new_raw_public_key)(
        EVP_PKEY_ED25519, nullptr, Bytes(publicKey), static_cast<std::size_t>(publicKey.size())));
    os::LibCryptoPtr<EVP_MD_CTX> ctx(CVL_LIBCRYPTO(EVP_MD_CTX_new)());
    if (!key || !ctx)
        return false;
    if (CVL_LIBCRYPTO(EVP_DigestVerifyInit)(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return CVL_LIBCRYPTO(EVP_DigestVerify)(
               ctx.get(), Bytes(signature), static_cast<std::size_t>(signature.size()),
               Bytes(message), static_cast<std::size_t>(message.size())) == 1;
}

// Fetched once: fetching per call costs more than hashing a small file.
const EVP_MD* Blake2b512()
{
    // A static local is initialised once, so a failed fetch stays null and is never retried; every
    // caller checks for null.
    static const os::LibCryptoPtr<EVP_MD> md(
        CVL_LIBCRYPTO(EVP_MD_fetch)(nullptr, "BLAKE2B-512", nullptr));
    return md.get();
}

// What identifies a file's contents without reading it: a rewrite changes one of these.
struct FileIdentity
{
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = -1;
    timespec Changed{};

    // The change time is compared to the nanosecond, since a rewrite that keeps the inode and the
    // size still moves it.
    bool operator==(const FileIdentity& o) const
    {
        return Device == o.Device && Inode == o.Inode && Size == o.Size &&
               Changed.tv_sec == o.Changed.tv_sec && Changed.tv_nsec == o.Changed.tv_nsec;
    }
};

std::optional<FileIdentity> Identify(const QString& path)
{
    struct stat st
    {
    };
    // stat follows symbolic links, so the identity is that of the file the path finally names.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_ctim};
}

// The digest that the last FileDigestFollower computed, with the file it belongs to.
struct KnownDigest
{
    FileIdentity File;
    QByteArray Digest;
};

// A function-local static built on first use; Finish writes it and HashFile reads it, and neither
// takes a lock.
KnownDigest& LastFollowed()
{
    static KnownDigest known;
    return known;
}

// BLAKE2b-512 of the file, read piece by piece: release archives can be large.
std::optional<QByteArray> HashFile(const QString& path, QString* Why)
{
    const KnownDigest& known = LastFollowed();
    // An empty digest means no Finish has succeeded yet; otherwise an exact identity match returns
    // the followed digest without reading the file.
    if (!known.Digest.isEmpty()) {
        const auto file = Identify(path);
        if (file && *file == known.File)
            return known.Digest;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Fail(Why, QStringLiteral("cannot read the file: %1").arg(file.errorString()));
        return std::nullopt;
    }
    os::LibCryptoPtr<EVP_MD_CTX> ctx(CVL_LIBCRYPTO(EVP_MD_CTX_new)());
    const EVP_MD* md = Blake2b512();
    if (!ctx || !md || CVL_LIBCRYPTO(EVP_DigestInit_ex)(ctx.get(), md, nullptr) != 1) {
        Fail(Why, QStringLiteral("BLAKE2b-512 is not available"));
        return std::nullopt;
    }
    // Reads of 256 KiB keep memory use the same for any file size.
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0) {
            Fail(Why, QStringLiteral("cannot read the file: %1").arg(file.errorString()));
            return std::nullopt;
        }
        // read gives 0 only at the end of the file, so an empty file hashes to the digest of no
        // bytes.
        if (got == 0)
            break;
        if (CVL_LIBCRYPTO(EVP_DigestUpdate)(ctx.get(), buffer.constData(),
                                            static_cast<std::size_t>(got)) != 1) {
            Fail(Why, QStringLiteral("BLAKE2b-512 failed"));
            return std::nullopt;
        }
    }
    QByteArray digest(kBlake2bSize, Qt::Uninitialized);
    unsigned int size = 0;
    if (CVL_LIBCRYPTO(EVP_DigestFinal_ex)(
            ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &size) != 1 ||
        size != kBlake2bSize) {
        Fail(Why, QStringLiteral("BLAKE2b-512 failed"));
        return std::nullopt;
    }
    return digest;
}

} // namespace

namespace {

// Longest time between two calls of Finish's WhileWaiting.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

// Copied into each follower when it is constructed, so setting it later leaves followers already
// made unchanged.
std::function<void()>& FollowerHold()
{
    static std::function<void()> hold;
    return hold;
}

} // namespace

// Shared by the constructing thread and the hashing thread; finishing, stop, failed and done
// change only under mutex, while ctx is finalised in Finish only after the join.
struct FileDigestFollower::State
{
    int fd = -1;
    os::LibCryptoPtr<EVP_MD_CTX> ctx;
    std::function<void()> hold;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    bool finishing = false;
    bool stop = false;
    bool failed = false;
    bool done = false;

    // Hashes what the file holds beyond `hashed`; false when reading failed.
    bool CatchUp(qint64& hashed, QByteArray& buffer)
    {
        struct stat st
        {
        };
        // fstat on the descriptor gives the size written so far; pread reads at hashed without
        // moving the file offset, which this duplicate shares with Fd.
        if (::fstat(fd, &st) != 0)
            return false;
        // With a 1 MiB buffer and 3 MiB written, this makes three reads; if the file then grows to
        // 3.5 MiB, the next call reads only the last 0.5 MiB.
        while (hashed < st.st_size) {
            const ssize_t got = ::pread(
                fd, buffer.data(),
                static_cast<size_t>(std::min<qint64>(buffer.size(), st.st_size - hashed)), hashed);
            // A result of 0 means the file ended before the size fstat reported, and it counts as
            // a failure like a read error.
            if (got <= 0 || CVL_LIBCRYPTO(EVP_DigestUpdate)(ctx.get(), buffer.constData(),
                                                            static_cast<size_t>(got)) != 1)
                return false;
            hashed += got;
        }
        return true;
    }

    // Hashes until the writer is done (or the follower goes); false when reading failed.
    bool Follow()
    {
        QByteArray buffer(1024 * 1024, Qt::Uninitialized);
        qint64 hashed = 0;
        std::unique_lock lock(mutex);
        while (!stop) {
            const bool last = finishing;
            // Hashing runs without the lock, so Finish and the destructor can set their flags
            // meanwhile.
            lock.unlock();
            if (!CatchUp(hashed, buffer))
                return false;
            // The writer was done before this round began: everything is hashed.
            if (last) {
                if (hold)
                    hold();
                return true;
            }
            lock.lock();
            // New data is polled for every 2 ms; Finish and the destructor notify wake to cut the
            // wait short.
            wake.wait_for(lock, std::chrono::milliseconds(2));
        }
        // Reached only when the destructor sets stop; the partial digest is then never finalised.
        return true;
    }

    void Run()
    {
        const bool ok = Follow();
        {
            // done is set under the mutex before the notify, so the predicate in Finish cannot
            // miss it.
            const std::lock_guard lock(mutex);
            failed = !ok;
            done = true;
        }
        finished.notify_all();
    }
};

FileDigestFollower::FileDigestFollower(int Fd) : state_(std::make_unique<State>())
{
    // F_DUPFD_CLOEXEC keeps child processes from inheriting the copy; on failure fd is -1 and the
    // follower is marked failed below.
    state_->fd = ::fcntl(Fd, F_DUPFD_CLOEXEC, 0);
    state_->ctx.reset(CVL_LIBCRYPTO(EVP_MD_CTX_new)());
    state_->hold = FollowerHold();
    const EVP_MD* md = Blake2b512();
    if (state_->fd < 0 || !state_->ctx || !md ||
        CVL_LIBCRYPTO(EVP_DigestInit_ex)(state_->ctx.get(), md, nullptr) != 1) {
        // No thread is started, so Finish returns false at once and VerifyMinisign hashes the file
        // itself.
        state_->failed = true;
        return;
    }
    // Resolved here, so the thread starts with every function it calls at hand.
    CVL_LIBCRYPTO(EVP_DigestUpdate)(state_->ctx.get(), nullptr, 0);
    // The thread holds a raw pointer to State, which stays valid because the destructor joins
    // before state_ is freed.
    state_->thread = std::thread([state = state_.get()] { state->Run(); });
}

FileDigestFollower::~FileDigestFollower()
{
    // Only a started thread not yet joined by Finish is stopped here.
    if (state_->thread.joinable()) {
        {
            const std::lock_guard lock(state_->mutex);
            state_->stop = true;
        }
        state_->wake.notify_one();
        state_->thread.join();
    }
    if (state_->fd >= 0)
        ::close(state_->fd);
}

bool FileDigestFollower::Finish(const std::function<void()>& WhileWaiting)
{
    // After a failed start or an earlier Finish, the thread is not joinable, so a second call
    // returns false.
    if (!state_->thread.joinable())
        return false;
    {
        std::unique_lock lock(state_->mutex);
        state_->finishing = true;
        state_->wake.notify_one();
        while (!state_->finished.wait_for(lock, kWaitSlice, [this] { return state_->done; })) {
            if (!WhileWaiting)
                continue;
            // The lock is released around WhileWaiting so the hashing thread is not blocked when
            // it sets done.
            lock.unlock();
            WhileWaiting();
            lock.lock();
        }
    }
    state_->thread.join();
    if (state_->failed)
        return false;
    QByteArray digest(kBlake2bSize, Qt::Uninitialized);
    unsigned int size = 0;
    struct stat st
    {
    };
    // fstat on the same descriptor records the identity of the bytes actually hashed, even if the
    // path was renamed or replaced meanwhile.
    if (CVL_LIBCRYPTO(EVP_DigestFinal_ex)(
            state_->ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &size) != 1 ||
        size != kBlake2bSize || ::fstat(state_->fd, &st) != 0)
        return false;
    LastFollowed() = {{st.st_dev, st.st_ino, st.st_size, st.st_ctim}, digest};
    return true;
}

void SetDigestFollowerHoldForTesting(std::function<void()> Hold)
{
    FollowerHold() = std::move(Hold);
}

std::optional<MinisignSignature> ParseMinisignSignature(const QByteArray& Text, QString* Why)
{
    if (Text.size() > kMaxMinisignSize) {
        Fail(Why, QStringLiteral("signature file too large"));
        return std::nullopt;
    }
    // Four lines; the last one may end with a line break. CR LF is taken too (text-mode copies).
    QByteArray body = Text;
    // Only one trailing line break is removed: "a\nb\nc\nd\n" gives four lines, while a further
    // blank line makes five and is refused.
    if (body.endsWith('\n'))
        body.chop(1);
    QList<QByteArray> lines = body.split('\n');
    if (lines.size() != 4) {
        Fail(Why, QStringLiteral("signature file does not have four lines"));
        return std::nullopt;
    }
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        // With the CR of a CRLF ending removed, any other CR or a NUL makes the line invalid.
        if (line.contains('\r') || line.contains('\0')) {
            Fail(Why, QStringLiteral("signature file has a malformed line"));
            return std::nullopt;
        }
    }
    if (!lines[0].startsWith(kUntrustedPrefix)) {
        Fail(Why, QStringLiteral("signature file lacks its untrusted comment line"));
        return std::nullopt;
    }
    if (!lines[2].startsWith(kTrustedPrefix)) {
        Fail(Why, QStringLiteral("signature file lacks its trusted comment line"));
        return std::nullopt;
    }
    // The signature line packs a 2-byte algorithm, an 8-byte key id and a 64-byte signature, 74
    // bytes in all.
    const auto packed = DecodeExact(lines[1], 2 + kKeyIdSize + kSignatureSize);
    if (!packed) {
        Fail(Why, QStringLiteral("signature line is not base64 of the expected size"));
        return std::nullopt;
    }
    const auto global = DecodeExact(lines[3], kSignatureSize);
    if (!global) {
        Fail(Why, QStringLiteral("global signature line is not base64 of the expected size"));
        return std::nullopt;
    }
    MinisignSignature s;
    s.Algorithm = packed->left(2);
    s.KeyId = packed->mid(2, kKeyIdSize);
    s.Signature = packed->mid(2 + kKeyIdSize);
    // The comment is kept byte for byte after the prefix, since the global signature covers
    // exactly this text.
    s.TrustedComment = lines[2].mid(kTrustedPrefix.size());
    s.GlobalSignature = *global;
    return s;
}

std::optional<MinisignPublicKey> ParseMinisignPublicKey(const QByteArray& Line, QString* Why)
{
    // The key line must decode to exactly 42 bytes beginning with "Ed", followed by the key id and
    // the key.
    const auto packed = DecodeExact(Line.trimmed(), 2 + kKeyIdSize + kPublicKeySize);
    if (!packed || !packed->startsWith("Ed")) {
        Fail(Why, QStringLiteral("not a minisign public key"));
        return std::nullopt;
    }
    return MinisignPublicKey{packed->mid(2, kKeyIdSize), packed->mid(2 + kKeyIdSize)};
}

std::optional<QByteArray> MinisignCommentFileName(const QByteArray& TrustedComment)
{
    static const QByteArray prefix = QByteArrayLiteral("file:");
    std::optional<QByteArray> name;
    // Fields are split on tabs only; a field such as "file:" with nothing after it yields an empty
    // name rather than none.
    for (const QByteArray& field : TrustedComment.split('\t')) {
        if (!field.startsWith(prefix))
            continue;
        if (name)
            return std::nullopt; // two names: neither can be trusted to be the one meant
        name = field.mid(prefix.size());
    }
    return name;
}

bool VerifyMinisign(const QString& FilePath, const QByteArray& Signature,
                    const QStringList& TrustedKeys, const QString& ExpectedFileName, QString* Why)
{
    const auto sig = ParseMinisignSignature(Signature, Why);
    if (!sig)
        return false;
    // Only "ED" signatures, made over the BLAKE2b-512 digest, are accepted; "Ed" signs the raw
    // file.
    if (sig->Algorithm == "Ed")
        return Fail(Why, QStringLiteral("legacy (not pre-hashed) signatures are not accepted"));
    if (sig->Algorithm != "ED")
        return Fail(Why, QStringLiteral("unknown signature algorithm"));
    if (TrustedKeys.isEmpty())
        return Fail(Why, QStringLiteral("no trusted public key is configured"));

    std::optional<MinisignPublicKey> key;
    for (const QString& text : TrustedKeys) {
        // Lines that do not parse are skipped without a reason, and the first key whose id matches
        // is used.
        auto candidate = ParseMinisignPublicKey(text.toLatin1());
        if (candidate && candidate->KeyId == sig->KeyId) {
            key = std::move(candidate);
            break;
        }
    }
    if (!key) {
        // minisign shows key ids as a little-endian number
        QByteArray shown = sig->KeyId;
        std::reverse(shown.begin(), shown.end());
        return Fail(Why, QStringLiteral("signed by key %1, which is not trusted")
                             .arg(QString::fromLatin1(shown.toHex().toUpper())));
    }

    // May return the digest that the last FileDigestFollower stored, if the file has not changed
    // since.
    const auto digest = HashFile(FilePath, Why);
    if (!digest)
        return false;
    if (!Ed25519Verify(key->Key, sig->Signature, *digest))
        return Fail(Why, QStringLiteral("signature does not match the file"));
    // The second signature binds the trusted comment, file: field included, to the file's
    // signature, so neither can be swapped without the key.
    if (!Ed25519Verify(key->Key, sig->GlobalSignature, sig->Signature + sig->TrustedComment))
        return Fail(Why, QStringLiteral("trusted comment does not match its signature"));

    // The name is read only after both signatures hold, so it comes from signed text.
    const auto name = MinisignCommentFileName(sig->TrustedComment);
    if (!name)
        return Fail(Why, QStringLiteral("trusted comment names no single file"));
    // File names are compared as the suite's file system does: ASCII letters in any case.
    if (AsciiLower(*name) != AsciiLower(ExpectedFileName.toUtf8()))
        return Fail(Why, QStringLiteral("signature is for the file \"%1\", not \"%2\"")
                             .arg(QString::fromUtf8(*name), ExpectedFileName));
    return true;
}

} // namespace cvl::net
