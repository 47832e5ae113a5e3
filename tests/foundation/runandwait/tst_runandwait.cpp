/*
 * Tests RunAndWait, which starts a command line, waits for it to end and returns its exit code,
 * then GetHostAddresses and MakeArchivePassword. MakeArchivePassword reads two 16-character pieces
 * from install.ini in the program folder and puts the digits of the archive's file name between
 * them. WriteInstallIni points the program folder override at a temporary folder, and each archive
 * test clears the override again so later tests do not read that folder.
 */
#include "foundation/HostAddresses.h"
#include "foundation/RunAndWait.h"
#include "foundation/ccResources.h"
#include "platform/os/Folders.h"
#include "platform/os/MachineIdentity.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace cvl;

class TestRunAndWait : public QObject
{
    Q_OBJECT

    // An install.ini holding the two archive password pieces, in a program folder of the test's.
    static void WriteInstallIni(const QTemporaryDir& program, const QByteArray& prefix,
                                const QByteArray& suffix)
    {
        // The override is left set when this returns; the caller must clear it.
        os::SetProgramFolderOverride(program.path());
        QFile f(program.filePath("install.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Archive]\r\nPasswordPrefix=" + prefix + "\r\nPasswordSuffix=" + suffix + "\r\n");
    }

private slots:
    void exitCodes_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<quint32>("exitCode");
        QTest::newRow("true") << "/bin/true" << 0u;
        QTest::newRow("exit 3") << "/bin/sh -c \"exit 3\"" << 3u;
        // Given without a path, so the routine has to look it up on PATH.
        QTest::newRow("found on PATH") << "sh -c \"exit 42\"" << 42u;
    }
    void exitCodes()
    {
        QFETCH(QString, commandLine);
        QFETCH(quint32, exitCode);
        // A value no listed program exits with, so the comparison proves the exit code was
        // written.
        quint32 code = 12345;
        QVERIFY(RunAndWait(commandLine, SW_HIDE, code, NORMAL_PRIORITY_CLASS));
        QCOMPARE(code, exitCode);
    }

    void missingProgram()
    {
        const QString line = QStringLiteral("/nonexistent/cvl/tracert -d 127.0.0.1");
        quint32 code = 12345;
        try {
            RunAndWait(line, SW_HIDE, code, NORMAL_PRIORITY_CLASS);
            QFAIL("no exception");
        } catch (const EExecuteError& e) {
            QCOMPARE(e.Message(),
                     QStringLiteral("Failed to execute program %1.  Error Code 2.\r\n\r\n"
                                    "Please call technical support.")
                         .arg(line));
        }
        // When the program cannot be started the exit code is not written; an empty command line
        // also throws.
        QCOMPARE(code, 12345u); // left untouched
        QVERIFY_THROWS_EXCEPTION(EExecuteError, RunAndWaitNormal(QString(), SW_HIDE));
    }

    void waitsForTheEnd()
    {
        // The program's last act is visible once the routine has returned.
        QTemporaryDir dir;
        const QString mark = dir.filePath("done");
        // The mark is written only after the sleep, so the file exists on return only if
        // RunAndWaitNormal waited for the program to end.
        QVERIFY(RunAndWaitNormal(
            QStringLiteral("/bin/sh -c \"sleep 0.2; echo x > '%1'\"").arg(mark), SW_SHOWNORMAL));
        QVERIFY(QFile::exists(mark));
    }

