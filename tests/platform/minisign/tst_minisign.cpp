/*
 * Tests minisign parsing and VerifyMinisign against signatures made by the real minisign tool.
 * initTestCase makes a trusted and an untrusted key pair, a small file and a large file, and
 * signatures in the normal form, the legacy form and with custom trusted comments. verify_data
 * derives tampered texts from these, either by replacing whole lines (Lines, Join, WithLine) or by
 * editing bytes of the decoded signature line (WithPacked). Each row gives the expected outcome
 * and a fragment of the refusal reason. digestWhileWritten checks FileDigestFollower on a file
 * that grows while it is hashed.
 */
#include "MinisignTool.h"
#include "platform/net/Minisign.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <fcntl.h>
#include <unistd.h>

using namespace cvl;

namespace {

// True only when every byte was written.
bool WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Drops one final newline so the split yields four lines with no empty last element. In a CR LF
// text the CRs stay inside the lines.
QList<QByteArray> Lines(const QByteArray& sig)
{
    QByteArray body = sig;
    if (body.endsWith('\n'))
        body.chop(1);
    return body.split('\n');
}

// Puts back the single final newline that minisign writes.
QByteArray Join(const QList<QByteArray>& lines)
{
    return lines.join('\n') + '\n';
}

// index must name an existing line; the tests only use 0 to 3.
QByteArray WithLine(const QByteArray& sig, int index, const QByteArray& line)
{
    QList<QByteArray> lines = Lines(sig);
    lines[index] = line;
    return Join(lines);
}

// The signature line decoded, changed by `edit`, encoded again.
template <typename Edit> QByteArray WithPacked(const QByteArray& sig, Edit edit)
{
    QByteArray packed = QByteArray::fromBase64(Lines(sig)[1]);
    edit(packed);
    return WithLine(sig, 1, packed.toBase64());
}

} // namespace

