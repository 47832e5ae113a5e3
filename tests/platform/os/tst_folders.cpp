/*
 * Checks ToAnsi and FromAnsi by round-tripping text through the code page, including unmappable
 * characters that become "?", then FindFileNoCase and the ProgramFolder override. Each data row is
 * converted both ways, so a row passes only when the mapping is exact in both directions.
 */
#include "platform/os/AnsiCodePage.h"
#include "platform/os/Folders.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace cvl::os;

class TestFolders : public QObject
{
    Q_OBJECT

private slots:
    void ansiRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("ansi");
        QTest::newRow("ascii") << QStringLiteral("Abc 123") << QByteArray("Abc 123");
        QTest::newRow("latin1") << QStringLiteral("M\u00fcller \u00e9")
                                << QByteArray("M\xfcller \xe9");
        QTest::newRow("euro and quotes")
            << QStringLiteral("\u20ac\u201c\u201d\u0178") << QByteArray("\x80\x93\x94\x9f");
        // Bytes the page leaves unassigned round-trip as the control character of the same value.
        QTest::newRow("unassigned bytes")
            << QStringLiteral("\u0081\u009d") << QByteArray("\x81\x9d");
    }
    void ansiRoundTrip()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, ansi);
        QCOMPARE(ToAnsi(text), ansi);
        QCOMPARE(FromAnsi(ansi), text);
    }

    void ansiUnmappable()
    {
        // A character outside the code page, and one outside the basic plane, each become one "?".
        QCOMPARE(ToAnsi(QStringLiteral("a\u4e2db\U0001F600c")), QByteArray("a?b?c"));
    }

    void findFileIgnoresAsciiCase()
    {
        QTemporaryDir dir;
        const QString folder = WithTrailingSlash(dir.path());
        QFile f(folder + QStringLiteral("CVLCLIENT.EXE"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // An existing file is found in whatever case it is stored; a missing one comes back as the
        // folder plus the name as asked.
        QCOMPARE(FindFileNoCase(folder, QStringLiteral("cvlclient.exe")),
                 folder + QStringLiteral("CVLCLIENT.EXE"));
        QCOMPARE(FindFileNoCase(folder, QStringLiteral("usercfg.ini")),
                 folder + QStringLiteral("usercfg.ini"));
    }

    void programFolderOverride()
    {
        // The folder ends in a slash, and one is appended to an override given without it.
        QVERIFY(ProgramFolder().endsWith(u'/'));
        SetProgramFolderOverride(QStringLiteral("/tmp/x"));
        QCOMPARE(ProgramFolder(), QStringLiteral("/tmp/x/"));
        // An empty override falls back to the real program folder.
        SetProgramFolderOverride({});
        QVERIFY(ProgramFolder() != QStringLiteral("/tmp/x/"));
    }
};

QTEST_GUILESS_MAIN(TestFolders)
#include "tst_folders.moc"
