/*
 * Exercises TIniFile and TIniFileBatch against real files in a SettingsFixture folder.
 * Table-driven slots feed raw bytes in and check, byte for byte, what the readers return or what
 * the writers leave on disk. Helper code runs work in child processes, either as throw-away
 * accounts made with groupadd/useradd or as writers killed mid-write, so ownership, locking and
 * temporary-file cleanup meet real conditions. ExpectRefusedWrite is the shared check that a
 * failed write throws EIniFileException naming the path and changes neither the file nor the
 * folder listing. Slots that need root skip themselves otherwise.
 */
#include "SettingsFixture.h"
#include "foundation/IniFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using cvl::EIniFileException;

namespace {
// Byte strings with NUL bytes inside, at the length of the literal.
template <qsizetype N> QByteArray B(const char (&s)[N])
{
    // N counts the literal's closing NUL, so N - 1 keeps every byte before it, embedded NULs
    // included, which a plain const char* constructor would stop at; B("a\0b") has size 3.
    return QByteArray(s, N - 1);
}
} // namespace

using cvl::TIniFile;
using cvl::TIniFileBatch;

namespace {

// True only when the program ran to a normal exit with code 0 within 30 seconds; a missing
// program, a crash or a timeout all count as failure, and the output is never read.
bool Run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Two throw-away accounts, each with its own primary group, both members of one shared group;
// removed again with the groups.
class SharedGroupUsers
{
public:
    // Remove runs first so accounts or a group left by an interrupted run do not make groupadd or
    // useradd fail; any failing command returns early with the ids still 0, so Ready reports
    // false.
    SharedGroupUsers()
    {
        Remove();
        if (!Run("groupadd", {kGroup}))
            return;
        for (const QString& user : kUsers) {
            // -M skips a home folder, -U gives each user a group of its own name as primary group,
            // -G adds the shared group, and the nologin shell keeps the accounts from being logged
            // into.
            if (!Run("useradd", {"-M", "-U", "-G", kGroup, "-s", "/usr/sbin/nologin", user}))
                return;
        }
        const group* g = getgrnam(kGroup.toLatin1().constData());
        // A failed lookup stores 0, which doubles as "not found": Ready rejects any 0 id.
        gid = g ? g->gr_gid : 0;
        for (int i = 0; i < 2; ++i) {
            const passwd* p = getpwnam(kUsers[i].toLatin1().constData());
            uids[i] = p ? p->pw_uid : 0;
            primaryGids[i] = p ? p->pw_gid : 0;
        }
    }
    ~SharedGroupUsers() { Remove(); }
    Q_DISABLE_COPY_MOVE(SharedGroupUsers)

    bool Ready() const { return gid != 0 && uids[0] != 0 && uids[1] != 0; }

    // Runs `work` in a child process as user `index`, with the groups a login would give; its
    // exit code, or -1 when the child could not become that user.
    int RunAs(int index, const std::function<int()>& work) const
    {
        const QByteArray name = kUsers[index].toLatin1();
        // The child changes groups, then gid, then uid in that order: once setuid drops root it
        // could no longer call initgroups or setgid.
        const pid_t pid = fork();
        if (pid == 0) {
            // Exit code 255 marks a failed identity change and the parent maps it to -1, so work
            // itself must not return 255.
            if (initgroups(name.constData(), primaryGids[index]) != 0 ||
                setgid(primaryGids[index]) != 0 || setuid(uids[index]) != 0)
                _exit(255);
            // _exit skips atexit handlers and static destructors, so the forked copy of the test
            // process does not flush or tear down the parent's state a second time.
            _exit(work());
        }
        int status = 0;
        // -1 covers a failed fork, a failed wait, a child ended by a signal and the 255 marker;
        // anything else is the child's own exit code.
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) == 255)
            return -1;
        return WEXITSTATUS(status);
    }

    // Fixed names, so Remove can find and delete the accounts whatever state an earlier run left
    // them in.
    static inline const QString kGroup = QStringLiteral("cvlinishare");
    static inline const QString kUsers[2] = {QStringLiteral("cvlinione"),
                                             QStringLiteral("cvlinitwo")};
    gid_t gid = 0;
    uid_t uids[2] = {0, 0};
    gid_t primaryGids[2] = {0, 0};

private:
    // Errors are ignored because it runs both before creation, when nothing need exist, and from
    // the destructor.
    static void Remove()
    {
        for (const QString& user : kUsers)
            Run("userdel", {user}); // takes the user's own group along
        Run("groupdel", {kGroup});
    }
};

} // namespace

// Each slot builds its own SettingsFixture, so no file carries over between slots or between data
// rows.
class TestIniFiles : public QObject
{
    Q_OBJECT

private:
    // Asserts that `write` throws the write error and leaves `path` exactly as it was, with no
    // stray temporary file beside it.
    static void ExpectRefusedWrite(const QString& path, const std::function<void()>& write)
    {
        // Snapshot of the bytes and of every file name in the same folder, hidden ones included,
        // so a temporary file left beside the target shows up as an extra entry.
        const QByteArray before = SettingsFixture::Read(path);
        const QString folder = QFileInfo(path).absolutePath();
        const QStringList filesBefore = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        try {
            write();
            // QFAIL records the failure and returns from this helper only; the calling slot goes
            // on with its later checks.
            QFAIL("the write was not refused");
        } catch (const EIniFileException& e) {
            // The message must name the exact path passed in, not a resolved or temporary one.
            QCOMPARE(e.Message(), QStringLiteral("Unable to write to %1").arg(path));
        }
        QCOMPARE(SettingsFixture::Read(path), before);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), filesBefore);
    }

