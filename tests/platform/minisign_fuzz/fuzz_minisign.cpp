// Feeds arbitrary bytes as a .minisig text to the signature reader and the whole check against a
// fixed file and key (the seeds hold valid signatures of both). Whatever the reader accepts must
// have the sizes of the format; whatever the check accepts must be pre-hashed and name the file.

#include "platform/net/Minisign.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

namespace {

// The public key the seeds were signed with, and the file they sign.
const QString kKey = QStringLiteral("RWTqFMXugmBQBPJ6UwnyNcoVfA2VXwSxYCouDI+LTAwT8X2mZA/mvBNx");
const QByteArray kContent = QByteArrayLiteral("fuzz release file\n");
QString gFile;

[[noreturn]] void Die(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    gFile = QDir::temp().filePath(QStringLiteral("cvl_fuzz_minisign_%1/release.fxc")
                                      .arg(QString::number(QCoreApplication::applicationPid())));
    QDir().mkpath(QFileInfo(gFile).path());
    QFile f(gFile);
    if (!f.open(QIODevice::WriteOnly) || f.write(kContent) != kContent.size())
        Die("cannot write the signed file");
    std::atexit([] { QDir(QFileInfo(gFile).path()).removeRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString why;
    const auto sig = cvl::net::ParseMinisignSignature(input, &why);
    if (!sig) {
        if (why.isEmpty())
            Die("refusal without a reason");
    } else if (sig->Algorithm.size() != 2 || sig->KeyId.size() != 8 ||
               sig->Signature.size() != 64 || sig->GlobalSignature.size() != 64 ||
               sig->TrustedComment.contains('\n')) {
        Die("accepted signature of the wrong shape");
    }
    (void)cvl::net::ParseMinisignPublicKey(input);

    if (cvl::net::VerifyMinisign(gFile, input, {kKey}, QStringLiteral("release.fxc"), &why)) {
        if (!sig || sig->Algorithm != "ED" ||
            cvl::net::MinisignCommentFileName(sig->TrustedComment) != QByteArray("release.fxc"))
            Die("check accepted what it must refuse");
    }
    return 0;
}
