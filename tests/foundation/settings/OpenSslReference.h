#pragma once

// A second implementation of the suite's text cipher built only on the openssl command line
// (MD5 digest, AES-128 on single blocks), to check the project's cipher against values computed
// outside its code.

#include <QByteArray>
#include <QProcess>
#include <QTest>

namespace reference {

inline QByteArray RunOpenssl(const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(30000))
        qFatal("openssl could not be started");
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(30000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("openssl %s failed: %s", qPrintable(arguments.join(' ')),
               process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

inline QByteArray Md5(const QByteArray& keyText)
{
    return RunOpenssl({"dgst", "-md5", "-binary"}, keyText);
}

inline QByteArray AesBlock(const QByteArray& key, const QByteArray& block, bool encrypt)
{
    QStringList arguments{"enc", "-aes-128-ecb", "-nopad", "-K", QString::fromLatin1(key.toHex())};
    if (!encrypt)
        arguments << "-d";
    const QByteArray out = RunOpenssl(arguments, block);
    if (out.size() != 16)
        qFatal("openssl gave %d bytes for one block", int(out.size()));
    return out;
}

inline QByteArray Xor(QByteArray a, const QByteArray& b)
{
    for (qsizetype i = 0; i < a.size(); ++i)
        a[i] = char(a[i] ^ b[i]);
    return a;
}

// CBC over whole blocks from AES(zero block); a tail of r bytes XORed with the first r bytes of
// AES(last chaining value).
inline QByteArray Cipher(const QByteArray& data, const QByteArray& keyText, bool encrypt)
{
    const QByteArray key = Md5(keyText);
    QByteArray chain = AesBlock(key, QByteArray(16, '\0'), true);
    QByteArray out;
    const qsizetype whole = data.size() / 16 * 16;
    for (qsizetype at = 0; at < whole; at += 16) {
        const QByteArray in = data.mid(at, 16);
        if (encrypt) {
            chain = AesBlock(key, Xor(in, chain), true);
            out += chain;
        } else {
            out += Xor(AesBlock(key, in, false), chain);
            chain = in;
        }
    }
    if (whole < data.size()) {
        const QByteArray mask = AesBlock(key, chain, true);
        out += Xor(data.mid(whole), mask.left(data.size() - whole));
    }
    return out;
}

inline QByteArray EncryptToHex(const QByteArray& data, const QByteArray& keyText)
{
    return Cipher(data, keyText, true).toHex().toUpper();
}

inline QByteArray DecryptFromHex(const QByteArray& hex, const QByteArray& keyText)
{
    return Cipher(QByteArray::fromHex(hex), keyText, false);
}

} // namespace reference
