#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

namespace cvl::archive {

// Decrypts one WinZip-AES entry: keys from PBKDF2-HMAC-SHA1, AES in counter mode with a
// little-endian counter starting at 1, HMAC-SHA1 over the cipher text.
class WinZipAes
{
public:
    static constexpr int VerifierSize = 2;
    static constexpr int CodeSize = 10;

    // Salt length for key strength 1, 2 or 3 (AES-128, -192, -256); 0 for any other strength.
    static int SaltSize(int strength);

    // Throws ArchiveError when the password verifier does not match.
    WinZipAes(QByteArrayView password, int strength, QByteArrayView salt, QByteArrayView verifier);
    ~WinZipAes();
    WinZipAes(const WinZipAes&) = delete;
    WinZipAes& operator=(const WinZipAes&) = delete;

    // Authenticates and decrypts the next piece of cipher text in place.
    void Decrypt(char* data, std::size_t size);
    // True when `code` equals the authentication code of all cipher text seen.
    bool Authentic(QByteArrayView code);

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace cvl::archive
