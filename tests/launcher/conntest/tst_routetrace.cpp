// The route trace underneath the connectivity test: which addresses may reach the route-trace
// program, which lines of its output the log shows, and a real trace to this machine written into
// a folder whose path holds blanks.
#include "TestSupport.h"
#include "foundation/ccResources.h"
#include "launcher/ConnectivityProbes.h"
#include "launcher/RouteTrace.h"
#include "platform/os/Folders.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cvl;

namespace {

// Captured outputs of the Linux route-trace program, LF lines.
const QByteArray kReached = "traceroute to 127.0.0.1 (127.0.0.1), 30 hops max, 60 byte packets\n"
                            " 1  localhost (127.0.0.1)  0.021 ms  0.005 ms  0.004 ms\n";

// Hops 2 and 3 time out between answered hops, and hops 6 to 10 time out with no answer after
// them. The expected list keeps 2 and 3 in place and drops 6 to 10.
const QByteArray kGapsThenSilence =
    "traceroute to carevale.example.com (203.0.113.10), 30 hops max, 60 byte packets\n"
    " 1  _gateway (192.168.1.1)  0.512 ms  0.470 ms  0.452 ms\n"
    " 2  * * *\n"
    " 3  * * *\n"
    " 4  10.20.0.1 (10.20.0.1)  9.871 ms  9.805 ms  10.112 ms\n"
    " 5  * 198.51.100.7 (198.51.100.7)  12.301 ms *\n"
    " 6  * * *\n"
    " 7  * * *\n"
    " 8  * * *\n"
    " 9  * * *\n"
    "10  * * *\n";

// Hop 3 answers with !H markers, and only hops 29 and 30 follow it in the capture. Those two are
// time-outs with nothing answered after them, so they are hidden.
const QByteArray kUnreachableHost =
    "traceroute to 203.0.113.99 (203.0.113.99), 30 hops max, 60 byte packets\n"
    " 1  _gateway (192.168.1.1)  0.410 ms  0.388 ms  0.371 ms\n"
    " 2  * * *\n"
    " 3  203.0.113.1 (203.0.113.1)  3.000 ms !H  3.112 ms !H *\n"
    "29  * * *\n"
    "30  * * *\n";

// The Windows trace, CR LF lines, as the suite's servers' own support staff have it.
const QByteArray kWindowsTrace = "\r\n"
                                 "Tracing route to carevale.example.com [203.0.113.10]\r\n"
                                 "over a maximum of 30 hops:\r\n"
                                 "\r\n"
                                 "  1    <1 ms    <1 ms    <1 ms  192.168.1.1\r\n"
                                 "  2     *        *        *     Request timed out.\r\n"
                                 "  3    12 ms    11 ms    12 ms  203.0.113.10\r\n"
                                 "\r\n"
                                 "Trace complete.\r\n";

// Has no header lines. The upper-case time-out at hop 2 is followed by a blank line, and the
// time-out at hop 4 is followed by the closing line. Both time-outs are expected to vanish while
// the blank and closing lines stay.
const QByteArray kWindowsTimedOutBeforeEnd =
    "  1    <1 ms    <1 ms    <1 ms  192.168.1.1\r\n"
    "  2     *        *        *     REQUEST TIMED OUT.\r\n"
    "\r\n"
    "  3    12 ms    11 ms    12 ms  203.0.113.10\r\n"
    "  4     *        *        *     Request timed out.\r\n"
    "Trace complete.\r\n";

} // namespace