private slots:
    // Each row stores content as raw bytes and reads one key; def is what ReadString returns when
    // the key is not found. Rows cover name matching, quoting, line endings, encodings and the
    // 2047-character limit.
    void readRules_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("def");
        QTest::addColumn<QString>("expected");

        // CR LF endings, a doubled inner blank and a trailing blank, so the rows built on it show
        // outer blanks going and inner ones staying.
        const QByteArray basic = "[Main]\r\nName = Value with inner  blanks \r\nEmpty=\r\n";
        QTest::newRow("names ignore case") << basic << "mAIN"
                                           << "NAME"
                                           << "d"
                                           << "Value with inner  blanks";
        QTest::newRow("names trimmed") << basic << " Main "
                                       << " Name "
                                       << "d"
                                       << "Value with inner  blanks";
        QTest::newRow("empty value is a value") << basic << "Main"
                                                << "Empty"
                                                << "d"
                                                << "";
        QTest::newRow("missing key") << basic << "Main"
                                     << "Other"
                                     << "dflt"
                                     << "dflt";
        QTest::newRow("missing section") << basic << "Other"
                                         << "Name"
                                         << "dflt"
                                         << "dflt";
        // The default is trimmed on the right only: " d  " comes back as " d".
        QTest::newRow("default loses trailing blanks") << basic << "Main"
                                                       << "Other"
                                                       << " d  "
                                                       << " d";
        // A matching pair of quotes is removed and the blanks inside it kept; the next two rows
        // show mismatched or single quote marks staying as they are.
        QTest::newRow("double quotes dropped") << QByteArray("[s]\nk=\" padded \"\n") << "s"
                                               << "k"
                                               << ""
                                               << " padded ";
        QTest::newRow("single quotes dropped") << QByteArray("[s]\nk='x'\n") << "s"
                                               << "k"
                                               << ""
                                               << "x";
        QTest::newRow("unmatched quotes kept") << QByteArray("[s]\nk=\"x'\n") << "s"
                                               << "k"
                                               << ""
                                               << "\"x'";
        QTest::newRow("lone quote kept") << QByteArray("[s]\nk=\"\n") << "s"
                                         << "k"
                                         << ""
                                         << "\"";
        QTest::newRow("line without equals is no value") << QByteArray("[s]\nk\n") << "s"
                                                         << "k"
                                                         << "d"
                                                         << "d";
        QTest::newRow("comment is no key") << QByteArray("[s]\n;k=1\n") << "s"
                                           << ";k"
                                           << "d"
                                           << "d";
        // Section names match without case, yet only the first of [s] and [S] is searched: b lives
        // in the second one, so the default comes back.
        QTest::newRow("first of two sections") << QByteArray("[s]\na=1\n[S]\na=2\nb=3\n") << "s"
                                               << "b"
                                               << "d"
                                               << "d";
        QTest::newRow("blanks inside brackets") << QByteArray("[ s ]\na=1\n") << "s"
                                                << "a"
                                                << ""
                                                << "1";
        QTest::newRow("lone CR ends a line too") << QByteArray("[s]\ra=1\rb=2\r") << "s"
                                                 << "b"
                                                 << "d"
                                                 << "2";
        QTest::newRow("LF and CR LF mixed") << QByteArray("[s]\na=1\r\nb=2\n") << "s"
                                            << "b"
                                            << ""
                                            << "2";
        QTest::newRow("equals inside value") << QByteArray("[s]\na=b=c\n") << "s"
                                             << "a"
                                             << ""
                                             << "b=c";
        QTest::newRow("Windows-1252 text")
            << QByteArray("[s]\na=M\xfcller \x80 \x93q\x94\n") << "s"
            << "a"
            << "" << QStringLiteral("M\u00fcller \u20ac \u201cq\u201d");
        // These bytes come back as the same code points, NUL included; B keeps the literal from
        // being cut at the NUL.
        QTest::newRow("bytes that are not text")
            << B("[s]\na=\x81\x00\x9d\xff\n") << "s"
            << "a"
            << "" << QString::fromUtf16(u"\u0081\u0000\u009d\u00ff", 4);
        // Unreadable content yields the default rather than an exception.
        QTest::newRow("binary garbage") << B("\x00\x01\xfe\xff[\x02\x03") << "s"
                                        << "a"
                                        << "d"
                                        << "d";
        // A byte-order mark picks the encoding, UTF-8 here and UTF-16 little-endian in the next
        // row, in place of the Windows-1252 reading the row above uses.
        QTest::newRow("UTF-8 with mark") << QByteArray("\xEF\xBB\xBF[s]\na=\xE2\x82\xAC\n") << "s"
                                         << "a"
                                         << "" << QStringLiteral("\u20ac");
        QTest::newRow("UTF-16 with mark") << B("\xFF\xFE[\0s\0]\0\n\0a\0=\0\xAC\x20\n\0") << "s"
                                          << "a"
                                          << "" << QStringLiteral("\u20ac");
        // A 20000-character value comes back as its first 2047 characters; the next row shows the
        // rest of that line is skipped rather than read as further lines.
        QTest::newRow("long line cut to 2047")
            << QByteArray("[s]\na=" + QByteArray(20000, 'x') + "\nb=after\n") << "s"
            << "a"
            << "" << QString(2047, QLatin1Char('x'));
        QTest::newRow("key after long line")
            << QByteArray("[s]\na=" + QByteArray(20000, 'x') + "\nb=after\n") << "s"
            << "b"
            << ""
            << "after";
        // The limit applies to the default too: 3000 characters in, 2047 out, even when the file
        // is empty.
        QTest::newRow("long default cut too")
            << QByteArray() << "s"
            << "a" << QString(3000, QLatin1Char('d')) << QString(2047, QLatin1Char('d'));
    }
    // Writes the row's bytes as t.ini and reads through a fresh TIniFile, so only the file content
    // decides the result.
    void readRules()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, def);
        QFETCH(QString, expected);
        SettingsFixture fx;
        fx.Write(fx.Path("t.ini"), content);
        QCOMPARE(TIniFile(fx.Path("t.ini")).ReadString(section, key, def), expected);
    }

    void missingFileAndFolderGiveDefaults()
    {
        SettingsFixture fx;
        QCOMPARE(TIniFile(fx.Path("none.ini")).ReadString("s", "k", "d"), QStringLiteral("d"));
        QCOMPARE(TIniFile(fx.Path("no/such/dir.ini")).ReadInteger("s", "k", 7), 7);
        QVERIFY(TIniFile(fx.Path("none.ini")).ReadSections().isEmpty());
        // Reading must not create the file it looked for.
        QVERIFY(!QFileInfo::exists(fx.Path("none.ini")));
        // A folder in the file's place reads as an empty file.
        QDir().mkpath(fx.Path("adir.ini"));
        QCOMPARE(TIniFile(fx.Path("adir.ini")).ReadString("s", "k", "d"), QStringLiteral("d"));
    }

    // ReadInteger takes decimal or 0x/0X/$ hex, with outer blanks and a sign; anything else,
    // overflow included, gives the default 99. Hex is read as 32 bits, so 0xFFFFFFFF is -1, while
    // decimal beyond int range is refused.
    void readInteger_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("decimal") << "42" << 42;
        QTest::newRow("blanks around") << "  42 " << 42;
        QTest::newRow("negative") << "-17" << -17;
        QTest::newRow("plus") << "+5" << 5;
        // 0x2333 is 2*4096 + 3*256 + 3*16 + 3 = 9011.
        QTest::newRow("0x hex") << "0x2333" << 9011;
        QTest::newRow("0X hex") << "0X2333" << 9011;
        QTest::newRow("dollar hex") << "$ff" << 255;
        // All 32 bits set wrap to -1 in an int, whereas 0x100000000 needs a 33rd bit and is
        // refused.
        QTest::newRow("hex all bits") << "0xFFFFFFFF" << -1;
        QTest::newRow("0x alone") << "0x" << 99;
        QTest::newRow("word") << "True" << 99;
        QTest::newRow("trailing text") << "12abc" << 99;
        QTest::newRow("decimal overflow") << "2147483648" << 99;
        QTest::newRow("int max") << "2147483647" << 2147483647;
        QTest::newRow("int min") << "-2147483648" << int(-2147483647 - 1);
        QTest::newRow("hex overflow") << "0x100000000" << 99;
        QTest::newRow("empty") << "" << 99;
    }
    // Writes and reads through one object. ReadBool is checked against the same table: true
    // exactly when the integer parses to a non-zero value, since 99 marks a failed parse here and
    // the false default then applies.
    void readInteger()
    {
        QFETCH(QString, stored);
        QFETCH(int, expected);
        SettingsFixture fx;
        TIniFile ini(fx.Path("t.ini"));
        ini.WriteString("s", "k", stored);
        QCOMPARE(ini.ReadInteger("s", "k", 99), expected);
        QCOMPARE(ini.ReadBool("s", "k", false), expected != 99 && expected != 0);
    }

    // before is the file's bytes ahead of one WriteString (empty means no file at all); after is
    // the exact bytes it must leave. Every row shows output lines ending in CR LF whatever the
    // input used.
    void writeLayout_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("new file") << QByteArray() << "Sec"
                                  << "Key"
                                  << "v" << QByteArray("[Sec]\r\nKey=v\r\n");
        // The section matches without case ("A" finds [a]); the new key goes after the section's
        // last key, ahead of the blank line that separates it from [b].
        QTest::newRow("new key at end of its section, before the blank line")
            << QByteArray("[a]\nx=1\n\n[b]\ny=2\n") << "A"
            << "z"
            << "3" << QByteArray("[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=2\r\n");
        QTest::newRow("new section at the end")
            << QByteArray("; head\n[a]\nx=1\n") << "c"
            << "k"
            << "v" << QByteArray("; head\r\n[a]\r\nx=1\r\n[c]\r\nk=v\r\n");
        // Replacing keeps the key's spelling as stored ("Key", not "KEY") but drops the blanks
        // around "=".
        QTest::newRow("replaced in place, spelling kept")
            << QByteArray("[a]\nKey = old\nnext=1\n") << "A"
            << "KEY"
            << "new" << QByteArray("[a]\r\nKey=new\r\nnext=1\r\n");
        QTest::newRow("value written unchanged")
            << QByteArray() << "s"
            << "k"
            << "  spaced  " << QByteArray("[s]\r\nk=  spaced  \r\n");
        // The CJK character, which Windows-1252 lacks, is written as "?"; the other two have
        // single-byte forms.
        QTest::newRow("Windows-1252 output")
            << QByteArray() << "s"
            << "k" << QStringLiteral("\u00e9\u20ac\u4e2d") << QByteArray("[s]\r\nk=\xe9\x80?\r\n");
        QTest::newRow("bytes that are not text survive a write elsewhere")
            << B("[s]\nbin=\x81\x00\xff\n") << "s"
            << "k"
            << "v" << B("[s]\r\nbin=\x81\x00\xff\r\nk=v\r\n");
        // CR and LF in a value each become a blank, so a value cannot start a new line or a fake
        // [x] section: "a\r\n[x]\nb" is written as "a  [x] b".
        QTest::newRow("line break in value stays on one line")
            << QByteArray() << "s"
            << "k"
            << "a\r\n[x]\nb" << QByteArray("[s]\r\nk=a  [x] b\r\n");
        // A file that starts with the UTF-8 mark keeps it and gets UTF-8 output for the new value.
        QTest::newRow("UTF-8 file stays UTF-8")
            << QByteArray("\xEF\xBB\xBF[s]\r\n") << "s"
            << "k" << QStringLiteral("\u4e2d")
            << QByteArray("\xEF\xBB\xBF[s]\r\nk=\xE4\xB8\xAD\r\n");
    }
    // No file is written for an empty before, so the "new file" row tests creation from nothing.
    void writeLayout()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        SettingsFixture fx;
        if (!before.isEmpty())
            fx.Write(fx.Path("t.ini"), before);
        TIniFile ini(fx.Path("t.ini"));
        ini.WriteString(section, key, value);
        QCOMPARE(SettingsFixture::Read(fx.Path("t.ini")), after);
    }

    // ReadSections lists duplicate names as they appear ("one" and "ONE"), while ReadSection,
    // ValueExists and DeleteKey look only at the first matching section, so z in [ONE] is not seen
    // through "one". ReadSection skips the comment but lists a key without "=", and
    // ReadSectionValues drops the quotes.
    void listingsAndDeletes()
    {
        SettingsFixture fx;
        fx.Write(fx.Path("t.ini"),
                 "[one]\n;comment\nb=2\na=1\nnovalue\n[empty]\n[two]\nc=\"q\"\n[ONE]\nz=9\n");
        TIniFile ini(fx.Path("t.ini"));
        QCOMPARE(ini.ReadSections(), QStringList({"one", "empty", "two", "ONE"}));
        QCOMPARE(ini.ReadSection("One"), QStringList({"b", "a", "novalue"}));
        QCOMPARE(ini.ReadSectionValues("two"), QStringList({"c=q"}));
        QVERIFY(ini.ValueExists("ONE", "A"));
        QVERIFY(!ini.ValueExists("one", "z"));
        QVERIFY(ini.SectionExists("two"));
        QVERIFY(!ini.SectionExists("empty")); // a section counts once it holds a key
        ini.DeleteKey("one", "B");
        QCOMPARE(ini.ReadSection("one"), QStringList({"a", "novalue"}));
        ini.EraseSection("one"); // both sections of the name go
        QCOMPARE(ini.ReadSections(), QStringList({"empty", "two"}));
        // The rewrite keeps [empty] though it holds nothing, and keeps the stored quotes around q
        // that only reads drop.
        QCOMPARE(SettingsFixture::Read(fx.Path("t.ini")),
                 QByteArray("[empty]\r\n[two]\r\nc=\"q\"\r\n"));
    }

    // A value that does not parse, like "x1", or a missing key gives the default; a date and time
    // written with WriteDateTime reads back as the same QDateTime to the second.
    void floatsAndDates()
    {
        SettingsFixture fx;
        TIniFile ini(fx.Path("t.ini"));
        ini.WriteFloat("s", "f", 2.5);
        QCOMPARE(ini.ReadFloat("s", "f", 0), 2.5);
        QCOMPARE(ini.ReadFloat("s", "missing", 1.25), 1.25);
        ini.WriteString("s", "bad", "x1");
        QCOMPARE(ini.ReadFloat("s", "bad", 1.25), 1.25);
        const QDateTime when(QDate(2024, 2, 29), QTime(13, 5, 9));
        ini.WriteDateTime("s", "d", when);
        QCOMPARE(ini.ReadDateTime("s", "d", {}), when);
        QCOMPARE(ini.ReadDateTime("s", "bad", when.addDays(1)), when.addDays(1));
    }

    // Another program may change the file between two reads: every read sees the file as it is.
    void fileReplacedBetweenReads()
    {
        SettingsFixture fx;
        TIniFile ini(fx.Path("t.ini"));
        fx.Write(fx.Path("t.ini"), "[s]\nk=first\n");
        QCOMPARE(ini.ReadString("s", "k", ""), QStringLiteral("first"));
        fx.Write(fx.Path("other.ini"), "[s]\nk=second\n");
        // rename puts a different file under the same name, so the second read shows the object
        // kept nothing of the first file's content.
        QVERIFY(::rename(QFile::encodeName(fx.Path("other.ini")).constData(),
                         QFile::encodeName(fx.Path("t.ini")).constData()) == 0);
        QCOMPARE(ini.ReadString("s", "k", ""), QStringLiteral("second"));
        // The write starts from the file as it now is ("second"), not from what was read earlier.
        ini.WriteString("s", "j", "mine");
        QCOMPARE(SettingsFixture::Read(fx.Path("t.ini")),
                 QByteArray("[s]\r\nk=second\r\nj=mine\r\n"));
        QVERIFY(QFile::remove(fx.Path("t.ini")));
        // Once the file is removed the object reads it as missing and returns the default.
        QCOMPARE(ini.ReadString("s", "k", "gone"), QStringLiteral("gone"));
    }

    // The rewrite must carry the file's mode over to the new content.
    void permissionsKept()
    {
        SettingsFixture fx;
        const QString path = fx.Path("t.ini");
        fx.Write(path, "[s]\nk=1\n");
        const auto perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(path, perms));
        TIniFile(path).WriteString("s", "k", "2");
        // The User bits are masked out because QFileInfo reports them for the current user
        // alongside the Owner bits, and the test user owns the file.
        QCOMPARE(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser), perms);
        QCOMPARE(TIniFile(path).ReadString("s", "k", ""), QStringLiteral("2"));
    }

    // A file that another owner may hand on keeps that owner (root may give files away), its
    // group and its mode.
    void ownerGroupAndModeKept()
    {
        // Only root may chown a file to another user, so only root can set up a file whose owner
        // the rewrite must keep.
        if (geteuid() != 0)
            QSKIP("only root may keep another user's ownership of a rewritten file");
        SettingsFixture fx;
        const QString path = fx.Path("t.ini");
        fx.Write(path, "[s]\nk=1\n");
        const QByteArray file = QFile::encodeName(path);
        // The file is handed to uid and gid 65534 with mode 0640, then rewritten as root; all
        // three must come through unchanged.
        QVERIFY(::chown(file.constData(), 65534, 65534) == 0);
        QVERIFY(::chmod(file.constData(), 0640) == 0);
        TIniFile(path).WriteString("s", "k", "2");
        struct stat st = {};
        QVERIFY(::stat(file.constData(), &st) == 0);
        QCOMPARE(st.st_uid, uid_t(65534));
        QCOMPARE(st.st_gid, gid_t(65534));
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        QCOMPARE(SettingsFixture::Read(path), QByteArray("[s]\r\nk=2\r\n"));
    }

    // One settings file shared by the members of a group, in a folder the group may write: each
    // member's write goes through, and the file stays the group's with its mode, so the next
    // member can write it too.
    void sharedFileWritableByEveryMember_data()
    {
        // 02775 sets the setgid bit, under which files created in the folder get the folder's
        // group; 0775 lacks it, so in that row a new file would get the creating user's primary
        // group unless the writer keeps the old group.
        QTest::addColumn<mode_t>("folderMode");
        QTest::newRow("folder passing its group on") << mode_t(02775);
        QTest::newRow("plain group folder") << mode_t(0775);
    }
    void sharedFileWritableByEveryMember()
    {
        QFETCH(mode_t, folderMode);
        if (geteuid() != 0)
            QSKIP("needs root to create the accounts and act as them");
        SharedGroupUsers users;
        if (!users.Ready())
            QSKIP("useradd/groupadd could not create the test accounts");
        SettingsFixture fx;
        const QString folderPath = fx.Path("shared");
        QVERIFY(QDir().mkpath(folderPath));
        const QByteArray folder = QFile::encodeName(folderPath);
        // Every folder above must be passable by the accounts.
        for (QString up = QFileInfo(folderPath).absolutePath(); up != fx.dir.path();
             up = QFileInfo(up).absolutePath())
            QVERIFY(::chmod(QFile::encodeName(up).constData(), 0755) == 0);
        // fx.dir itself, which the loop above stops before; the accounts must pass through it to
        // reach the shared folder.
        QVERIFY(::chmod(QFile::encodeName(fx.dir.path()).constData(), 0755) == 0);
        // Root owns both folder and file, so only membership in the shared group lets the accounts
        // write.
        QVERIFY(::chown(folder.constData(), 0, users.gid) == 0);
        QVERIFY(::chmod(folder.constData(), folderMode) == 0);
        const QString path = folderPath + QStringLiteral("/carevale.ini");
        const QByteArray file = QFile::encodeName(path);
        fx.Write(path, "[CryptINI]\r\nVersion=2\r\n");
        QVERIFY(::chown(file.constData(), 0, users.gid) == 0);
        QVERIFY(::chmod(file.constData(), 0664) == 0);

        // Member 0 writes first, then member 1 rewrites the file member 0 left; the gid and 0664
        // checks after each round are what let the next member's write succeed.
        for (int i = 0; i < 2; ++i) {
            const QString company = QStringLiteral("Clinic %1").arg(i);
            // The lambda runs in the forked child as the account: 0 means the write went through,
            // 1 that it threw.
            const int rc = users.RunAs(i, [&] {
                try {
                    TIniFile(path).WriteString("Carevale", "Company", company);
                    return 0;
                } catch (const EIniFileException&) {
                    return 1;
                }
            });
            QCOMPARE(rc, 0);
            struct stat st = {};
            QVERIFY(::stat(file.constData(), &st) == 0);
            QCOMPARE(st.st_gid, users.gid);
            QCOMPARE(st.st_mode & 07777, mode_t(0664));
            QCOMPARE(TIniFile(path).ReadString("Carevale", "Company", ""), company);
        }
        // After both rounds no temporary file remains beside the settings file.
        QCOMPARE(QDir(folderPath).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"carevale.ini"}));
    }

    void refusedWrites_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("missing folder") << "missing folder";
        QTest::newRow("folder is a file") << "folder is a file";
        QTest::newRow("read-only file") << "read-only file";
        QTest::newRow("read-only folder") << "read-only folder";
        QTest::newRow("file is a folder") << "file is a folder";
    }
    // Each situation makes the path unwritable a different way; the final else puts a folder where
    // the file should be.
    void refusedWrites()
    {
        QFETCH(QString, situation);
        SettingsFixture fx;
        QString path = fx.Path("t.ini");
        if (situation == "missing folder") {
            path = fx.Path("nowhere/t.ini");
        } else if (situation == "folder is a file") {
            fx.Write(fx.Path("plain"), "not a folder");
            path = fx.Path("plain/t.ini");
        } else if (situation == "read-only file") {
            fx.Write(path, "[s]\nk=1\n");
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
        } else if (situation == "read-only folder") {
            QDir().mkpath(fx.Path("ro"));
            path = fx.Path("ro/t.ini");
            fx.Write(path, "[s]\nk=1\n");
            QVERIFY(QFile::setPermissions(fx.Path("ro"), QFile::ReadOwner | QFile::ExeOwner));
        } else {
            QDir().mkpath(path);
        }
        TIniFile ini(path);
        ExpectRefusedWrite(path, [&] { ini.WriteString("s", "k", "2"); });
        ExpectRefusedWrite(path, [&] { ini.WriteInteger("s", "new", 2); });
        // Delete and erase are tried only where key k exists; elsewhere they would change nothing
        // and so make no write to refuse.
        if (situation.startsWith("read-only")) {
            ExpectRefusedWrite(path, [&] { ini.DeleteKey("s", "k"); });
            ExpectRefusedWrite(path, [&] { ini.EraseSection("s"); });
            // Reading goes on; a write that changes nothing is no write.
            QCOMPARE(ini.ReadString("s", "k", ""), QStringLiteral("1"));
            ini.WriteString("s", "k", "1");
            ini.DeleteKey("s", "absent");
        }
        // Gives ro its write bit back so the fixture can remove it; in the other situations ro
        // does not exist and the result is ignored.
        QFile::setPermissions(fx.Path("ro"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // A link planted in place of the file is never written through, whatever it leads to: the
    // write fails with the write error, the file behind the link stays as it was (or missing),
    // and the link stays a link.
    void linksAreNeverWrittenThrough_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("file outside the folder") << "../outside.ini";
        QTest::newRow("file beside it") << "beside.ini";
        QTest::newRow("missing file outside") << "../missing.ini";
    }
    // behind is made absolute so it can be compared with symLinkTarget at the end. For the missing
    // target the link dangles, and the write must not create the file it points to.
    void linksAreNeverWrittenThrough()
    {
        QFETCH(QString, target);
        SettingsFixture fx;
        const QString behind = QFileInfo(fx.Path(target)).absoluteFilePath();
        const bool missing = target.contains("missing");
        if (!missing)
            fx.Write(behind, "[s]\r\nk=1\r\n");
        const QString path = fx.Path("t.ini");
        QVERIFY(QFile::link(behind, path));
        TIniFile ini(path);
        ExpectRefusedWrite(path, [&] { ini.WriteString("s", "k", "2"); });
        ExpectRefusedWrite(path, [&] { ini.WriteString("s", "new", "2"); });
        // EraseSection is tried only where the section exists; with nothing to erase it would
        // change nothing and so not write.
        if (!missing)
            ExpectRefusedWrite(path, [&] { ini.EraseSection("s"); });
        QCOMPARE(QFile::exists(behind), !missing);
        if (!missing)
            QCOMPARE(SettingsFixture::Read(behind), QByteArray("[s]\r\nk=1\r\n"));
        QCOMPARE(QFileInfo(path).symLinkTarget(), behind);
    }

    // What a killed writer left (its temporary file, which no one holds any more) goes with the
    // next write of the same file; a temporary file that a running writer holds stays, and so
    // does anything that is no temporary file of this file.
    void leftTemporariesRemovedHeldKept()
    {
        SettingsFixture fx;
        const QString path = fx.Path("t.ini");
        fx.Write(path, "[s]\r\nk=1\r\n");
        // Names close to a temporary of t.ini that must survive: kept[0] is held under a lock
        // below, the second belongs to another file, the third has an extra dot-separated part,
        // the last lacks the prefix.
        const QStringList kept{".cvl-replace.t.ini.held1.tmp", ".cvl-replace.other.ini.x1.tmp",
                               ".cvl-replace.t.ini.x.y.tmp", "t.ini.tmp"};
        // mid(1) skips kept[0], which open() creates below.
        for (const QString& name : kept.mid(1))
            fx.Write(fx.Path(name), "not the writer's");
        // A link named like a temporary must also remain; it is in the expected listing.
        QVERIFY(QFile::link(fx.Path("t.ini"), fx.Path(".cvl-replace.t.ini.link1.tmp")));
        // What an earlier launcher's killed writes left, under the name it gave them.
        fx.Write(fx.Path(".t.ini.2kx9q0d1a.tmp"), "[s]\r\nk=half");
        // An exclusive flock on kept[0], held until the slot returns, plays the running writer.
        const int held = ::open(QFile::encodeName(fx.Path(kept[0])).constData(),
                                O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);
        const auto release = qScopeGuard([held] { ::close(held); });
        // Writers killed with their lock held, and before they had taken it.
        for (const bool locked : {true, false}) {
            const QByteArray file = QFile::encodeName(
                fx.Path(QStringLiteral(".cvl-replace.t.ini.killed%1.tmp").arg(int(locked))));
            const pid_t pid = fork();
            if (pid == 0) {
                // O_EXCL and SIGKILL leave the file as a killed writer would: created, possibly
                // locked, never closed by the program; the kernel drops the flock when the process
                // dies, so no one holds either file afterwards.
                const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (fd >= 0 && locked)
                    (void)::flock(fd, LOCK_EX);
                ::raise(SIGKILL);
            }
            int status = 0;
            // WIFSIGNALED confirms the child died from the kill rather than running on into the
            // parent's code.
            QVERIFY(pid > 0 && waitpid(pid, &status, 0) == pid && WIFSIGNALED(status));
            QVERIFY(QFile::exists(QFile::decodeName(file)));
        }

        TIniFile(path).WriteString("s", "k", "2");
        QCOMPARE(SettingsFixture::Read(path), QByteArray("[s]\r\nk=2\r\n"));
        // What must remain: the kept names, the link, the fixture's install.ini and t.ini itself;
        // both killed files and the .t.ini.2kx9q0d1a.tmp file must be gone.
        QStringList expected =
            kept + QStringList{".cvl-replace.t.ini.link1.tmp", "install.ini", "t.ini"};
        expected.sort();
        // Hidden brings in the dot-named entries and System the special ones, so nothing in the
        // folder escapes the comparison.
        QCOMPARE(QDir(fx.programFolder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 expected);
    }

    // The writes of one step are one write of the file: held until Commit, seen meanwhile by
    // every read through the same object, applied at Commit to the file as it is then, so what
    // another program wrote in between stays.
    void batchWritesOnceAtCommit()
    {
        SettingsFixture fx;
        const QString path = fx.Path("t.ini");
        fx.Write(path, "[s]\r\nold=1\r\ngone=1\r\n");
        TIniFile ini(path);
        const QByteArray before = SettingsFixture::Read(path);
        {
            TIniFileBatch batch(ini);
            ini.WriteString("s", "k", "1");
            ini.WriteInteger("s", "k", 2);
            ini.DeleteKey("s", "gone");
            ini.WriteString("new", "a", "b");
            // Reads through ini see the pending writes: k is 2 after two writes, gone is removed
            // and [new] is listed.
            QCOMPARE(ini.ReadInteger("s", "k", 0), 2);
            QCOMPARE(ini.ReadSection("s"), QStringList({"old", "k"}));
            QCOMPARE(ini.ReadSections(), QStringList({"s", "new"}));
            QCOMPARE(SettingsFixture::Read(path), before);
            // A separate TIniFile reads the file alone and so sees none of the batch.
            QCOMPARE(TIniFile(path).ReadString("s", "k", "none"), QStringLiteral("none"));
            // Another program writes meanwhile.
            TIniFile(path).WriteString("s", "other", "x");
            // Commit applies the held changes onto the file as it now is, so other=x, written
            // during the batch, stays and sits ahead of the appended k.
            batch.Commit();
            QCOMPARE(SettingsFixture::Read(path),
                     QByteArray("[s]\r\nold=1\r\nother=x\r\nk=2\r\n[new]\r\na=b\r\n"));
        }
        // After the batch ends, ini reads the committed value.
        QCOMPARE(ini.ReadString("s", "k", ""), QStringLiteral("2"));
    }

    // A batch whose changes change nothing writes nothing; one left without Commit (an exception
    // on its way) still writes what it holds; a refused write at Commit throws and leaves the
    // file whole.
    void batchEndings()
    {
        SettingsFixture fx;
        const QString path = fx.Path("t.ini");
        fx.Write(path, "[s]\r\nk=1\r\n");
        const QByteArray file = QFile::encodeName(path);
        struct stat first = {};
        QVERIFY(::stat(file.constData(), &first) == 0);
        TIniFile ini(path);
        {
            TIniFileBatch batch(ini);
            ini.WriteString("s", "k", "1");
            ini.DeleteKey("s", "absent");
            ini.EraseSection("absent");
            batch.Commit();
        }
        struct stat after = {};
        QVERIFY(::stat(file.constData(), &after) == 0);
        // The same inode shows the file was not replaced: writing the stored value, deleting an
        // absent key and erasing an absent section add up to no change.
        QCOMPARE(after.st_ino, first.st_ino);

        try {
            TIniFileBatch batch(ini);
            ini.WriteString("s", "k", "2");
            {
                // The inner Commit does not reach the file; its change joins the outer batch, as
                // the check after the block shows.
                TIniFileBatch inner(ini);
                ini.WriteString("s", "j", "3");
                inner.Commit();
            }
            QCOMPARE(SettingsFixture::Read(path), QByteArray("[s]\r\nk=1\r\n"));
            throw std::runtime_error("the step failed");
        } catch (const std::runtime_error&) {
        }
        // The outer batch, destroyed during unwinding without Commit, still wrote both k=2 and the
        // inner j=3.
        QCOMPARE(SettingsFixture::Read(path), QByteArray("[s]\r\nk=2\r\nj=3\r\n"));

        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        // The refused Commit throws out of this lambda, which is what ExpectRefusedWrite catches
        // and checks.
        ExpectRefusedWrite(path, [&] {
            TIniFileBatch batch(ini);
            ini.WriteString("s", "k", "4");
            batch.Commit();
        });
        // After the refused batch, ini reads 2 again, not the 4 it held.
        QCOMPARE(ini.ReadString("s", "k", ""), QStringLiteral("2"));
    }

    // A file that is there but that this user cannot read is never replaced by one holding only
    // the change. (Root reads everything: the check runs as "nobody" where the test is root.)
    void unreadableFileIsNotReplaced()
    {
        if (geteuid() != 0)
            QSKIP("needs root to act as another user");
        SettingsFixture fx;
        const QString path = fx.Path("t.ini");
        fx.Write(path, "[s]\r\nkeep=1\r\n");
        const QString folderPath = QFileInfo(path).absolutePath();
        const QByteArray folder = QFile::encodeName(folderPath);
        const QByteArray root = QFile::encodeName(QFileInfo(folderPath).absolutePath());
        const QByteArray file = QFile::encodeName(path);
        QVERIFY(::chmod(root.constData(), 0711) == 0); // the temporary folder, 0700 until now
        QVERIFY(::chmod(folder.constData(), 0777) == 0);
        // The file goes to uid 65534 with mode 0200: its owner may write it but not read it.
        QVERIFY(::chown(file.constData(), 65534, 65534) == 0);
        QVERIFY(::chmod(file.constData(), 0200) == 0);
        // setfsuid changes only the uid used for file access, leaving the process root in every
        // other respect, and returns the previous value so it can be restored.
        const int saved = setfsuid(65534);
        bool refused = false;
        try {
            TIniFile(path).WriteString("s", "k", "new");
        } catch (const EIniFileException& e) {
            // Compares what() rather than Message(), so the text must also come through the
            // std::exception path.
            refused = QString::fromUtf8(e.what()) == QStringLiteral("Unable to write to ") + path;
        }
        setfsuid(static_cast<uid_t>(saved));
        QVERIFY(::chmod(file.constData(), 0600) == 0);
        QVERIFY(refused);
        QCOMPARE(TIniFile(path).ReadString("s", "keep", ""), QStringLiteral("1"));
    }

    // The write itself fails half-way (the file-size limit stops it for root too): the old file
    // stays whole and no temporary file is left.
    void failureDuringWriteKeepsOldFile()
    {
        SettingsFixture fx;
        const QString path = fx.Path("t.ini");
        // 12 bytes of content plus 3000 semicolons and CR LF make 3014 bytes, under the 4096-byte
        // limit set below; the 8000-character value pushes the rewrite over it.
        QByteArray before = "[s]\r\nk=old\r\n" + QByteArray(3000, ';') + "\r\n";
        fx.Write(path, before);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // test process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
        rlimit limited = saved;
        limited.rlim_cur = 4096;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
        TIniFile ini(path);
        bool refused = false;
        QString message;
        try {
            ini.WriteString("s", "k", QString(8000, QLatin1Char('n')));
        } catch (const EIniFileException& e) {
            refused = true;
            message = e.Message();
        }
        // The limit is restored before any check, so a failing QVERIFY cannot leave it in place
        // for later slots.
        QVERIFY(setrlimit(RLIMIT_FSIZE, &saved) == 0);
        QVERIFY(refused);
        QCOMPARE(message, QStringLiteral("Unable to write to %1").arg(path));
        QCOMPARE(SettingsFixture::Read(path), before);
        QCOMPARE(QDir(fx.programFolder).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"install.ini", "t.ini"}));
        // With room again the same write goes through.
        ini.WriteString("s", "k", QString(8000, QLatin1Char('n')));
        // Reading returns only the first 2047 characters, the same cut readRules shows.
        QCOMPARE(ini.ReadString("s", "k", ""), QString(2047, QLatin1Char('n')));
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication; the moc include supplies the
// meta-object code for the Q_OBJECT class defined in this .cpp file.
QTEST_GUILESS_MAIN(TestIniFiles)
#include "tst_inifiles.moc"
