/*
 * Tests the launcher's client-start helpers: the caption fragment, both command-line forms, server
 * address resolution and starting the client program. initTestCase copies install.ini into a
 * temporary program folder, points the program folder there and then creates the GlobalsScope, so
 * Global is usable by every test; cleanupTestCase undoes this in reverse order. The ordinary-form
 * test recovers the one-time key left in Global->LastAccess() to decipher the credential. The
 * start tests copy a program that writes its argv to the file named by CVL_CLIENT_REPORT, then
 * read that file back.
 */
#include "foundation/Globals.h"
#include "foundation/ccCrypt.h"
#include "launcher/ClientStart.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace cvl;

namespace {

// What the stand-in client reported: its arguments, one per entry.
QStringList ReadReport(const QString& path)
{
    // The started program runs asynchronously, so this waits up to 10000 ms for the report; a
    // timeout or open failure gives an empty list.
    if (!QTest::qWaitFor([&] { return QFile::exists(path); }, 10000))
        return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // Only "argv[...]=" lines count, kept in file order; the value is everything after the
        // first '='.
        if (line.startsWith("argv[")) {
            const QByteArray value = line.mid(line.indexOf('=') + 1);
            arguments.append(QString::fromUtf8(value));
        }
    }
    return arguments;
}

} // namespace

class TestClientStart : public QObject
{
    Q_OBJECT

    QTemporaryDir FFolder;
    // Created after the program folder override so the settings are read from FFolder; reset
    // before the override is cleared.
    std::unique_ptr<GlobalsScope> FGlobals;

    // The one-time key text recovered from LastAccess, as the client program recovers it.
    static QByteArray OneTimeKey()
    {
        // LastAccess is converted to ANSI and deciphered with the current date's daily key.
        return DecryptFromHex(os::ToAnsi(Global->LastAccess()), DailyKeyText(QDate::currentDate()));
    }

private slots:
    void initTestCase()
    {
        // A program folder of this test's own: the settings files land there.
        QVERIFY(FFolder.isValid());
        const QString installIni =
            QCoreApplication::applicationDirPath() + QStringLiteral("/install.ini");
        // The copy must exist before the override and GlobalsScope below read the folder.
        QVERIFY(QFile::copy(installIni, FFolder.filePath(QStringLiteral("install.ini"))));
        os::SetProgramFolderOverride(FFolder.path());
        FGlobals = std::make_unique<GlobalsScope>(QCoreApplication::arguments());
    }
    void cleanupTestCase()
    {
        // Teardown in reverse order of setup.
        FGlobals.reset();
        os::SetProgramFolderOverride({});
    }