// Qt test class. QTest runs each slot that has a matching _data slot once per row, and QFETCH
// reads that row's columns. Some tests run the installed route-trace program, and others put a
// shell script named traceroute first on PATH to see exactly what the program receives.
class TestRouteTrace : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs an input with what TraceAddress returns, and an empty result means refused.
    // Dotted numbers need exactly four parts of 0 to 255. Names need labels of ASCII letters,
    // digits and inner hyphens.
    void traceAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("traced");
        QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1");
        QTest::newRow("top of range")
            << QStringLiteral("255.255.255.255") << QStringLiteral("255.255.255.255");
        QTest::newRow("zeros") << QStringLiteral("0.0.0.0") << QStringLiteral("0.0.0.0");
        // 256 is one past the largest value a part may take.
        QTest::newRow("number above 255") << QStringLiteral("256.1.1.1") << QString();
        QTest::newRow("three numbers") << QStringLiteral("10.1.2") << QString();
        QTest::newRow("five numbers") << QStringLiteral("10.1.2.3.4") << QString();
        // Decimal numbers, whatever their zeros; the program, which would read them as octal,
        // gets the plain form.
        QTest::newRow("leading zero read as decimal")
            << QStringLiteral("010.0.0.1") << QStringLiteral("10.0.0.1");
        // Leading zeros are stripped per part: 001 becomes 1 and 010 becomes 10.
        QTest::newRow("zeros in every number")
            << QStringLiteral("192.168.001.010") << QStringLiteral("192.168.1.10");
        // 0000 collapses to 0, and 0255 is 255, still in range.
        QTest::newRow("many zeros")
            << QStringLiteral("0000.00.0255.1") << QStringLiteral("0.0.255.1");
        // 0256 is 256 once its zero is gone, so the range check applies to the decimal value, not
        // the digit count.
        QTest::newRow("zeros above 255") << QStringLiteral("0256.1.1.1") << QString();
        // An empty part between two dots is refused rather than read as zero.
        QTest::newRow("empty number") << QStringLiteral("10..2.3") << QString();
        QTest::newRow("host name")
            << QStringLiteral("carevale.example.com") << QStringLiteral("carevale.example.com");
        QTest::newRow("single label") << QStringLiteral("localhost") << QStringLiteral("localhost");
        QTest::newRow("digit first, RFC 1123")
            << QStringLiteral("3com.example") << QStringLiteral("3com.example");
        QTest::newRow("inner hyphen")
            << QStringLiteral("sftp-1.care-vale.net") << QStringLiteral("sftp-1.care-vale.net");
        // The ASCII form of an international name passes, while the raw form in the non-ASCII row
        // is refused.
        QTest::newRow("punycode") << QStringLiteral("xn--bcher-kva.example")
                                  << QStringLiteral("xn--bcher-kva.example");
        // 63 letters plus ".com" is accepted, so 63 is the longest label allowed.
        QTest::newRow("label of 63") << QString(63, u'a') + QStringLiteral(".com")
                                     << (QString(63, u'a') + QStringLiteral(".com"));
        QTest::newRow("label of 64") << QString(64, u'a') + QStringLiteral(".com") << QString();
        // Three labels of 63 plus a dot give 192 characters, and 61 more make 253. This is the
        // longest name allowed; the next row, with 62 more, makes 254 and is refused.
        QTest::newRow("name of 253")
            << (QString(63, u'a') + u'.').repeated(3) + QString(61, u'b')
            << ((QString(63, u'a') + u'.').repeated(3) + QString(61, u'b'));
        QTest::newRow("name of 254")
            << (QString(63, u'a') + u'.').repeated(3) + QString(62, u'b') << QString();
        // The program would take this as one of its options, so a leading hyphen is refused.
        QTest::newRow("leading hyphen, an option") << QStringLiteral("-w") << QString();
        QTest::newRow("label ending in hyphen") << QStringLiteral("care-.com") << QString();
        QTest::newRow("trailing dot") << QStringLiteral("carevale.com.") << QString();
        QTest::newRow("leading dot") << QStringLiteral(".carevale.com") << QString();
        QTest::newRow("underscore") << QStringLiteral("care_vale.com") << QString();
        QTest::newRow("blank inside") << QStringLiteral("care vale.com") << QString();
        // Blanks are not trimmed; a leading blank refuses the whole input.
        QTest::newRow("surrounding blanks") << QStringLiteral(" 127.0.0.1") << QString();
        // Shell characters such as ;, $(), > and a double quote are each refused.
        QTest::newRow("command chained") << QStringLiteral("127.0.0.1;touch x") << QString();
        QTest::newRow("command substituted") << QStringLiteral("$(id)") << QString();
        QTest::newRow("redirection") << QStringLiteral("127.0.0.1>x") << QString();
        QTest::newRow("quote") << QStringLiteral("a\"b") << QString();
        QTest::newRow("non-ASCII letter") << QStringLiteral("b\u00fccher.de") << QString();
        // An empty input gives an empty result.
        QTest::newRow("empty") << QString() << QString();
    }
    void traceAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, traced);
        QCOMPARE(TraceAddress(address), traced);
    }

    // A line counts as a time-out when a hop number is followed only by stars, in any count and
    // with trailing blanks allowed. It also counts when it holds "request timed out" in any letter
    // case.
    void timedOutLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("timedOut");
        QTest::newRow("all stars") << QStringLiteral(" 2  * * *") << true;
        QTest::newRow("two-digit hop") << QStringLiteral("30  * * *") << true;
        QTest::newRow("one probe") << QStringLiteral(" 4  *") << true;
        QTest::newRow("trailing blanks") << QStringLiteral(" 4  * * *  ") << true;
        // A star beside an answered probe does not make the line a time-out.
        QTest::newRow("one probe answered")
            << QStringLiteral(" 5  * 198.51.100.7 (198.51.100.7)  12.301 ms *") << false;
        QTest::newRow("answered") << QStringLiteral(" 1  localhost (127.0.0.1)  0.021 ms") << false;
        QTest::newRow("Windows") << QStringLiteral(
                                        "  2     *        *        *     Request timed out.")
                                 << true;
        // The phrase alone suffices, even without a hop number or stars.
        QTest::newRow("Windows, other case") << QStringLiteral("request TIMED out.") << true;
        // Stars without a leading hop number are not a time-out.
        QTest::newRow("stars without hop") << QStringLiteral("* * *") << false;
        QTest::newRow("blank") << QStringLiteral("   ") << false;
    }
    void timedOutLine()
    {
        QFETCH(QString, line);
        QFETCH(bool, timedOut);
        QCOMPARE(IsTimedOutLine(line), timedOut);
    }

    // The output file as written by the program, read and filtered as the log shows it.
    void shownLines_data()
    {
        // Raw file bytes in, and the list of lines the log would show out.
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("reached at once")
            << kReached
            << QStringList{
                   QStringLiteral(
                       "traceroute to 127.0.0.1 (127.0.0.1), 30 hops max, 60 byte packets"),
                   QStringLiteral(" 1  localhost (127.0.0.1)  0.021 ms  0.005 ms  0.004 ms")};
        // Time-out lines are held and only shown, in their original order, once an answered line
        // follows them.
        QTest::newRow("gaps shown in order, silence at the end hidden")
            << kGapsThenSilence
            << QStringList{
                   QStringLiteral("traceroute to carevale.example.com (203.0.113.10), 30 hops "
                                  "max, 60 byte packets"),
                   QStringLiteral(" 1  _gateway (192.168.1.1)  0.512 ms  0.470 ms  0.452 ms"),
                   QStringLiteral(" 2  * * *"),
                   QStringLiteral(" 3  * * *"),
                   QStringLiteral(" 4  10.20.0.1 (10.20.0.1)  9.871 ms  9.805 ms  10.112 ms"),
                   QStringLiteral(" 5  * 198.51.100.7 (198.51.100.7)  12.301 ms *")};
        QTest::newRow("unreachable host answers, the rest hidden")
            << kUnreachableHost
            << QStringList{
                   QStringLiteral("traceroute to 203.0.113.99 (203.0.113.99), 30 hops max, 60 "
                                  "byte packets"),
                   QStringLiteral(" 1  _gateway (192.168.1.1)  0.410 ms  0.388 ms  0.371 ms"),
                   QStringLiteral(" 2  * * *"),
                   QStringLiteral(" 3  203.0.113.1 (203.0.113.1)  3.000 ms !H  3.112 ms !H *")};
        // CR LF endings are split off, and blank lines come through as empty strings, including
        // the very first one.
        QTest::newRow("Windows trace with its blank lines")
            << kWindowsTrace
            << QStringList{QString(),
                           QStringLiteral("Tracing route to carevale.example.com [203.0.113.10]"),
                           QStringLiteral("over a maximum of 30 hops:"),
                           QString(),
                           QStringLiteral("  1    <1 ms    <1 ms    <1 ms  192.168.1.1"),
                           QStringLiteral("  2     *        *        *     Request timed out."),
                           QStringLiteral("  3    12 ms    11 ms    12 ms  203.0.113.10"),
                           QString(),
                           QStringLiteral("Trace complete.")};
        // A blank line or the closing line shows, but drops the time-outs held before it.
        QTest::newRow("blank and closing line drop held time-outs")
            << kWindowsTimedOutBeforeEnd
            << QStringList{QStringLiteral("  1    <1 ms    <1 ms    <1 ms  192.168.1.1"), QString(),
                           QStringLiteral("  3    12 ms    11 ms    12 ms  203.0.113.10"),
                           QStringLiteral("Trace complete.")};
        // Only time-outs with nothing after them gives an empty list.
        QTest::newRow("nothing answered at all")
            << QByteArray(" 1  * * *\n 2  * * *\n") << QStringList{};
        QTest::newRow("empty output") << QByteArray() << QStringList{};
        // Lines end at LF, CR LF or a lone CR, and a final line without an ending still counts.
        // The held hop-2 time-out shows because "c", which is neither blank nor closing, follows
        // it.
        QTest::newRow("last line without end, CR-only lines")
            << QByteArray("a\rb\r\n 2  * * *\rc")
            << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral(" 2  * * *"),
                           QStringLiteral("c")};
        // The byte 0xE9 is expected back as é, so output that is not UTF-8 is read in a
        // single-byte code page.
        QTest::newRow("ANSI code page")
            << QByteArray(" 1  caf\xe9.example (192.0.2.1)  1.0 ms\n")
            << QStringList{QStringLiteral(" 1  caf\u00e9.example (192.0.2.1)  1.0 ms")};
    }
    // Goes through a real file, because ReadTraceOutput reads a path rather than bytes.
    void shownLines()
    {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, shown);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("TraceRoute.txt"));
        WriteFile(file, output);
        QCOMPARE(TraceLinesToShow(ReadTraceOutput(file)), shown);
    }

    // ReadTraceOutput throws when the file is absent, and its message names the path it tried.
    void missingOutputFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("TraceRoute.txt"));
        try {
            ReadTraceOutput(file);
            QFAIL("no error for a missing file");
        } catch (const Exception& e) {
            QVERIFY2(e.Message().contains(file), qPrintable(e.Message()));
        }
    }

    // The real program, to this machine, into a folder whose path holds blanks; an earlier,
    // longer output is replaced, not appended to.
    void realTraceToLoopback()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // mkpath makes both nested folders, and both names hold a blank.
        const QString folder = dir.filePath(QStringLiteral("Data Folder/with blanks"));
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/TraceRoute.txt");
        // A longer earlier file is prefilled. If the new output were appended, the first shown
        // line would be the x's and the header check below would fail.
        WriteFile(file, QByteArray(4096, 'x') + '\n');
        RunRouteTraceProgram(QStringLiteral("127.0.0.1"), file);
        const QStringList lines = TraceLinesToShow(ReadTraceOutput(file));
        QVERIFY2(!lines.isEmpty(), "no output");
        QVERIFY2(lines.first().startsWith(QStringLiteral("traceroute to 127.0.0.1 (127.0.0.1)")),
                 qPrintable(lines.join(u'\n')));
        // Hop 1 with any name, followed by the loopback address in parentheses.
        static const QRegularExpression hop(QStringLiteral("^ 1  \\S+ \\(127\\.0\\.0\\.1\\)"));
        // Loopback is reached at the first hop, so exactly the header and hop 1 show.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(hop.match(lines[1]).hasMatch(), qPrintable(lines[1]));
    }

    // The output file is never written through a link planted in its place. One this user may
    // remove goes and a new file takes the name; one that stays (a folder this user may not
    // change, as another user's planted link in a group's folder may be) stops the trace before
    // it starts. The file the link leads to is untouched either way. (Root may change every
    // folder: the second case runs as "nobody", which needs root.)
    void outputNeverThroughALink_data()
    {
        // Chooses whether the test's user can remove the planted link.
        QTest::addColumn<bool>("removable");
        QTest::newRow("link removed, new file made") << true;
        QTest::newRow("link that stays") << false;
    }
    // A link named like the output file points at another file. The trace is run and the target's
    // bytes are checked before asserting on the outcome.
    void outputNeverThroughALink()
    {
        QFETCH(bool, removable);
        // Acting as user 65534 through setfsuid needs root.
        if (!removable && geteuid() != 0)
            QSKIP("needs root to act as another user");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(folder));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.txt"));
        WriteFile(elsewhere, "someone else's file\n");
        const QString file = folder + QStringLiteral("/TraceRoute.txt");
        // QFile::link makes a symbolic link at the output path that leads to elsewhere.
        QVERIFY(QFile::link(elsewhere, file));
        int saved = -1;
        if (!removable) {
            // Others may read and search the temp folder, so user 65534 can reach data/ without
            // being able to change it.
            QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
            // The target now belongs to the acting user. Writing through the link would therefore
            // be permitted, so an unchanged file shows the link was not followed.
            QVERIFY(::chown(QFile::encodeName(elsewhere).constData(), 65534, 65534) == 0);
            // setfsuid changes only the id used for file access checks. It returns the previous
            // one, which is kept for restoring.
            saved = setfsuid(65534);
        }
        QString refusal;
        QStringList lines;
        try {
            lines = RunRouteTraceProgram(QStringLiteral("127.0.0.1"), file);
        } catch (const Exception& e) {
            refusal = e.Message();
        }
        // The id is restored before any check, since a failing QVERIFY returns early and would
        // leave it set.
        if (!removable)
            setfsuid(static_cast<uid_t>(saved));
        // Holds in both cases: the file behind the link is never written.
        QCOMPARE(ReadFile(elsewhere), QByteArray("someone else's file\n"));
        if (removable) {
            QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
            // The link was replaced by a regular file.
            QVERIFY(!QFileInfo(file).isSymLink());
            QVERIFY2(!lines.isEmpty() && lines.first().startsWith(QStringLiteral("traceroute to")),
                     qPrintable(lines.join(u'\n')));
            // The lines returned by the call match what is read back from the file.
            QCOMPARE(ReadTraceOutput(file), lines);
        } else {
            // The refusal comes as the execute-failure message, and the link is left in place.
            QVERIFY2(refusal.startsWith(QStringLiteral("Failed to execute program ")),
                     qPrintable(refusal));
            QVERIFY(QFileInfo(file).isSymLink());
        }
    }

    // What the program says on its standard error (why it cannot trace) lands in the file too,
    // and so in the log; the address reaches it as one argument after its options.
    void programErrorsInOutput()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = dir.filePath(QStringLiteral("traceroute"));
        // The script prints each argument in brackets, writes an error naming its fourth argument
        // to standard error, and exits with status 2.
        WriteFile(program, "#!/bin/sh\n"
                           "printf 'args:'; printf ' [%s]' \"$@\"; echo\n"
                           "echo \"$4: Name or service not known\" >&2\n"
                           "exit 2\n");
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        // PATH gets the temp folder first, so this script is found before any installed
        // traceroute.
        qputenv("PATH", QFile::encodeName(dir.path()) + ':' + path);
        // The guard restores PATH even when a check returns early.
        const auto restore = qScopeGuard([&path] { qputenv("PATH", path); });
        const QString file = dir.filePath(QStringLiteral("TraceRoute.txt"));
        // A nonzero exit does not throw; the call returns and the file holds both streams.
        RunRouteTraceProgram(QStringLiteral("no-such-host.example"), file);
        // Options come first, then "--" to end them, then the address as one argument. The
        // standard-error line lands after the standard-output line.
        QCOMPARE(TraceLinesToShow(ReadTraceOutput(file)),
                 (QStringList{QStringLiteral("args: [-w] [0.7] [--] [no-such-host.example]"),
                              QStringLiteral("no-such-host.example: Name or service not known")}));
    }

    // The route probe without a window: a typed address with leading zeros reaches the program
    // in plain decimal, its output is read from the data folder, framed by the announcement and
    // the closing rule.
    void routeProbeReportsLines()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = dir.filePath(QStringLiteral("traceroute"));
        // The script echoes back its fourth argument, which is the address, so the expected lines
        // show what reached it.
        WriteFile(program, "#!/bin/sh\n"
                           "echo \"traceroute to $4\"\n"
                           "echo ' 1  * * *'\n"
                           "echo \" 2  gw ($4)  0.1 ms\"\n");
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir.path()) + ':' + path);
        // The program folder override decides where TraceRoute.txt is written. The guard clears it
        // along with PATH.
        os::SetProgramFolderOverride(dir.path() + u'/');
        const auto restore = qScopeGuard([&path] {
            qputenv("PATH", path);
            os::SetProgramFolderOverride({});
        });
        QStringList lines;
        // 010 becomes 10, 000 becomes 0 and 01 becomes 1, so the program gets 10.0.0.1.
        ProbeRoute(TraceAddress(QStringLiteral("010.000.0.01")),
                   [&lines](const QString& line) { lines.append(line); });
        // An announcement, a blank line and a wait notice come first. Then come the shown trace
        // lines, where hop 1's time-out appears because hop 2 answers after it. A blank line and a
        // rule of 67 '=' close the list.
        QCOMPARE(lines,
                 (QStringList{QStringLiteral("Starting TraceRoute to 10.0.0.1"), QString(),
                              QStringLiteral("Please wait ....."),
                              QStringLiteral("traceroute to 10.0.0.1"), QStringLiteral(" 1  * * *"),
                              QStringLiteral(" 2  gw (10.0.0.1)  0.1 ms"), QString(),
                              QString(67, u'=')}));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("TraceRoute.txt"))));
    }

    // An output file that cannot be made keeps the program from starting, reported as such.
    void outputFileCannotBeMade()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The parent folder does not exist and is not created.
        const QString file = dir.filePath(QStringLiteral("missing folder/TraceRoute.txt"));
        try {
            RunRouteTraceProgram(QStringLiteral("127.0.0.1"), file);
            QFAIL("no error");
        } catch (const EExecuteError& e) {
            QVERIFY2(e.Message().contains(QStringLiteral("127.0.0.1")), qPrintable(e.Message()));
        }
    }
};

// The test runs without a GUI application. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestRouteTrace)
#include "tst_routetrace.moc"