// The signatures are made once in initTestCase and read by every data row.
class TestMinisign : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    test::MinisignKey FKey;   // the trusted release key
    test::MinisignKey FOther; // a key nobody trusts
    QString FFile;            // "release.fxc"
    QString FLarge;           // several read buffers long
    QByteArray FSig;
    QByteArray FLargeSig;
    QByteArray FLegacySig;
    QByteArray FOtherKeySig;
    QByteArray FOtherNameSig;
    QByteArray FNoNameSig;
    QByteArray FTwoNamesSig;

    QString Path(const QString& name) const { return FDir.filePath(name); }

    static QByteArray ReadFileBytes(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A signature of a copy of FFile made with `extra` options.
    QByteArray SignCopy(const QString& copyName, const QStringList& extra,
                        const test::MinisignKey& key)
    {
        const QString copy = Path(copyName);
        // QFile::copy does not overwrite, so any old copy is removed first. minisign's default
        // trusted comment names the copy's file, which is how FOtherNameSig comes to name
        // setup.fxc.
        QFile::remove(copy);
        if (!QFile::copy(FFile, copy))
            return {};
        return key.SignatureOf(copy, extra);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        QVERIFY(FKey.Generate(FDir.path(), QStringLiteral("release")));
        QVERIFY(FOther.Generate(FDir.path(), QStringLiteral("other")));
        FFile = Path(QStringLiteral("release.fxc"));
        // 19 bytes repeated 100 times: a 1900-byte file.
        QVERIFY(WriteFile(FFile, QByteArray("PK release archive ").repeated(100)));
        FSig = FKey.SignatureOf(FFile);
        QVERIFY(!FSig.isEmpty());

        // The fixed seed 7 makes the large file's contents the same on every run.
        QByteArray large(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(large.data()), large.size() / 4);
        FLarge = Path(QStringLiteral("large.fxc"));
        QVERIFY(WriteFile(FLarge, large));
        FLargeSig = FKey.SignatureOf(FLarge);

        FOtherKeySig = SignCopy(QStringLiteral("release.fxc.other"), {}, FOther);
        // Trusted comments as minisign writes them, but naming no or other files.
        QDir().mkpath(Path(QStringLiteral("legacy")));
        // The copy lives in its own folder so it keeps the name release.fxc.
        FLegacySig = SignCopy(QStringLiteral("legacy/release.fxc"), {"-l"}, FKey);
        FOtherNameSig = SignCopy(QStringLiteral("setup.fxc"), {}, FKey);
        // -t replaces the trusted comment: FNoNameSig's names no file, and FTwoNamesSig's has two
        // tab-separated file fields.
        FNoNameSig = SignCopy(QStringLiteral("copy1"), {"-t", "timestamp:1"}, FKey);
        FTwoNamesSig = SignCopy(QStringLiteral("copy2"),
                                {"-t", "timestamp:1\tfile:release.fxc\tfile:evil.fxc"}, FKey);
        for (const QByteArray* s :
             {&FLargeSig, &FLegacySig, &FOtherKeySig, &FOtherNameSig, &FNoNameSig, &FTwoNamesSig})
            QVERIFY(!s->isEmpty());
    }

    void parsesWhatMinisignWrites()
    {
        QString why;
        const auto sig = net::ParseMinisignSignature(FSig, &why);
        QVERIFY2(sig, qPrintable(why));
        QCOMPARE(sig->Algorithm, QByteArray("ED"));
        QCOMPARE(sig->KeyId.size(), 8);
        QCOMPARE(sig->Signature.size(), 64);
        QCOMPARE(sig->GlobalSignature.size(), 64);
        QVERIFY(sig->TrustedComment.startsWith("timestamp:"));
        // The default trusted comment carries the signed file's name.
        QCOMPARE(net::MinisignCommentFileName(sig->TrustedComment), QByteArray("release.fxc"));

        const auto key = net::ParseMinisignPublicKey(FKey.PublicKeyLine().toLatin1(), &why);
        QVERIFY2(key, qPrintable(why));
        // The same 8-byte id in the key and the signature is what ties them together.
        QCOMPARE(key->KeyId, sig->KeyId);
        QCOMPARE(key->Key.size(), 32);
    }

    void verify_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("reason"); // a part of the refusal's reason

        const QString name = QStringLiteral("release.fxc");
        const QStringList trusted{FKey.PublicKeyLine()};
        const QString otherLine = FOther.PublicKeyLine();
        const QList<QByteArray> lines = Lines(FSig);

        QTest::newRow("valid") << FFile << FSig << trusted << name << true << QString();
        // chopped(1) removes the final newline.
        QTest::newRow("valid, no final line break")
            << FFile << FSig.chopped(1) << trusted << name << true << QString();
        QTest::newRow("valid, CR LF lines") << FFile << QByteArray(FSig).replace("\n", "\r\n")
                                            << trusted << name << true << QString();
        // The trusted key is second in the list and padded with blanks; the blanks around a key
        // line are tolerated.
        QTest::newRow("valid, second of several keys, blanks around")
            << FFile << FSig << QStringList{otherLine, QStringLiteral("  ") + trusted[0] + " "}
            << name << true << QString();
        QTest::newRow("valid, file longer than the read buffer")
            << FLarge << FLargeSig << trusted << QStringLiteral("large.fxc") << true << QString();
        // An empty list is refused as "no trusted public key", while a list holding only a
        // malformed key is refused as "not trusted".
        QTest::newRow("empty key list") << FFile << FSig << QStringList() << name << false
                                        << QStringLiteral("no trusted public key");
        QTest::newRow("only a malformed key")
            << FFile << FSig << QStringList{QStringLiteral("RWQnotakey")} << name << false
            << QStringLiteral("not trusted");
        QTest::newRow("signed by an untrusted key")
            << FFile << FOtherKeySig << trusted << name << false << QStringLiteral("not trusted");
        // Flipping a bit of the key id means no listed key matches.
        QTest::newRow("key id changed")
            << FFile << WithPacked(FSig, [](QByteArray& p) { p[5] = char(p[5] ^ 0x40); }) << trusted
            << name << false << QStringLiteral("not trusted");
        {
            // A trusted key's id on another key's bytes: the id alone must not pass.
            QByteArray forged = QByteArray::fromBase64(otherLine.toLatin1());
            // In the decoded public key, the id sits at bytes 2 to 9. Copying the trusted id onto
            // the other key's bytes must still fail, at the signature check.
            const QByteArray id = QByteArray::fromBase64(trusted[0].toLatin1()).mid(2, 8);
            forged.replace(2, 8, id);
            QTest::newRow("key id of a trusted key, other key bytes")
                << FFile << FSig << QStringList{QString::fromLatin1(forged.toBase64())} << name
                << false << QStringLiteral("does not match the file");
        }
        // The large file checked against the small file's signature.
        QTest::newRow("file modified")
            << Path(QStringLiteral("large.fxc")) << FSig << trusted << name << false
            << QStringLiteral("does not match the file");
        QTest::newRow("signature bit flipped")
            << FFile << WithPacked(FSig, [](QByteArray& p) { p[40] = char(p[40] ^ 1); }) << trusted
            << name << false << QStringLiteral("does not match the file");
        // The global signature covers the trusted comment. Changing the timestamp, renaming the
        // file in it, or borrowing another signature's global line all fail.
        QTest::newRow("trusted comment modified")
            << FFile << WithLine(FSig, 2, QByteArray(lines[2]).replace("timestamp:", "timestamp:9"))
            << trusted << name << false << QStringLiteral("trusted comment");
        QTest::newRow("trusted comment renamed to this file")
            << FFile
            << WithLine(FOtherNameSig, 2,
                        QByteArray(Lines(FOtherNameSig)[2]).replace("setup.fxc", "release.fxc"))
            << trusted << name << false << QStringLiteral("trusted comment");
        QTest::newRow("global signature of another signature")
            << FFile << WithLine(FSig, 3, Lines(FOtherNameSig)[3]) << trusted << name << false
            << QStringLiteral("trusted comment");
        // A valid signature naming setup.fxc is refused, and the reason names that file.
        QTest::newRow("signature for another file name")
            << FFile << FOtherNameSig << trusted << name << false << QStringLiteral("setup.fxc");
        // File names here are case-insensitive in ASCII letters only.
        QTest::newRow("name differs in ASCII case")
            << FFile << FSig << trusted << QStringLiteral("RELEASE.FXC") << true << QString();
        // é is not folded to e; only ASCII letters compare without case. A prefix of the name is
        // refused too.
        QTest::newRow("name differs beyond ASCII")
            << FFile << FSig << trusted << QString::fromUtf8("releasé.fxc") << false
            << QStringLiteral("is for the file");
        QTest::newRow("name is a prefix")
            << FFile << FSig << trusted << QStringLiteral("release.fx") << false
            << QStringLiteral("is for the file");
        QTest::newRow("trusted comment without file")
            << FFile << FNoNameSig << trusted << name << false
            << QStringLiteral("names no single file");
        QTest::newRow("trusted comment with two files")
            << FFile << FTwoNamesSig << trusted << name << false
            << QStringLiteral("names no single file");
        QTest::newRow("legacy form")
            << FFile << FLegacySig << trusted << name << false << QStringLiteral("legacy");
        // Changes the algorithm bytes "ED" to "EX".
        QTest::newRow("unknown algorithm")
            << FFile << WithPacked(FSig, [](QByteArray& p) { p[1] = 'X'; }) << trusted << name
            << false << QStringLiteral("unknown signature algorithm");

        // Empty text, three lines, five lines and a second newline at the end all fail the
        // four-line rule; only one final line break is allowed.
        QTest::newRow("empty text")
            << FFile << QByteArray() << trusted << name << false << QStringLiteral("four lines");
        QTest::newRow("truncated to three lines") << FFile << Join(lines.mid(0, 3)) << trusted
                                                  << name << false << QStringLiteral("four lines");
        QTest::newRow("five lines") << FFile << FSig + "extra\n"
                                    << trusted << name << false << QStringLiteral("four lines");
        QTest::newRow("blank line at the end")
            << FFile << FSig + "\n"
            << trusted << name << false << QStringLiteral("four lines");
        // Cutting 20 bytes keeps four lines but shortens the global signature line.
        QTest::newRow("cut inside the last line")
            << FFile << FSig.left(FSig.size() - 20) << trusted << name << false
            << QStringLiteral("global signature line");
        QTest::newRow("no untrusted comment prefix")
            << FFile << WithLine(FSig, 0, "comment: x") << trusted << name << false
            << QStringLiteral("untrusted comment");
        QTest::newRow("no trusted comment prefix")
            << FFile << WithLine(FSig, 2, QByteArray(lines[2]).mid(8)) << trusted << name << false
            << QStringLiteral("trusted comment line");
        // '*' is not a base64 character.
        QTest::newRow("garbled base64")
            << FFile << WithLine(FSig, 1, QByteArray(lines[1]).replace(10, 1, "*")) << trusted
            << name << false << QStringLiteral("signature line");
        // 96 of the 100 characters decode to 72 bytes, short of 74.
        QTest::newRow("signature line too short")
            << FFile << WithLine(FSig, 1, lines[1].left(96)) << trusted << name << false
            << QStringLiteral("signature line");
        // The text stays 100 characters long but decodes to fewer bytes, so only a check of the
        // decoded size catches it.
        QTest::newRow("signature line of the wrong size, same length")
            << FFile << WithLine(FSig, 1, QByteArray(lines[1]).replace(96, 4, "====")) << trusted
            << name << false << QStringLiteral("signature line");
        // Unlike key lines, the signature line may not carry a trailing blank.
        QTest::newRow("signature line with blanks")
            << FFile << WithLine(FSig, 1, lines[1] + " ") << trusted << name << false
            << QStringLiteral("signature line");
        QTest::newRow("global signature too long")
            << FFile << WithLine(FSig, 3, lines[3] + "AAAA") << trusted << name << false
            << QStringLiteral("global signature line");
        // Appending kMaxMinisignSize bytes goes over the limit, whatever FSig's own size is.
        QTest::newRow("oversized text") << FFile << FSig + QByteArray(net::kMaxMinisignSize, 'x')
                                        << trusted << name << false << QStringLiteral("too large");
        QTest::newRow("missing file") << Path(QStringLiteral("gone.fxc")) << FSig << trusted << name
                                      << false << QStringLiteral("cannot read");
    }

    void verify()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, signature);
        QFETCH(QStringList, keys);
        QFETCH(QString, expectedName);
        QFETCH(bool, ok);
        QFETCH(QString, reason);

        // A success must leave why empty; a refusal must contain the row's fragment.
        QString why;
        QCOMPARE(net::VerifyMinisign(file, signature, keys, expectedName, &why), ok);
        if (ok)
            QVERIFY(why.isEmpty());
        else
            QVERIFY2(why.contains(reason), qPrintable(why));
    }

    // A file hashed while it is written, in pieces with pauses, checks out like one read after;
    // once it changes, the digest of its earlier contents is no longer taken.
    void digestWhileWritten()
    {
        const QByteArray content = ReadFileBytes(FLarge);
        const QString path = Path(QStringLiteral("arriving/large.fxc"));
        QDir().mkpath(Path(QStringLiteral("arriving")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        // A separate read-only descriptor is opened before any data is written. The test closes
        // its own copy right after handing it over, and the follower still finishes.
        const int readable = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(readable >= 0);
        net::FileDigestFollower follower(readable);
        ::close(readable);
        // 300 KiB pieces with 3 ms pauses; the Unbuffered open makes each piece reach the file at
        // once. 3145745 bytes take 11 pieces, the last one 73745 bytes.
        for (qsizetype at = 0; at < content.size(); at += 300 * 1024) {
            QVERIFY(file.write(content.mid(at, 300 * 1024)) > 0);
            QThread::msleep(3);
        }
        file.close();
        QVERIFY(follower.Finish());
        const QStringList keys{FKey.PublicKeyLine()};
        QString why;
        QVERIFY2(net::VerifyMinisign(path, FLargeSig, keys, QStringLiteral("large.fxc"), &why),
                 qPrintable(why));
        // Appending one byte must make the next check read the new contents, not reuse the digest
        // taken while the file was followed.
        QVERIFY(file.open(QIODevice::Append));
        QVERIFY(file.write("x") == 1);
        file.close();
        QVERIFY(!net::VerifyMinisign(path, FLargeSig, keys, QStringLiteral("large.fxc"), &why));
        QVERIFY2(why.contains(QStringLiteral("does not match")), qPrintable(why));
    }

    void verifyWithoutReason()
    {
        // The reason pointer is left out, and the result alone must still be right.
        QVERIFY(net::VerifyMinisign(FFile, FSig, {FKey.PublicKeyLine()},
                                    QStringLiteral("release.fxc")));
        QVERIFY(!net::VerifyMinisign(FFile, FSig, {}, QStringLiteral("release.fxc")));
    }
};

QTEST_GUILESS_MAIN(TestMinisign)
#include "tst_minisign.moc"