    void captionPart_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("part");
        // A blank-only caption yields nothing, the same as an empty one.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("blanks and controls") << QStringLiteral(" \t ") << QString();
        // Outer blanks are trimmed and a leading blank separates the part from the preceding
        // argument.
        QTest::newRow("inner blanks kept, outer trimmed")
            << QStringLiteral("  Smith Clinic ") << QStringLiteral(" -Caption:Smith Clinic");
    }
    void captionPart()
    {
        QFETCH(QString, caption);
        QFETCH(QString, part);
        QCOMPARE(ClientCaptionPart(caption), part);
    }

    void localHostForm_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("line");
        QTest::newRow("blanks become tildes")
            << QStringLiteral("Mary Ann Lee") << QStringLiteral("9020") << QString()
            << QStringLiteral("/p/CVLCLIENT.EXE -user:Mary~Ann~Lee -addr:127.0.0.1 -localhost "
                              "-port:9020");
        // An empty port still emits "-port:" before the caption part.
        QTest::newRow("empty port, caption")
            << QStringLiteral("Bob") << QString() << QStringLiteral("Smith Clinic")
            << QStringLiteral("/p/CVLCLIENT.EXE -user:Bob -addr:127.0.0.1 -localhost -port: "
                              "-Caption:Smith Clinic");
    }
    void localHostForm()
    {
        QFETCH(QString, user);
        QFETCH(QString, port);
        QFETCH(QString, caption);
        QFETCH(QString, line);
        // Sentinel value: any token written by the build would replace it.
        Global->SetLastAccess(QStringLiteral("untouched"));
        // Neither the password nor the address is used; no token is written.
        QCOMPARE(BuildClientCommandLine(QStringLiteral("/p/CVLCLIENT.EXE"), user,
                                        QStringLiteral("secret"), QStringLiteral("10.1.1.1"), port,
                                        caption, true),
                 line);
        QCOMPARE(Global->LastAccess(), QStringLiteral("untouched"));
    }

    void serverAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        QTest::newRow("dotted") << QStringLiteral("10.20.30.40") << QStringLiteral("10.20.30.40");
        // A host name resolves to its dotted IPv4 address.
        QTest::newRow("host name") << QStringLiteral("localhost") << QStringLiteral("127.0.0.1");
        // A label longer than 63 characters: the resolver refuses it without asking any server.
        QTest::newRow("unresolvable") << QString(64, u'x') + QStringLiteral(".test") << QString();
        // Empty input gives an empty address.
        QTest::newRow("empty") << QString() << QString();
    }
    void serverAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        QCOMPARE(ClientServerAddress(address), expected);
    }

    // The credential deciphers with the key left in LastAccess, and each start hands over a new
    // one.
    void ordinaryForm()
    {
        const QString exe = QStringLiteral("/p/CVLCLIENT.EXE");
        const QString user = QStringLiteral("Mary Ann");
        // The non-ASCII character and the ';' check that the credential "user;password"
        // round-trips through the ANSI conversion.
        const QString password = QStringLiteral("P\u00e4ss;word");
        QStringList credentials;
        // Two builds, so the two credentials can be compared.
        for (int i = 0; i < 2; ++i) {
            const QString line = BuildClientCommandLine(
                exe, user, password, QStringLiteral("localhost"), QStringLiteral("9011"),
                QStringLiteral(" Smith Clinic "), false);
            const QRegularExpression form(QStringLiteral(
                "^/p/CVLCLIENT\\.EXE -user:([0-9A-F]+) -addr:127\\.0\\.0\\.1 -port:9011 "
                "-Caption:Smith Clinic$"));
            const QRegularExpressionMatch match = form.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            const QByteArray key = OneTimeKey();
            // The one-time key is expected to be 29 characters long.
            QCOMPARE(key.size(), 29);
            QCOMPARE(DecryptFromHex(match.captured(1).toLatin1(), key),
                     os::ToAnsi(user + u';' + password));
            credentials.append(match.captured(1));
        }
        // Each build writes a new key, so identical input must give different ciphertext.
        QVERIFY(credentials[0] != credentials[1]);
    }

    // The stand-in receives the segments as the Windows rules split them, and the program run is
    // the one named, even in a folder whose name has a blank.
    void start_data()
    {
        QTest::addColumn<QString>("folderName");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("plain folder")
            << QStringLiteral("client") << QStringLiteral(" -user:ABC -addr:1.2.3.4 -port:9011")
            << QStringList{QStringLiteral("-user:ABC"), QStringLiteral("-addr:1.2.3.4"),
                           QStringLiteral("-port:9011")};
        // The character outside the code page arrives as '?' and the caption's blanks split it
        // into three arguments.
        QTest::newRow("caption with blanks and a character outside the code page")
            << QStringLiteral("client")
            << QStringLiteral(" -user:ABC -addr: -port: -Caption:Smith \u4e2d Clinic")
            << QStringList{QStringLiteral("-user:ABC"), QStringLiteral("-addr:"),
                           QStringLiteral("-port:"),    QStringLiteral("-Caption:Smith"),
                           QStringLiteral("?"),         QStringLiteral("Clinic")};
        // The unquoted path splits at the folder's blank, so "client/CVLCLIENT.EXE" arrives as an
        // argument, while the first reported entry must still be exe.
        QTest::newRow("folder with a blank")
            << QStringLiteral("my client") << QStringLiteral(" -user:X -addr:a -port:1")
            << QStringList{QStringLiteral("client/CVLCLIENT.EXE"), QStringLiteral("-user:X"),
                           QStringLiteral("-addr:a"), QStringLiteral("-port:1")};
    }
    void start()
    {
        QFETCH(QString, folderName);
        QFETCH(QString, tail);
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        const QString folder = dir.filePath(folderName);
        QVERIFY(QDir().mkpath(folder));
        const QString exe = folder + QStringLiteral("/CVLCLIENT.EXE");
        QVERIFY(QFile::copy(
            QCoreApplication::applicationDirPath() + QStringLiteral("/cvl_client_standin"), exe));
        const QString report = dir.filePath(QStringLiteral("report.txt"));
        // Tells the copied program where to write its report; unset once the report has been read.
        qputenv("CVL_CLIENT_REPORT", QFile::encodeName(report));

        // Zero means the start succeeded.
        QCOMPARE(StartClientProgram(exe, exe + tail), 0);
        const QStringList received = ReadReport(report);
        QVERIFY(!received.isEmpty());
        QCOMPARE(received.first(), exe);
        QCOMPARE(received.mid(1), arguments);
        qunsetenv("CVL_CLIENT_REPORT");
    }

    void startMissingProgram()
    {
        QTemporaryDir dir;
        const QString exe = dir.filePath(QStringLiteral("CVLCLIENT.EXE"));
        // The temporary folder is empty, so the start fails with ENOENT.
        QCOMPARE(StartClientProgram(exe, exe + QStringLiteral(" -user:X")), ENOENT);
    }
};

QTEST_GUILESS_MAIN(TestClientStart)
#include "tst_clientstart.moc"
