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
        QCOMPARE(why.isEmpty(), ok);
        // The check of the download's shape reads the keys anew at each call.
        QCOMPARE(ReleaseAuthenticityCheck()(FFile, QStringLiteral("a.dll"), FSig), ok);
    }

    void checkMapsTheSignedName()
    {
        QVERIFY(WriteInstallIni("[Release]\r\nPublicKeys=" + FKey.PublicKeyLine().toLatin1()));
        // The server's copy is lower case; the list may name it otherwise.
        QVERIFY(!ReleaseAuthenticityCheck()(FFile, QStringLiteral("A.DLL"), FSig));
        const auto lower = [](const QString& name) { return name.toLower(); };
        QVERIFY(ReleaseAuthenticityCheck(lower)(FFile, QStringLiteral("A.DLL"), FSig));
    }
};

QTEST_GUILESS_MAIN(TestReleaseAuthenticity)
#include "tst_releaseauthenticity.moc"
