/*
 * Exercises cvl::os::Process on a POSIX host: Windows-style command line splitting, starting
 * programs directly without a shell, exit codes, output redirection to a file, and reaping. Start
 * and StartCommandLine return 0 or an errno value. WaitForExit returns the exit status, 128 plus
 * the signal number for a killed child, or -1 when nothing was started, and it gives the same
 * result when called again. Several tests rely on /bin/sh, /bin/true, /bin/echo, /usr/bin/printf
 * and /proc being present.
 */
#include "platform/os/Process.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using cvl::os::Process;

class TestProcess : public QObject
{
    Q_OBJECT

private slots:
    // Raw string literals are avoided here: moc misreads some of them.
    // The Windows rules: the program name takes no escapes; arguments honour quotes, backslashes
    // before quotes, and runs of quotes.
    void splitCommandLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("plain") << "prog a b" << QStringList{"prog", "a", "b"};
        // Blanks alone still give one empty program name, while an empty line gives no entries at
        // all.
        QTest::newRow("blank line") << " \t  " << QStringList{""};
        QTest::newRow("empty line") << "" << QStringList{};
        QTest::newRow("tabs and repeated blanks")
            << "prog\ta \t  b  " << QStringList{"prog", "a", "b"};
        QTest::newRow("quoted program with blanks")
            << "\"C:\\Program Files\\app.exe\" -x"
            << QStringList{"C:\\Program Files\\app.exe", "-x"};
        QTest::newRow("program keeps backslashes and quotes inside")
            << "C:\\dir\\a\"b.exe x" << QStringList{"C:\\dir\\a\"b.exe", "x"};
        // After the closing quote of the program name, the next character starts a new argument
        // even without a blank.
        QTest::newRow("text after quoted program is a new argument")
            << "\"a b\"c d" << QStringList{"a b", "c", "d"};
        QTest::newRow("unterminated quoted program") << "\"prog x" << QStringList{"prog x"};
        // The program name ends at the first blank, so a leading blank makes the name empty.
        QTest::newRow("leading blank gives an empty program name")
            << "  prog x" << QStringList{"", "prog", "x"};
        QTest::newRow("quoted argument") << "prog \"a b\" c" << QStringList{"prog", "a b", "c"};
        // Two backslashes before b stay two backslashes; in d"e f"g the quotes only toggle
        // quoting, and the pieces join into one argument.
        QTest::newRow("backslashes not before a quote are literal")
            << "prog a\\\\b d\"e f\"g h" << QStringList{"prog", "a\\\\b", "de fg", "h"};
        // Three backslashes before a quote give one backslash and a literal quote.
        QTest::newRow("odd backslashes escape the quote")
            << "prog a\\\\\\\"b c d" << QStringList{"prog", "a\\\"b", "c", "d"};
        // Four backslashes before a quote give two backslashes, and the quote opens a quoted part
        // that takes in the blank.
        QTest::newRow("even backslashes then quote opens")
            << "prog a\\\\\\\\\"b c\" d e" << QStringList{"prog", "a\\\\b c", "d", "e"};
        QTest::newRow("single escaped quote") << "prog \\\"x\\\"" << QStringList{"prog", "\"x\""};
        QTest::newRow("empty quoted argument") << "prog \"\" x" << QStringList{"prog", "", "x"};
        QTest::newRow("trailing empty quoted argument")
            << "prog x \"\"" << QStringList{"prog", "x", ""};
        // Inside quotes, two quotes give one literal quote and end the quoted part, so the blank
        // before c separates again.
        QTest::newRow("doubled quote inside quotes closes them")
            << "prog a\"b\"\" c d" << QStringList{"prog", "ab\"", "c", "d"};
        QTest::newRow("doubled quote between quoted parts")
            << "prog \"a\"\"b\"" << QStringList{"prog", "a\"b"};
        // Each run of three quotes opens quoting and then, as a doubled quote, gives one literal
        // quote and closes it.
        QTest::newRow("triple quotes") << "prog \"\"\"a\"\"\"" << QStringList{"prog", "\"a\""};
        QTest::newRow("unterminated quoted argument") << "prog \"a b" << QStringList{"prog", "a b"};
        // Backslashes not followed by a quote stay as they are, even at the very end of the line.
        QTest::newRow("trailing backslashes")
            << "prog a\\\\ b\\" << QStringList{"prog", "a\\\\", "b\\"};
        QTest::newRow("non-ASCII kept")
            << QStringLiteral("prog \u00e9t\u00e9 \"\u20ac x\"")
            << QStringList{"prog", QStringLiteral("\u00e9t\u00e9"), QStringLiteral("\u20ac x")};
    }
    void splitCommandLine()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, expected);
        QCOMPARE(Process::SplitCommandLine(line), expected);
    }

    void exitCodes_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("true") << "/bin/true" << 0;
        QTest::newRow("false on PATH") << "false" << 1;
        QTest::newRow("exit 3") << "/bin/sh -c \"exit 3\"" << 3;
        QTest::newRow("exit 255") << "/bin/sh -c \"exit 255\"" << 255;
        // The shell kills itself with signal 9, so the status reads 128 + 9 = 137.
        QTest::newRow("killed by a signal") << "/bin/sh -c \"kill -9 $$\"" << 128 + SIGKILL;
        // Without a shell in between, ";" is only text: sh gets "exit 7" as its script and the
        // rest as $0, $1 and $2.
        QTest::newRow("no shell in between") << "/bin/sh -c \"exit 7\" ; exit 9" << 7;
    }
    void exitCodes()
    {
        QFETCH(QString, line);
        QFETCH(int, exitCode);
        Process p;
        // The program is started and running before it is waited for.
        QCOMPARE(p.StartCommandLine(line), 0);
        QVERIFY(p.IsRunning());
        QCOMPARE(p.WaitForExit(), exitCode);
        QVERIFY(!p.IsRunning());
        QCOMPARE(p.WaitForExit(), exitCode); // the result stays
    }

    void startErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        QTest::newRow("missing program by path")
            << QStringList{"/nonexistent/dir/program"} << ENOENT;
        QTest::newRow("missing program on PATH")
            << QStringList{"cvl-no-such-program-xyz"} << ENOENT;
        QTest::newRow("empty list") << QStringList{} << ENOENT;
        QTest::newRow("empty program name") << QStringList{""} << ENOENT;
        // Splitting gives an empty program name first, which fails the same way as an empty name.
        QTest::newRow("command line starting with a blank")
            << Process::SplitCommandLine(" /bin/true") << ENOENT;
        // A C argument string cannot carry a NUL, so the start is refused with EINVAL and no
        // process is left running.
        QTest::newRow("NUL in an argument")
            << QStringList{"/bin/true", QStringLiteral("a\u0000b")} << EINVAL;
    }
    void startErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, error);
        Process p;
        QCOMPARE(p.Start(arguments), error);
        QVERIFY(!p.IsRunning());
        // -1 marks that no process was ever started.
        QCOMPARE(p.WaitForExit(), -1);
    }

    void fileErrors_data()
    {
        QTest::addColumn<QFile::Permissions>("permissions");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("error");
        // Owner read and write only: the file exists, but starting it is refused with EACCES.
        QTest::newRow("not executable")
            << (QFile::ReadOwner | QFile::WriteOwner) << QByteArray("#!/bin/sh\n") << EACCES;
        // No shell steps in for a file that is no program.
        QTest::newRow("executable but no program")
            << (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) << QByteArray("exit 0\n")
            << ENOEXEC;
    }
    void fileErrors()
    {
        QFETCH(QFile::Permissions, permissions);
        QFETCH(QByteArray, content);
        QFETCH(int, error);
        QTemporaryDir dir;
        QFile f(dir.filePath("program"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        QVERIFY(f.setPermissions(permissions));
        Process p;
        QCOMPARE(p.Start({f.fileName()}), error);
        QVERIFY(!p.IsRunning());
    }

    void argumentsArriveUnchanged()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath("out.txt");
        Process p;
        // Blanks, quotes, a "$" and a glob reach the program as written: no shell expands them.
        QCOMPARE(
            p.StartCommandLine("/usr/bin/printf \"%s|\" \"a b\" \"$HOME\" \"*\" \\\"q\\\"", out),
            0);
        QCOMPARE(p.WaitForExit(), 0);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("a b|$HOME|*|\"q\"|"));
    }

    void standardOutputReplacesFile()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath("trace.txt");
        {
            QFile f(out);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Longer than the new output, so leftovers would show if the file were not truncated.
            f.write("old text that is longer than the new output\n");
        }
        Process p;
        QCOMPARE(p.Start({"/bin/echo", "hop"}, out), 0);
        QCOMPARE(p.WaitForExit(), 0);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("hop\n"));
    }

    // Standard error joins the output file only when asked, in the order it was written.
    void standardErrorToo_data()
    {
        QTest::addColumn<bool>("errorToo");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("output only") << false << QByteArray("out 1\nout 2\n");
        // With errorToo both streams go into the one file, so the three lines keep the order in
        // which the shell wrote them.
        QTest::newRow("error too") << true << QByteArray("out 1\nerr\nout 2\n");
    }
    void standardErrorToo()
    {
        QFETCH(bool, errorToo);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        const QString out = dir.filePath("trace.txt");
        Process p;
        QCOMPARE(p.Start({"/bin/sh", "-c", "echo out 1; echo err >&2; echo out 2"}, out, errorToo),
                 0);
        QCOMPARE(p.WaitForExit(), 0);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), expected);
    }

    void outputFileInMissingFolderFails()
    {
        Process p;
        // The output file cannot be created, so the start fails with ENOENT and nothing runs.
        QCOMPARE(p.Start({"/bin/true"}, "/nonexistent/dir/out.txt"), ENOENT);
        QVERIFY(!p.IsRunning());
    }

    void descriptorsAreNotInherited()
    {
        // A descriptor opened without close-on-exec must still not reach the child.
        const int fd = ::open("/dev/null", O_RDONLY);
        // Above 2, so the check is about an extra descriptor rather than a standard stream.
        QVERIFY(fd > 2);
        Process p;
        const int rc =
            p.Start({"/bin/sh", "-c", QStringLiteral("[ -e /proc/self/fd/%1 ]").arg(fd)});
        ::close(fd);
        QCOMPARE(rc, 0);
        QCOMPARE(p.WaitForExit(), 1);
    }

    void endedProgramIsReapedWithTheObject()
    {
        pid_t pid = -1;
        {
            Process p;
            QCOMPARE(p.Start({"/bin/true"}), 0);
            pid = p.Pid();
            siginfo_t info{};
            // Waits for the end but leaves the child to be reaped.
            QCOMPARE(::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
        }
        // Once the object is gone, ECHILD from waitpid shows the child was already reaped, so
        // destroying the Process collected it.
        errno = 0;
        QCOMPARE(::waitpid(pid, nullptr, WNOHANG), -1);
        QCOMPARE(errno, ECHILD);
    }

    void secondStartRefused()
    {
        Process p;
        QCOMPARE(p.Start({"/bin/true"}), 0);
        // EBUSY while the first process is still held; that process's result remains available
        // afterwards.
        QCOMPARE(p.Start({"/bin/true"}), EBUSY);
        QCOMPARE(p.WaitForExit(), 0);
    }
};

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