    void hostAddresses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("dotted text") << "127.0.0.1" << QStringList{"127.0.0.1"};
        // A name containing NUL resolves to nothing, and the list still ends up empty rather than
        // keeping its old entry.
        QTest::newRow("NUL in the name") << QStringLiteral("127.0.0.1\u0000x") << QStringList{};
    }
    void hostAddresses()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        // Filled beforehand to show that the call replaces the list instead of appending to it.
        QStringList list{"stale"};
        GetHostAddresses(name, list);
        QCOMPARE(list, expected);
    }

    void hostAddressesOfLocalhost()
    {
        QStringList list{"stale"};
        GetHostAddresses(QStringLiteral("localhost"), list);
        QVERIFY2(list.contains("127.0.0.1"), qPrintable(list.join(',')));
        QVERIFY(!list.contains("stale"));
    }

    // The local computer's addresses are its interfaces' own, never a loopback address.
    void emptyNameIsTheLocalComputer()
    {
        QStringList list{"stale"};
        GetHostAddresses(QString(), list);
        // Compared as a whole, so the order must also match MachineIdentity's list.
        QCOMPARE(list, os::MachineIdentity::LocalIPv4Addresses());
        for (const QString& address : list)
            QVERIFY2(!address.startsWith("127."), qPrintable(address));
    }

    void archivePassword_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QByteArray>("middle");
        // Only the file name counts: "cvlclient10.2.4.fxc" gives 1, 0, 2 and 4 in order, so the
        // password is the prefix, "1024" and the suffix, 16 + 4 + 16 = 36 bytes.
        QTest::newRow("digits of the name in order")
            << "/opt/cvl/cvlclient10.2.4.fxc" << QByteArray("1024");
        QTest::newRow("no digits") << "/opt/cvl/client.fxc" << QByteArray();
        QTest::newRow("digits of the folder do not count") << "/rel2024/v9/abc.fxc" << QByteArray();
        QTest::newRow("name only") << "a1b2.fxc" << QByteArray("12");
    }
    void archivePassword()
    {
        QFETCH(QString, archive);
        QFETCH(QByteArray, middle);
        QTemporaryDir program;
        WriteInstallIni(program, "Ab3!defGhij$lmn\x25", "Zy9-wvUt+srQp*on");
        const QByteArray password = MakeArchivePassword(archive);
        os::SetProgramFolderOverride({});
        QCOMPARE(password, "Ab3!defGhij$lmn%" + middle + "Zy9-wvUt+srQp*on");
        // Both pieces are 16 bytes, so the length is 32 plus the digits.
        QCOMPARE(password.size(), 32 + middle.size());
    }

    // A piece that is not 16 printable ASCII characters is refused where it is read, by name.
    void archivePasswordPieceChecked_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QByteArray>("suffix");
        QTest::addColumn<QString>("named");
        // Each row breaks one rule: 15 characters, 17 characters, a blank inside, or a byte
        // outside ASCII.
        QTest::newRow("short prefix")
            << QByteArray("Ab3!defGhij$lmn") << QByteArray("Zy9-wvUt+srQp*on") << "PasswordPrefix";
        QTest::newRow("long suffix") << QByteArray("Ab3!defGhij$lmn%")
                                     << QByteArray("Zy9-wvUt+srQp*onX") << "PasswordSuffix";
        QTest::newRow("blank inside")
            << QByteArray("Ab3!def hij$lmn%") << QByteArray("Zy9-wvUt+srQp*on") << "PasswordPrefix";
        QTest::newRow("not ASCII") << QByteArray("Ab3!defGhij$lmn\xe9")
                                   << QByteArray("Zy9-wvUt+srQp*on") << "PasswordPrefix";
    }
    void archivePasswordPieceChecked()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(QByteArray, suffix);
        QFETCH(QString, named);
        QTemporaryDir program;
        WriteInstallIni(program, prefix, suffix);
        QString message;
        try {
            MakeArchivePassword(QStringLiteral("x1.fxc"));
        } catch (const Exception& e) {
            message = e.Message();
        }
        // Cleared before QCOMPARE, which returns from the test on failure and would otherwise
        // leave the override set.
        os::SetProgramFolderOverride({});
        QCOMPARE(message, QStringLiteral("Installation setting [Archive] %1 in install.ini must be "
                                         "16 printable ASCII characters")
                              .arg(named));
    }

    void archivePasswordWithoutSettings()
    {
        QTemporaryDir program;
        os::SetProgramFolderOverride(program.path());
        try {
            MakeArchivePassword(QStringLiteral("x1.fxc"));
            // Cleared before QFAIL, and again in the catch, because both leave the test at once.
            os::SetProgramFolderOverride({});
            QFAIL("no exception");
        } catch (const Exception& e) {
            os::SetProgramFolderOverride({});
            QVERIFY2(e.Message().contains("PasswordPrefix"), qPrintable(e.Message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestRunAndWait)
#include "tst_runandwait.moc"
