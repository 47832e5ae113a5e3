/*
 * Tests signature checks of release files against public keys listed in install.ini, inside a
 * temporary folder set as the program folder. initTestCase makes two key pairs, writes a small
 * file and signs it with one pair. Each keysFromInstallIni row rewrites install.ini and checks the
 * key count, VerifyReleaseFile and ReleaseAuthenticityCheck together. cleanupTestCase clears the
 * folder override.
 */
#include "MinisignTool.h"
#include "foundation/ReleaseAuthenticity.h"
#include "platform/os/Folders.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace cvl;

class TestReleaseAuthenticity : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    test::MinisignKey FKey;
    test::MinisignKey FOther;
    QString FFile;
    QByteArray FSig;

    // Writes a fixed Keys section followed by the given bytes. It fails if the file cannot be
    // opened or nothing is written.
    bool WriteInstallIni(const QByteArray& releaseSection)
    {
        QFile f(FDir.filePath(QStringLiteral("install.ini")));
        return f.open(QIODevice::WriteOnly) &&
               f.write("[Keys]\r\nKeyA=0123456789ABCDEF\r\n" + releaseSection) > 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        os::SetProgramFolderOverride(FDir.path());
        QVERIFY(FKey.Generate(FDir.path(), QStringLiteral("release")));
        QVERIFY(FOther.Generate(FDir.path(), QStringLiteral("other")));
        FFile = FDir.filePath(QStringLiteral("a.dll"));
        QFile f(FFile);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("library") == 7);
        f.close();
        FSig = FKey.SignatureOf(FFile);
        QVERIFY(!FSig.isEmpty());
    }
    void cleanupTestCase() { os::SetProgramFolderOverride({}); }

    // PublicKeys is split on commas with blanks trimmed and empty parts dropped, so " other , ,key
    // " yields 2 keys. A row passes only when the signing key is among them.
    void keysFromInstallIni_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("ok");

        const QByteArray key = FKey.PublicKeyLine().toLatin1();
        const QByteArray other = FOther.PublicKeyLine().toLatin1();
        QTest::newRow("one key") << "[Release]\r\nPublicKeys=" + key + "\r\n" << 1 << true;
        QTest::newRow("second of two, blanks and empty parts")
            << "[Release]\r\nPublicKeys= " + other + " , ," + key + " \r\n"
            << 2 << true;
        QTest::newRow("only another key") << "[Release]\r\nPublicKeys=" + other + "\r\n"
                                          << 1 << false;
        QTest::newRow("empty value") << QByteArray("[Release]\r\nPublicKeys=\r\n") << 0 << false;
        QTest::newRow("no section") << QByteArray() << 0 << false;
    }
    void keysFromInstallIni()
    {
        QFETCH(QByteArray, section);
        QFETCH(int, count);
        QFETCH(bool, ok);
        QVERIFY(WriteInstallIni(section));
        QCOMPARE(TrustedReleaseKeys().size(), count);
        QString why;
        QCOMPARE(VerifyReleaseFile(FFile, QStringLiteral("a.dll"), FSig, &why), ok);
        // A reason is given exactly when verification fails.
        QCOMPARE(why.isEmpty(), ok);
        // The check of the download's shape reads the keys anew at each call.
        QString checkWhy;
        QCOMPARE(ReleaseAuthenticityCheck()(FFile, QStringLiteral("a.dll"), FSig, checkWhy), ok);
        QCOMPARE(checkWhy, why);
    }

    // Without a mapping, the name "A.DLL" is accepted for this file. With a mapping to b.dll the
    // check fails, and the reason quotes the mapped name.
    void checkMapsTheSignedName()
    {
        QVERIFY(WriteInstallIni("[Release]\r\nPublicKeys=" + FKey.PublicKeyLine().toLatin1()));
        QString why;
        // The list may name the file in another case.
        QVERIFY(ReleaseAuthenticityCheck()(FFile, QStringLiteral("A.DLL"), FSig, why));
        const auto other = [](const QString&) { return QStringLiteral("b.dll"); };
        QVERIFY(!ReleaseAuthenticityCheck(other)(FFile, QStringLiteral("A.DLL"), FSig, why));
        QVERIFY2(why.contains(QStringLiteral("\"b.dll\"")), qPrintable(why));
    }
};

QTEST_GUILESS_MAIN(TestReleaseAuthenticity)
#include "tst_releaseauthenticity.moc"
