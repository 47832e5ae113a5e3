#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstddef>
#include <memory>

namespace cvl::archive {

class WinZipPassword;

// Encrypts or decrypts one WinZip-AES entry: keys from PBKDF2-HMAC-SHA1, AES in counter mode with
// a little-endian counter starting at 1, HMAC-SHA1 over the cipher text.
class WinZipAes
{
public:
    static constexpr int VerifierSize = 2;
    static constexpr int CodeSize = 10;

    // Salt length for key strength 1, 2 or 3 (AES-128, -192, -256); 0 for any other strength.
    static int SaltSize(int strength);

    // For decrypting an entry whose data starts with `salt` and `verifier`. Throws ArchiveError
    // when the password verifier does not match.
    WinZipAes(const WinZipPassword& password, int strength, QByteArrayView salt,
              QByteArrayView verifier);
    WinZipAes(QByteArrayView password, int strength, QByteArrayView salt, QByteArrayView verifier);
    // For encrypting a new entry, with a fresh random salt.
    WinZipAes(QByteArrayView password, int strength);
    ~WinZipAes();
    Q_DISABLE_COPY_MOVE(WinZipAes)

    // What an encrypted entry's data starts with: the salt and the password verifier.
    QByteArray Header() const;

    // Authenticates and decrypts the next piece of cipher text in place.
    void Decrypt(char* data, std::size_t size);
    // Encrypts the next piece of plain text in place and authenticates the result.
    void Encrypt(char* data, std::size_t size);
    // The authentication code of all cipher text seen, which ends an encrypted entry's data. Once
    // only: it finishes the authentication.
    QByteArray Code();
    // True when `code` equals Code().
    bool Authentic(QByteArrayView code);

private:
    void DeriveKeys(const WinZipPassword& password, int strength, QByteArrayView salt);
    void CheckVerifier(QByteArrayView salt, QByteArrayView verifier) const;
    void Authenticate(const char* data, std::size_t size);
    void ApplyKeyStream(char* data, std::size_t size);

    struct State;
    std::unique_ptr<State> d;
};

} // namespace cvl::archive
