#pragma once

#include <QByteArrayView>
#include <cstddef>
#include <memory>

namespace cvl::archive {

// An archive's password made ready for key derivation: HMAC-SHA1 keyed with it once, so that
// deriving each entry's keys (PBKDF2-HMAC-SHA1, 1000 iterations) starts from the keyed state
// instead of keying every one of its 4,000 HMAC computations again. Derive() may run on several
// threads at once.
class WinZipPassword
{
public:
    explicit WinZipPassword(QByteArrayView password);
    ~WinZipPassword();
    Q_DISABLE_COPY_MOVE(WinZipPassword)

    // PBKDF2-HMAC-SHA1 of `salt` with 1000 iterations: `size` bytes into `out`.
    void Derive(QByteArrayView salt, unsigned char* out, std::size_t size) const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace cvl::archive
