// The settings password that guards the advanced settings dialog is kept enciphered in
// "usercfg.ini"; a file written before that, holding it in the clear, still reads.
#include "foundation/Globals.h"
#include "foundation/ccCrypt.h"
#include "platform/os/Folders.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace cvl;

class TestSettingsPassword : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FFolder;

    QString UserCfg() const { return FFolder->filePath(QStringLiteral("usercfg.ini")); }

    QByteArray ReadUserCfg() const
    {
        QFile f(UserCfg());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void WriteUserCfg(const QByteArray& text)
    {
        QFile f(UserCfg());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(f.write(text) == text.size());
    }

private slots:
    void init()
    {
        FFolder = std::make_unique<QTemporaryDir>();
        QVERIFY(FFolder->isValid());
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/install.ini"),
                            FFolder->filePath(QStringLiteral("install.ini"))));
        os::SetProgramFolderOverride(FFolder->path() + QStringLiteral("/"));
    }
    void cleanup()
    {
        EndGlobals();
        os::SetProgramFolderOverride({});
        FFolder.reset();
    }

    // Written: neither the name nor the password can be read from the file, and the entry is
    // the suite's ordinary secure entry. Blanks around the password stay (the prompt compares
    // exactly); one of blanks only is no password, as in the clear.
    void storedEnciphered_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("read");
        QTest::newRow("words") << QStringLiteral("Guard Seven") << QStringLiteral("Guard Seven");
        QTest::newRow("blanks around kept")
            << QStringLiteral(" Guard7 ") << QStringLiteral(" Guard7 ");
        QTest::newRow("blanks only: no guard") << QStringLiteral("   ") << QString();
    }
    void storedEnciphered()
    {
        QFETCH(QString, password);
        QFETCH(QString, read);
        GlobalsScope scope({QStringLiteral("prog")});
        QCOMPARE(Global->SecureClientAdv(), QString());
        Global->SetUseAppDir(false);
        Global->SetSecureClientAdv(password);
        const QByteArray file = ReadUserCfg();
        QVERIFY2(!file.contains("SecureClientAdv"), file.constData());
        QVERIFY2(!file.contains("Guard"), file.constData());
        QVERIFY(file.contains("[Config]\r\nUseAppDir=0\r\n"));
        QCOMPARE(UserCfgIni->ReadStringSecure(QStringLiteral("Config"),
                                              QStringLiteral("SecureClientAdv"), QString()),
                 read);
        QCOMPARE(Global->SecureClientAdv(), read);
        Global->SetSecureClientAdv(QString());
        QCOMPARE(Global->SecureClientAdv(), QString());
    }

    // A password kept in the clear by earlier versions reads as it is until it is written again;
    // writing replaces it, an empty one too.
    void clearEntryOfEarlierFiles_data()
    {
        QTest::addColumn<QString>("next");
        QTest::newRow("new password") << QStringLiteral("New2");
        QTest::newRow("guard removed") << QString();
    }
    void clearEntryOfEarlierFiles()
    {
        QFETCH(QString, next);
        WriteUserCfg("[CryptINI]\r\nVersion=2\r\n[Config]\r\nUseAppDir=0\r\n"
                     "SecureClientAdv=Legacy1\r\n");
        GlobalsScope scope({QStringLiteral("prog")});
        QCOMPARE(Global->SecureClientAdv(), QStringLiteral("Legacy1"));
        Global->SetSecureClientAdv(next);
        QCOMPARE(Global->SecureClientAdv(), next);
        const QByteArray file = ReadUserCfg();
        QVERIFY2(!file.contains("Legacy1"), file.constData());
        QVERIFY(!file.contains("SecureClientAdv"));
        QVERIFY(!Global->UseAppDir());
    }

    // A clear entry next to an enciphered one was written later, by an earlier version: it
    // counts.
    void clearEntryWrittenLaterWins()
    {
        GlobalsScope scope({QStringLiteral("prog")});
        Global->SetSecureClientAdv(QStringLiteral("Mine"));
        // What an earlier version writes.
        UserCfgIni->WriteString(QStringLiteral("Config"), QStringLiteral("SecureClientAdv"),
                                QStringLiteral("Theirs"));
        QCOMPARE(Global->SecureClientAdv(), QStringLiteral("Theirs"));
        Global->SetSecureClientAdv(QStringLiteral("Mine again"));
        QCOMPARE(Global->SecureClientAdv(), QStringLiteral("Mine again"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsPassword)
#include "tst_settingspassword.moc"
