#include "foundation/HostAddresses.h"
#include "foundation/RunAndWait.h"
#include "foundation/ccResources.h"
#include "platform/os/Folders.h"
#include "platform/os/HostLookup.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace cvl;

namespace {

// True when /etc/hosts gives `host` an IPv4 address and the resolver reads that file first.
bool LocalNameInHostsFile(const QString& host)
{
    QFile nss(QStringLiteral("/etc/nsswitch.conf"));
    if (host.isEmpty() || !nss.open(QIODevice::ReadOnly))
        return false;
    bool filesFirst = false;
    for (const QByteArray& line : nss.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && fields[0] == "hosts:")
            filesFirst = fields[1] == "files";
    }
    QFile hosts(QStringLiteral("/etc/hosts"));
    if (!filesFirst || !hosts.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : hosts.readAll().split('\n')) {
        const qsizetype comment = line.indexOf('#');
        const QByteArray data = comment < 0 ? line : line.left(comment);
        const QList<QByteArray> fields = data.simplified().split(' ');
        if (fields.size() >= 2 && !fields[0].contains(':') && fields.mid(1).contains(host.toUtf8()))
            return true;
    }
    return false;
}

} // namespace

class TestRunAndWait : public QObject
{
    Q_OBJECT

private slots:
    void exitCodes_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<quint32>("exitCode");
        QTest::newRow("true") << "/bin/true" << 0u;
        QTest::newRow("exit 3") << "/bin/sh -c \"exit 3\"" << 3u;
        QTest::newRow("found on PATH") << "sh -c \"exit 42\"" << 42u;
    }
    void exitCodes()
    {
        QFETCH(QString, commandLine);
        QFETCH(quint32, exitCode);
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
        QCOMPARE(code, 12345u); // left untouched
        QVERIFY_THROWS_EXCEPTION(EExecuteError, RunAndWaitNormal(QString(), SW_HIDE));
    }

    void waitsForTheEnd()
    {
        // The program's last act is visible once the routine has returned.
        QTemporaryDir dir;
        const QString mark = dir.filePath("done");
        QVERIFY(RunAndWaitNormal(
            QStringLiteral("/bin/sh -c \"sleep 0.2; echo x > '%1'\"").arg(mark), SW_SHOWNORMAL));
        QVERIFY(QFile::exists(mark));
    }

    void hostAddresses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("dotted text") << "127.0.0.1" << QStringList{"127.0.0.1"};
        QTest::newRow("NUL in the name") << QStringLiteral("127.0.0.1\u0000x") << QStringList{};
    }
    void hostAddresses()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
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

    void emptyNameIsTheLocalComputer()
    {
        // Only where the hosts file answers for the local name, so that no name server is asked.
        const QString host = os::HostLookup::LocalHostName();
        if (!LocalNameInHostsFile(host))
            QSKIP("the local host name is not in /etc/hosts with an IPv4 address");
        QStringList list{"stale"};
        GetHostAddresses(QString(), list);
        QVERIFY(!list.isEmpty());
        QCOMPARE(list, os::HostLookup::ResolveIPv4(host));
    }

    void archivePassword_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QByteArray>("middle");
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
        os::SetProgramFolderOverride(program.path());
        {
            QFile f(program.filePath("install.ini"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[Archive]\r\nPasswordPrefix=Ab3!defGhij$lmn\x25\r\n"
                    "PasswordSuffix=Zy9-wvUt+srQp*on\r\n");
        }
        const QByteArray password = MakeArchivePassword(archive);
        os::SetProgramFolderOverride({});
        QCOMPARE(password, "Ab3!defGhij$lmn%" + middle + "Zy9-wvUt+srQp*on");
        QCOMPARE(password.size(), 32 + middle.size());
    }

    void archivePasswordWithoutSettings()
    {
        QTemporaryDir program;
        os::SetProgramFolderOverride(program.path());
        try {
            MakeArchivePassword(QStringLiteral("x1.fxc"));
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
