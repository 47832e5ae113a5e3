/*
 * Tests the SFTP client class against a real SSH server run by SshPeer on this machine, checking
 * each remote call both by its return value and ErrorMessage and by looking at the server's files
 * on disk. initTestCase starts the peer, points the program folder at a temporary one and writes
 * known_hosts and install.ini there, which every later login reads; it must run first, and when
 * the peer cannot run, the whole case is skipped. Each test builds its own client through Client()
 * or LoggedIn(), while the peer, its data folder and the lazily started relay are shared by all
 * tests. Remote paths resolve against the peer's data folder, so some data rows build on folders
 * an earlier row made.
 */
#include "SshPeer.h"
#include "launcher/cvlSFTP.h"
#include "platform/os/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMultiHash>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <sys/stat.h>

using namespace cvl;

namespace {

// Makes the parent folders first, and truncates an existing file so that a shorter rewrite leaves
// no old tail; true only when the file opened and every byte was written.
bool WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// An unreadable or absent file reads as "<missing>" rather than as empty, so a comparison with
// expected empty content cannot pass by accident.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every process below Root (not Root itself), from the parent links in /proc.
QList<pid_t> Descendants(qint64 Root)
{
    // Maps each parent pid to its children's pids; every numeric entry of /proc is read once.
    QMultiHash<qint64, qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        // Entries such as "self" or "sys" are not processes.
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process that ended between the listing and this open is just left out.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so count from its ')'.
        const QByteArray text = stat.readAll();
        // For "123 (a b) S 45 ..." the text after ") " splits into "S", "45", ..., so fields[1] is
        // the parent pid 45, whatever blanks the name holds.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields[1].toLongLong(), pid);
    }
    QList<pid_t> found;
    // Breadth-first from Root: each child found is both returned and queued, so grandchildren are
    // reached too; Root itself is never appended.
    QList<qint64> pending{Root};
    while (!pending.isEmpty()) {
        for (const qint64 child : children.values(pending.takeFirst())) {
            found.append(static_cast<pid_t>(child));
            pending.append(child);
        }
    }
    return found;
}

// Deterministic bytes: i=0 gives 0, i=1 gives 7, i=251 gives (1757+1)&0xff = 222. The i/251 term
// shifts the sequence so it does not repeat every 256 bytes, so a block written at a wrong offset
// reads back different.
QByteArray Pattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return data;
}

} // namespace

// QtTest runs the private slots in declaration order on one instance, so the peer, the relay and
// the temporary folders live across all tests.
class TestSftp : public QObject
{
    Q_OBJECT

    QTemporaryDir FProgram; // the program folder: install.ini and known_hosts
    // Local sources and targets of uploads and downloads; removed with the object.
    QTemporaryDir FLocal;   // local files of the transfers
    // Started in initTestCase and used by every test except the relay one.
    SshPeer FPeer;
    // cleanupTestCase resets it before the program folder override is cleared.
    std::unique_ptr<SshPeer> FRelay; // answers out of order and short, started when first used

    // Turns a path relative to the session's starting folder into the disk path of the peer's
    // file, so a test can check directly what a remote call made or left.
    QString Remote(const QString& relative) const
    {
        return FPeer.DataFolder() + QLatin1Char('/') + relative;
    }

    // With an empty argument the section has no KnownHosts key, which leaves the client on the
    // default store in the program folder; lines end in CR LF.
    void WriteInstallIni(const QString& knownHosts)
    {
        QByteArray text = "[SFTPTest]\r\n";
        if (!knownHosts.isEmpty())
            text += "KnownHosts=" + knownHosts.toUtf8() + "\r\n";
        QVERIFY(WriteFile(FProgram.filePath(QStringLiteral("install.ini")), text));
    }

    // An object that points at the peer with its account.
    std::unique_ptr<TCarevaleSFTP> Client() const
    {
        // Sets the target and account but does not log in, for tests that spy on Login itself or
        // change Timeout or ReadBlockSize first.
        auto sftp = std::make_unique<TCarevaleSFTP>();
        sftp->SetTargetHost(FPeer.Host());
        sftp->SetTargetPort(FPeer.Port());
        sftp->SetUsername(FPeer.User());
        sftp->SetPassword(FPeer.Password());
        return sftp;
    }

    // A failed login only warns and the object is returned anyway; the test's next check then
    // fails with its own message.
    std::unique_ptr<TCarevaleSFTP> LoggedIn() const
    {
        auto sftp = Client();
        if (!sftp->Login())
            qWarning("Login failed: %s", qPrintable(sftp->ErrorMessage));
        return sftp;
    }

private slots:
    // The steps run in order: the program folder must be overridden before the known-hosts file
    // and install.ini are written into it, and before any client looks for them.
    void initTestCase()
    {
        // QSignalSpy can record only arguments of registered meta-types; events() reads the
        // operation argument of OnSuccess.
        qRegisterMetaType<cvl::TScSFTPOperation>();
        const QString why = SshPeer::Unavailable();
        // Skipping in initTestCase skips every test of the case.
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(FProgram.isValid() && FLocal.isValid());
        // Given with a trailing slash, the form to which file names are appended directly.
        os::SetProgramFolderOverride(os::WithTrailingSlash(FProgram.path()));
        QVERIFY2(FPeer.Start(), qPrintable(FPeer.ErrorText()));
        // The default store: "known_hosts" in the program folder.
        QVERIFY(FPeer.WriteKnownHosts(FProgram.filePath(QStringLiteral("known_hosts"))));
        // An empty section, so logins use the known_hosts just written unless a test names another
        // store.
        WriteInstallIni({});
    }

    void cleanupTestCase()
    {
        FRelay.reset();
        os::SetProgramFolderOverride({});
    }

    // A fresh object, never logged in: read blocks are 2 MiB (2097152), write blocks 64 KiB
    // (65536), and Timeout is counted in seconds, as the stall tests' "within 2 seconds" message
    // shows.
    void createdDefaults()
    {
        TCarevaleSFTP sftp;
        QCOMPARE(sftp.TargetHost(), QStringLiteral("localhost"));
        QCOMPARE(sftp.TargetPort(), 22);
        QVERIFY(sftp.Username().isEmpty() && sftp.Password().isEmpty());
        QVERIFY(sftp.ErrorMessage.isEmpty());
        QVERIFY(sftp.lstFiles.isEmpty() && sftp.lstDirectories.isEmpty());
        QCOMPARE(sftp.WriteBlockSize(), 65536);
        QCOMPARE(sftp.ftp->ReadBlockSize, 2097152);
        QCOMPARE(sftp.ftp->Timeout, 120);
        QVERIFY(!sftp.ftp->Active());

        // Logout without Login does nothing and tells nobody.
        QSignalSpy state(&sftp, &TCarevaleSFTP::OnConnectionStateChanged);
        // Set beforehand to show that Logout without a session neither clears nor replaces the
        // message.
        sftp.ErrorMessage = QStringLiteral("kept");
        QVERIFY(sftp.Logout());
        QCOMPARE(state.count(), 0);
        QCOMPARE(sftp.ErrorMessage, QStringLiteral("kept"));
    }

    // Each row sets up the store, the password and the port, then states whether Login succeeds
    // and a part of the error text.
    void login_data()
    {
        QTest::addColumn<QString>("knownHosts");   // known-hosts content; "-" for no file
        QTest::addColumn<bool>("absoluteSetting"); // name the store in install.ini
        QTest::addColumn<bool>("wrongPassword");
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("message"); // part of ErrorMessage

        const QString good = QStringLiteral("good");
        QTest::newRow("known key, default store")
            << good << false << false << false << true << QString();
        QTest::newRow("known key, store named in install.ini")
            << good << true << false << false << true << QString();
        QTest::newRow("wrong password")
            << good << true << true << false << false << QStringLiteral("The login at");
        QTest::newRow("unknown host key")
            << QString() << true << false << false << false << QStringLiteral("is not known");
        // "-" matches none of the branches in login(), so the store stays removed and no file
        // exists.
        QTest::newRow("no known-hosts file") << QStringLiteral("-") << true << false << false
                                             << false << QStringLiteral("is not known");
        QTest::newRow("changed host key") << QStringLiteral("changed") << true << false << false
                                          << false << QStringLiteral("differs from the key known");
        // A line for the peer's own host and port, but with an ecdsa key.
        QTest::newRow("known key of another type")
            << QStringLiteral("other type") << true << false << false << false
            << QStringLiteral("differs from the key known");
        // A revoked key is refused even where another line lists it plainly.
        QTest::newRow("revoked key, listed plainly after")
            << QStringLiteral("revoked first") << true << false << false << false
            << QStringLiteral("marked as revoked");
        QTest::newRow("revoked key, listed plainly before")
            << QStringLiteral("revoked last") << true << false << false << false
            << QStringLiteral("marked as revoked");
        // A revoked line for a foreign key plus the peer's plain line: the revocation of another
        // key does not block this login.
        QTest::newRow("another key revoked")
            << QStringLiteral("other revoked") << true << false << false << true << QString();
        // The port is one that was just freed, so nothing listens there.
        QTest::newRow("closed port")
            << good << true << false << true << false << QStringLiteral("Cannot connect");
    }

    void login()
    {
        QFETCH(QString, knownHosts);
        QFETCH(bool, absoluteSetting);
        QFETCH(bool, wrongPassword);
        QFETCH(bool, closedPort);
        QFETCH(bool, expected);
        QFETCH(QString, message);

        // Removed first so one row's store never carries over into the next.
        const QString store = FLocal.filePath(QStringLiteral("login_known_hosts"));
        QFile::remove(store);
        // The "[host]:port" form is how known_hosts names a host on a non-default port.
        const QString hostAndPort = QStringLiteral("[%1]:%2").arg(FPeer.Host()).arg(FPeer.Port());
        if (knownHosts == QLatin1String("good"))
            QVERIFY(FPeer.WriteKnownHosts(store));
        else if (knownHosts == QLatin1String("changed"))
            QVERIFY(WriteFile(store, SshPeer::ForeignKeyLine(hostAndPort).toUtf8() + '\n'));
        else if (knownHosts == QLatin1String("other type"))
            QVERIFY(WriteFile(
                store,
                SshPeer::ForeignKeyLine(hostAndPort, QStringLiteral("ecdsa")).toUtf8() + '\n'));
        else if (knownHosts.contains(QLatin1String("revoked"))) {
            // The peer's own line, used plainly and, in two rows, also revoked.
            const QByteArray plain = FPeer.KnownHostsLine().toUtf8() + '\n';
            const QByteArray revoked =
                "@revoked " +
                (knownHosts == QLatin1String("other revoked") ? SshPeer::ForeignKeyLine(hostAndPort)
                                                              : FPeer.KnownHostsLine())
                    .toUtf8() +
                '\n';
            // "revoked last" gives plain then revoked; "revoked first" and "other revoked" give
            // revoked then plain.
            QVERIFY(WriteFile(store, knownHosts == QLatin1String("revoked last")
                                         ? plain + revoked
                                         : revoked + plain));
        } else if (knownHosts.isEmpty()) // another host's key only
            QVERIFY(WriteFile(
                store, SshPeer::ForeignKeyLine(QStringLiteral("[127.0.0.1]:1")).toUtf8() + '\n'));
        // Without this, install.ini stays empty and the login checks the default store from
        // initTestCase, so the file written above is not read.
        if (absoluteSetting)
            WriteInstallIni(store);
        // Runs even when a QVERIFY or QCOMPARE leaves the test early, so the next row starts with
        // the default store.
        auto restore = qScopeGuard([this] { WriteInstallIni({}); });

        auto sftp = Client();
        // The wrong password holds the real one, so the check that ErrorMessage never holds the
        // password also shows the wrong password is not echoed.
        const QString wrong = QStringLiteral("Wrong-%1").arg(FPeer.Password());
        if (wrongPassword)
            sftp->SetPassword(wrong);
        if (closedPort) {
            // Port 0 lets the system pick a free port; closing the server right after leaves that
            // port with no listener, so the connection is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            const quint16 port = probe.serverPort();
            probe.close();
            sftp->SetTargetPort(port);
        }
        QSignalSpy state(sftp.get(), &TCarevaleSFTP::OnConnectionStateChanged);

        QCOMPARE(sftp->Login(), expected);
        QVERIFY2(sftp->ErrorMessage.contains(message, Qt::CaseInsensitive),
                 qPrintable(sftp->ErrorMessage));
        QVERIFY(!sftp->ErrorMessage.contains(FPeer.Password()));
        QCOMPARE(sftp->ftp->Active(), expected);
        // A success sends exactly one state change, from the client itself, with true, and the
        // session answers; a failure sends none and leaves no usable session.
        if (expected) {
            QVERIFY(sftp->ErrorMessage.isEmpty());
            QCOMPARE(state.count(), 1);
            QCOMPARE(state.at(0).at(0).value<QObject*>(), sftp.get());
            QCOMPARE(state.at(0).at(1).toBool(), true);
            QVERIFY(sftp->ChangeDir(QStringLiteral(".")));
        } else {
            QCOMPARE(state.count(), 0);
            QVERIFY(!sftp->ChangeDir(QStringLiteral(".")));
        }
    }

    // A second Login on a live session: two state changes, false then true, and the new session
    // works.
    void loginAgainReplacesTheConnection()
    {
        auto sftp = LoggedIn();
        QSignalSpy state(sftp.get(), &TCarevaleSFTP::OnConnectionStateChanged);
        QVERIFY2(sftp->Login(), qPrintable(sftp->ErrorMessage));
        QCOMPARE(state.count(), 2); // the old session closed, the new one opened
        QCOMPARE(state.at(0).at(1).toBool(), false);
        QCOMPARE(state.at(1).at(1).toBool(), true);
        QVERIFY(sftp->ChangeDir(QStringLiteral(".")));
    }

    void storeMissingSourceMakesNoRemoteRequest_data()
    {
        QTest::addColumn<QString>("local");
        // Both an absent file and a folder count as a missing source.
        QTest::newRow("no such file") << FLocal.filePath(QStringLiteral("absent.bin"));
        QTest::newRow("a folder") << FLocal.path();
    }

    // No remote folder may exist afterwards, which shows the source is checked before any folder
    // is made.
    void storeMissingSourceMakesNoRemoteRequest()
    {
        QFETCH(QString, local);
        auto sftp = LoggedIn();
        QVERIFY(!sftp->StoreFile(local, QStringLiteral("nosource/dir/file.bin")));
        QCOMPARE(sftp->ErrorMessage,
                 QStringLiteral("Source file \"") + local + QStringLiteral("\" doesn't exist!"));
        QVERIFY(!QFileInfo::exists(Remote(QStringLiteral("nosource"))));
    }

    // The folders in front of a remote file: split at '/', empty parts skipped, a leading '/' not
    // carried, the last part a file name unless the path ends with '/', '\' no separator.
    void storeMakesRemoteFolders_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QStringList>("made"); // folders that exist afterwards
        QTest::addColumn<QString>("stored");   // where the file lands ("" when the upload fails)

        // Rows run in order: "existing folders" reuses na/nb from "nested" to show that folders
        // already present are no error.
        QTest::newRow("nested") << QStringLiteral("na/nb/c.txt")
                                << QStringList{QStringLiteral("na"), QStringLiteral("na/nb")}
                                << QStringLiteral("na/nb/c.txt");
        QTest::newRow("double slash") << QStringLiteral("da//db/c.txt")
                                      << QStringList{QStringLiteral("da"), QStringLiteral("da/db")}
                                      << QStringLiteral("da/db/c.txt");
        QTest::newRow("existing folders")
            << QStringLiteral("na/nb/d.txt")
            << QStringList{QStringLiteral("na"), QStringLiteral("na/nb")}
            << QStringLiteral("na/nb/d.txt");
        // The folders are made relative to the starting folder; the upload itself goes to the
        // absolute path, which the account may not write.
        QTest::newRow("leading slash")
            << QStringLiteral("/la/lb/f")
            << QStringList{QStringLiteral("la"), QStringLiteral("la/lb")} << QString();
        // The empty last part means there is no file name, so the folders are made and the upload
        // fails.
        QTest::newRow("trailing slash")
            << QStringLiteral("ta/tb/")
            << QStringList{QStringLiteral("ta"), QStringLiteral("ta/tb")} << QString();
        QTest::newRow("no folder")
            << QStringLiteral("plain.txt") << QStringList{} << QStringLiteral("plain.txt");
        // The backslash is no separator, so the file keeps the whole name and no "bs" folder
        // appears.
        QTest::newRow("backslash")
            << QStringLiteral("bs\\f.txt") << QStringList{} << QStringLiteral("bs\\f.txt");
    }

    void storeMakesRemoteFolders()
    {
        QFETCH(QString, remote);
        QFETCH(QStringList, made);
        QFETCH(QString, stored);

        // The content names the remote path, so a file stored by another row cannot match.
        const QByteArray content = "content of " + remote.toUtf8();
        const QString local = FLocal.filePath(QStringLiteral("upload.txt"));
        QVERIFY(WriteFile(local, content));
        auto sftp = LoggedIn();
        const bool ok = sftp->StoreFile(local, remote);
        // Success must match whether the row expects a stored file, and ErrorMessage must be empty
        // exactly on success.
        QCOMPARE(ok, !stored.isEmpty());
        QCOMPARE(sftp->ErrorMessage.isEmpty(), ok);
        for (const QString& folder : made)
            QVERIFY2(QFileInfo(Remote(folder)).isDir(), qPrintable(folder));
        // With no folders expected, no "bs" folder may exist either.
        if (made.isEmpty())
            QVERIFY(!QFileInfo::exists(Remote(QStringLiteral("bs"))));
        if (!stored.isEmpty())
            QCOMPARE(ReadFile(Remote(stored)), content);
    }

    // A folder in front of the file that can neither be opened nor made ends the upload with the
    // error of making it, before anything is sent.
    void storeStopsAtAFolderItCannotMake()
    {
        // Mode 0 on "shut" lets the account neither list nor enter it, so "shut/inner" can be
        // neither opened nor made through it.
        QVERIFY(FPeer.MakeRemoteFolder(QStringLiteral("shut/inner")));
        const QByteArray shut = QFile::encodeName(Remote(QStringLiteral("shut")));
        QCOMPARE(::chmod(shut.constData(), 0), 0);
        // Restores access if a check ends the test early, so the temporary data folder can still
        // be removed and later tests reach it.
        auto reopen = qScopeGuard([&] { ::chmod(shut.constData(), 0755); });
        const QString local = FLocal.filePath(QStringLiteral("shut.txt"));
        QVERIFY(WriteFile(local, "x"));
        auto sftp = LoggedIn();
        QVERIFY(!sftp->StoreFile(local, QStringLiteral("shut/inner/f.txt")));
        QVERIFY2(sftp->ErrorMessage.startsWith(QLatin1String("Cannot make the remote directory "
                                                             "\"shut\"")),
                 qPrintable(sftp->ErrorMessage));
        ::chmod(shut.constData(), 0755);
        // Checked only after access is restored, because a lookup through a mode-0 folder fails
        // and would read as absent anyway.
        QVERIFY(!QFileInfo::exists(Remote(QStringLiteral("shut/inner/f.txt"))));

        // A rename stops alike, and the file stays where it was.
        QVERIFY(FPeer.MakeRemoteFile(QStringLiteral("shutsrc.txt"), "y"));
        QCOMPARE(::chmod(shut.constData(), 0), 0);
        QVERIFY(
            !sftp->RenameFile(QStringLiteral("shutsrc.txt"), QStringLiteral("shut/inner/g.txt")));
        QVERIFY2(sftp->ErrorMessage.startsWith(QLatin1String("Cannot make the remote directory")),
                 qPrintable(sftp->ErrorMessage));
        ::chmod(shut.constData(), 0755);
        QVERIFY(QFileInfo::exists(Remote(QStringLiteral("shutsrc.txt"))));
    }

    // StoreFile refuses an existing target and leaves its content; StoreFileEx with true replaces
    // it.
    void storeOverwrite()
    {
        const QString local = FLocal.filePath(QStringLiteral("over.txt"));
        QVERIFY(WriteFile(local, "first"));
        auto sftp = LoggedIn();
        QVERIFY2(sftp->StoreFile(local, QStringLiteral("over/file.txt")),
                 qPrintable(sftp->ErrorMessage));

        QVERIFY(WriteFile(local, "second, longer"));
        QVERIFY(!sftp->StoreFile(local, QStringLiteral("over/file.txt")));
        QVERIFY2(sftp->ErrorMessage.contains(QLatin1String("exists already")),
                 qPrintable(sftp->ErrorMessage));
        QCOMPARE(ReadFile(Remote(QStringLiteral("over/file.txt"))), QByteArray("first"));

        QVERIFY2(sftp->StoreFileEx(local, QStringLiteral("over/file.txt"), true),
                 qPrintable(sftp->ErrorMessage));
        QVERIFY(sftp->ErrorMessage.isEmpty());
        QCOMPARE(ReadFile(Remote(QStringLiteral("over/file.txt"))), QByteArray("second, longer"));

        // A shorter third content reads back as just "3", so replacing truncates the old file
        // rather than writing over its start.
        QVERIFY(WriteFile(local, "3"));
        QVERIFY(sftp->StoreFileEx(local, QStringLiteral("over/file.txt"), true));
        QCOMPARE(ReadFile(Remote(QStringLiteral("over/file.txt"))), QByteArray("3"));
    }

    void retrieveFile()
    {
        // 5242897 bytes need three 2 MiB read blocks: 2097152, 2097152 and 1048593.
        const QByteArray content = Pattern(5 * 1024 * 1024 + 17); // more than two read blocks
        QVERIFY(FPeer.MakeRemoteFile(QStringLiteral("get/big.bin"), content));
        auto sftp = LoggedIn();
        QSignalSpy data(sftp.get(), &TCarevaleSFTP::OnData);

        // Neither "fresh" nor "deeper" exists yet; the download has to make both.
        const QString local = FLocal.filePath(QStringLiteral("fresh/deeper/big.bin"));
        QVERIFY(!QFileInfo::exists(FLocal.filePath(QStringLiteral("fresh"))));
        QVERIFY2(sftp->RetrieveFile(QStringLiteral("get/big.bin"), local),
                 qPrintable(sftp->ErrorMessage));
        QVERIFY(sftp->ErrorMessage.isEmpty());
        QVERIFY(ReadFile(local) == content);
        qint64 total = 0;
        for (const auto& event : data) {
            QCOMPARE(event.at(0).value<QObject*>(), sftp.get());
            // Each OnData event reports one block's byte count, from 1 up to the read block size,
            // and the counts add up to the file's size.
            QVERIFY(event.at(1).toInt() > 0 && event.at(1).toInt() <= 2097152);
            total += event.at(1).toInt();
        }
        QCOMPARE(total, content.size());

        // An existing local file is replaced.
        QVERIFY(FPeer.MakeRemoteFile(QStringLiteral("get/small.txt"), "small"));
        // Overwrites the 5 MiB file with five bytes; the comparison shows no old tail is left.
        QVERIFY(sftp->RetrieveFile(QStringLiteral("get/small.txt"), local));
        QCOMPARE(ReadFile(local), QByteArray("small"));

        // A missing remote file leaves the local one as it was.
        QVERIFY(!sftp->RetrieveFile(QStringLiteral("get/absent.txt"), local));
        QVERIFY2(sftp->ErrorMessage.startsWith(QLatin1String("RtrvErr: ")),
                 qPrintable(sftp->ErrorMessage));
        QVERIFY(sftp->ErrorMessage.contains(QLatin1String("get/absent.txt")));
        QCOMPARE(ReadFile(local), QByteArray("small"));
        // Only big.bin may remain in the folder: the failed download leaves neither a new file nor
        // a partial one.
        QCOMPARE(QDir(QFileInfo(local).path()).entryList(QDir::Files),
                 QStringList{QStringLiteral("big.bin")});
    }

    // The protocol lets a server answer read requests in any order and with fewer bytes than
    // asked anywhere in the file; OpenSSH's server does neither, the relay in front of it does
    // both (three answers at a time in reverse order, the first and every third answer with data
    // cut to half).
    void retrieveFileAnsweredOutOfOrderAndShort_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("readBlockSize");
        // One byte cannot be cut, so the shortened check is skipped for that row.
        QTest::newRow("one byte") << 1 << 2097152;
        QTest::newRow("one request") << 65536 << 2097152;
        QTest::newRow("many requests in flight") << 5 * 1048576 + 17 << 2097152;
        // 300001 bytes with read blocks of 196608 bytes: a full block, then 103393 bytes.
        QTest::newRow("three requests in flight") << 300001 << 3 * 65536;
    }
    void retrieveFileAnsweredOutOfOrderAndShort()
    {
        QFETCH(int, size);
        QFETCH(int, readBlockSize);
        // The relay is started on the first row and kept for the rest; its host key goes into the
        // program folder's default store.
        if (!FRelay) {
            FRelay = std::make_unique<SshPeer>();
            FRelay->SetSftpRelay(QStringLiteral(CVL_SFTP_RELAY));
            QVERIFY2(FRelay->Start(QStringLiteral("cvlsftprelay")),
                     qPrintable(FRelay->ErrorText()));
            QVERIFY(
                FRelay->WriteKnownHosts(FProgram.filePath(QStringLiteral("known_hosts")), true));
        }
        // Only log lines written after this point belong to this row.
        const qsizetype logged = FRelay->RelayLog().size();
        const QByteArray content = Pattern(size);
        QVERIFY(FRelay->MakeRemoteFile(QStringLiteral("relay.bin"), content));
        TCarevaleSFTP sftp;
        sftp.SetTargetHost(FRelay->Host());
        sftp.SetTargetPort(FRelay->Port());
        sftp.SetUsername(FRelay->User());
        sftp.SetPassword(FRelay->Password());
        sftp.ftp->Timeout = 20; // a reader that waits for an answer that came already ends here
        sftp.ftp->ReadBlockSize = readBlockSize;
        QVERIFY2(sftp.Login(), qPrintable(sftp.ErrorMessage));
        QSignalSpy data(&sftp, &TCarevaleSFTP::OnData);
        const QString local = FLocal.filePath(QStringLiteral("relay.bin"));
        QVERIFY2(sftp.RetrieveFile(QStringLiteral("relay.bin"), local),
                 qPrintable(sftp.ErrorMessage));
        QVERIFY(ReadFile(local) == content);
        qint64 total = 0;
        for (const auto& event : data)
            total += event.at(1).toInt();
        QCOMPARE(total, content.size());
        // The session goes on: the next request gets its own answer.
        QCOMPARE(sftp.GetFileSize(QStringLiteral("relay.bin")), size);
        const QString relayed = FRelay->RelayLog().mid(logged);
        QVERIFY2(relayed.contains(QLatin1String("reordered")), qPrintable(relayed));
        // A one-byte answer cannot be halved, so only longer files must show a shortened answer.
        if (size > 1)
            QVERIFY2(relayed.contains(QLatin1String("shortened")), qPrintable(relayed));
    }

    // RenameFile makes missing target folders the way StoreFile does, refuses an existing target
    // and names a missing source in its error.
    void renameFile()
    {
        QVERIFY(FPeer.MakeRemoteFile(QStringLiteral("ren/old.txt"), "old"));
        QVERIFY(FPeer.MakeRemoteFile(QStringLiteral("ren/taken.txt"), "taken"));
        auto sftp = LoggedIn();

        QVERIFY2(sftp->RenameFile(QStringLiteral("ren/old.txt"), QStringLiteral("ren/to/new.txt")),
                 qPrintable(sftp->ErrorMessage));
        QVERIFY(sftp->ErrorMessage.isEmpty());
        QVERIFY(!QFileInfo::exists(Remote(QStringLiteral("ren/old.txt"))));
        QCOMPARE(ReadFile(Remote(QStringLiteral("ren/to/new.txt"))), QByteArray("old"));

        // No replacing of an existing name.
        QVERIFY(
            !sftp->RenameFile(QStringLiteral("ren/to/new.txt"), QStringLiteral("ren/taken.txt")));
        QVERIFY(!sftp->ErrorMessage.isEmpty());
        QCOMPARE(ReadFile(Remote(QStringLiteral("ren/taken.txt"))), QByteArray("taken"));
        QCOMPARE(ReadFile(Remote(QStringLiteral("ren/to/new.txt"))), QByteArray("old"));

        QVERIFY(!sftp->RenameFile(QStringLiteral("ren/absent.txt"), QStringLiteral("ren/x.txt")));
        QVERIFY(sftp->ErrorMessage.contains(QLatin1String("ren/absent.txt")));
    }

    void createAndChangeDir()
    {
        QVERIFY(FPeer.MakeRemoteFile(QStringLiteral("cd/file.txt"), "x"));
        auto sftp = LoggedIn();

        QVERIFY2(sftp->CreateDir(QStringLiteral("cd/made")), qPrintable(sftp->ErrorMessage));
        QVERIFY(QFileInfo(Remote(QStringLiteral("cd/made"))).isDir());
        // An existing folder is an error, not a success.
        QVERIFY(!sftp->CreateDir(QStringLiteral("cd/made")));
        QVERIFY(!sftp->ErrorMessage.isEmpty());
        // Parents are not made.
        QVERIFY(!sftp->CreateDir(QStringLiteral("cd/no/parent")));
        QVERIFY(!QFileInfo::exists(Remote(QStringLiteral("cd/no"))));

        QVERIFY(sftp->ChangeDir(QStringLiteral("cd/made")));
        QVERIFY(sftp->ErrorMessage.isEmpty());
        QVERIFY(!sftp->ChangeDir(QStringLiteral("cd/absent")));
        QVERIFY(sftp->ErrorMessage.contains(QLatin1String("cd/absent")));
        // A file is not a folder to change into.
        QVERIFY(!sftp->ChangeDir(QStringLiteral("cd/file.txt")));
        QVERIFY(!sftp->ErrorMessage.isEmpty());
    }

    void deleteFile()
    {
        QVERIFY(FPeer.MakeRemoteFile(QStringLiteral("del/file.txt"), "x"));
        auto sftp = LoggedIn();
        QVERIFY(!sftp->DeleteFile(QStringLiteral("del/absent.txt")));
        // Failed deletes carry the "DelFileErr: " prefix plus the path.
        QVERIFY2(sftp->ErrorMessage.startsWith(QLatin1String("DelFileErr: ")),
                 qPrintable(sftp->ErrorMessage));
        QVERIFY(sftp->ErrorMessage.contains(QLatin1String("del/absent.txt")));
        QVERIFY(sftp->DeleteFile(QStringLiteral("del/file.txt")));
        QVERIFY(sftp->ErrorMessage.isEmpty());
        QVERIFY(!QFileInfo::exists(Remote(QStringLiteral("del/file.txt"))));
    }

    // The record list includes "." and ".." while the name lists lstDirectories and lstFiles leave
    // them out.
    void listDirectory()
    {
        QVERIFY(FPeer.MakeRemoteFolder(QStringLiteral("ls/d1")));
        QVERIFY(FPeer.MakeRemoteFolder(QStringLiteral("ls/d2")));
        QVERIFY(FPeer.MakeRemoteFile(QStringLiteral("ls/f1"), "abc"));
        QVERIFY(FPeer.MakeRemoteFile(QStringLiteral("ls/f2"), Pattern(70000)));
        auto sftp = LoggedIn();

        QList<TCarevaleFileRecord> records;
        QVERIFY2(sftp->List(records, QStringLiteral("ls")), qPrintable(sftp->ErrorMessage));
        QVERIFY(sftp->ErrorMessage.isEmpty());
        QStringList directories = sftp->lstDirectories;
        QStringList files = sftp->lstFiles;
        directories.sort();
        files.sort();
        QCOMPARE(directories, (QStringList{QStringLiteral("d1"), QStringLiteral("d2")}));
        QCOMPARE(files, (QStringList{QStringLiteral("f1"), QStringLiteral("f2")}));
        QCOMPARE(records.size(), 6); // with "." and ".."
        QStringList names;
        for (const TCarevaleFileRecord& record : records) {
            names.append(record.FFileName);
            // In this fixture the folders are exactly the names starting with '.' or 'd': ".",
            // "..", "d1" and "d2".
            const bool folder = record.FFileName.startsWith(QLatin1Char('.')) ||
                                record.FFileName.startsWith(QLatin1Char('d'));
            QCOMPARE(record.FDirectory, folder);
            QVERIFY(record.FFileTime.isValid());
            if (record.FFileName == QLatin1String("f1"))
                QCOMPARE(record.FFileSize, 3);
            if (record.FFileName == QLatin1String("f2"))
                QCOMPARE(record.FFileSize, 70000);
        }
        names.sort();
        QCOMPARE(names,
                 (QStringList{QStringLiteral("."), QStringLiteral(".."), QStringLiteral("d1"),
                              QStringLiteral("d2"), QStringLiteral("f1"), QStringLiteral("f2")}));

        // The one-argument form fills the name lists alike.
        QVERIFY(sftp->List(QStringLiteral("ls/d1")));
        QVERIFY(sftp->lstDirectories.isEmpty() && sftp->lstFiles.isEmpty());

        // A missing folder given with a final '/' is made and listed.
        QVERIFY2(sftp->List(records, QStringLiteral("lsnew/")), qPrintable(sftp->ErrorMessage));
        QVERIFY(QFileInfo(Remote(QStringLiteral("lsnew"))).isDir());
        // Only "." and ".." in the folder just made.
        QCOMPARE(records.size(), 2);

        // Without it only the parents are made, and the listing fails.
        QVERIFY(!sftp->List(records, QStringLiteral("lsa/lsb")));
        // A failed listing carries the "Exception: " prefix and the path.
        QVERIFY2(sftp->ErrorMessage.startsWith(QLatin1String("Exception: ")),
                 qPrintable(sftp->ErrorMessage));
        QVERIFY(sftp->ErrorMessage.contains(QLatin1String("lsa/lsb")));
        QVERIFY(QFileInfo(Remote(QStringLiteral("lsa"))).isDir());
        QVERIFY(!QFileInfo::exists(Remote(QStringLiteral("lsa/lsb"))));
        // The records are cleared on failure, not left from the "lsnew/" listing.
        QVERIFY(records.isEmpty()); // none from the listing before
        QVERIFY(sftp->lstDirectories.isEmpty() && sftp->lstFiles.isEmpty());
    }

    void getFileSize()
    {
        QVERIFY(FPeer.MakeRemoteFile(QStringLiteral("size/f.bin"), Pattern(123457)));
        auto sftp = LoggedIn();
        QCOMPARE(sftp->GetFileSize(QStringLiteral("size/f.bin")), 123457);
        // A failed delete puts a known message in place, so the next comparison shows that
        // GetFileSize returns -1 without changing ErrorMessage.
        QVERIFY(!sftp->DeleteFile(QStringLiteral("size/absent")));
        const QString before = sftp->ErrorMessage;
        QCOMPARE(sftp->GetFileSize(QStringLiteral("size/absent")), -1);
        QCOMPARE(sftp->ErrorMessage, before);
    }

    void events()
    {
        // 204800 bytes: three 64 KiB writes and one of 8192.
        const QByteArray content = Pattern(3 * 65536 + 8192);
        const QString local = FLocal.filePath(QStringLiteral("events.bin"));
        QVERIFY(WriteFile(local, content));
        auto sftp = Client();
        QSignalSpy state(sftp.get(), &TCarevaleSFTP::OnConnectionStateChanged);
        QSignalSpy data(sftp.get(), &TCarevaleSFTP::OnData);
        QSignalSpy success(sftp.get(), &TCarevaleSFTP::OnSuccess);
        QVERIFY2(sftp->Login(), qPrintable(sftp->ErrorMessage));
        QCOMPARE(state.count(), 1);
        QCOMPARE(success.count(), 0);

        QVERIFY2(sftp->StoreFile(local, QStringLiteral("events/up.bin")),
                 qPrintable(sftp->ErrorMessage));
        QCOMPARE(data.count(), 4); // 64 KiB blocks
        QList<int> counts;
        for (const auto& event : data)
            counts.append(event.at(1).toInt());
        QCOMPARE(counts, (QList<int>{65536, 65536, 65536, 8192}));
        // The upload's own notices only (not those of the folder probes before it), from the
        // SFTP client, about the remote file.
        QVERIFY(success.count() >= 3);
        // The upload's notices open with Open and end with Close, all from the inner ftp object
        // and all naming the remote file.
        QCOMPARE(success.first().at(1).value<TScSFTPOperation>(), TScSFTPOperation::Open);
        QCOMPARE(success.last().at(1).value<TScSFTPOperation>(), TScSFTPOperation::Close);
        for (const auto& notice : success) {
            QCOMPARE(notice.at(0).value<QObject*>(), static_cast<QObject*>(sftp->ftp.get()));
            QCOMPARE(notice.at(2).toString(), QStringLiteral("events/up.bin"));
            QVERIFY(!notice.at(3).toByteArray().isEmpty());
        }

        // A failed upload, a download, a listing and a removal tell OnSuccess nothing.
        success.clear();
        QVERIFY(!sftp->StoreFile(local, QStringLiteral("events/up.bin")));
        QVERIFY(sftp->RetrieveFile(QStringLiteral("events/up.bin"),
                                   FLocal.filePath(QStringLiteral("events.back"))));
        QVERIFY(sftp->List(QStringLiteral("events")));
        QVERIFY(sftp->DeleteFile(QStringLiteral("events/up.bin")));
        QCOMPARE(success.count(), 0);

        // Logout reports false once; a second Logout sends no further change.
        QVERIFY(sftp->Logout());
        QCOMPARE(state.count(), 2);
        QCOMPARE(state.last().at(1).toBool(), false);
        QVERIFY(sftp->Logout());
        QCOMPARE(state.count(), 2);
    }

    // A server that stops answering ends the request at the time-out instead of holding the
    // caller for good; the connection is cut then, and a new login starts afresh.
    void stalledServer()
    {
        QVERIFY(FPeer.MakeRemoteFile(QStringLiteral("stall/f.txt"), "x"));
        // Timeout 2 is set before Login so the stall ends in seconds, not after 120.
        auto sftp = Client();
        sftp->ftp->Timeout = 2;
        QVERIFY2(sftp->Login(), qPrintable(sftp->ErrorMessage));
        QVERIFY(sftp->ChangeDir(QStringLiteral("stall")));
        // Taken after Login, when the server's processes for this session exist; stopping them
        // leaves requests unanswered while the connection stays open.
        const QList<pid_t> session = Descendants(FPeer.Pid());
        QVERIFY(!session.isEmpty());
        for (const pid_t pid : session)
            ::kill(pid, SIGSTOP);
        // Resumes the stopped processes if a check ends the test early, so the peer keeps serving
        // later tests.
        auto resume = qScopeGuard([&] {
            for (const pid_t pid : session)
                ::kill(pid, SIGCONT);
        });
        QVERIFY(!sftp->ChangeDir(QStringLiteral("stall")));
        QVERIFY2(sftp->ErrorMessage.contains(QLatin1String("did not answer within 2 seconds")),
                 qPrintable(sftp->ErrorMessage));
        // Resumed here rather than at scope end, so the checks below run against a server that
        // answers again.
        resume.dismiss();
        for (const pid_t pid : session)
            ::kill(pid, SIGCONT);
        // Still -1 with the server running: the timed-out connection was cut, and only a new Login
        // brings the session back.
        QCOMPARE(sftp->GetFileSize(QStringLiteral("stall/f.txt")), -1);
        QVERIFY2(sftp->Login(), qPrintable(sftp->ErrorMessage));
        QCOMPARE(sftp->GetFileSize(QStringLiteral("stall/f.txt")), 1);
    }

    // The same in the middle of a download, with read requests in flight: the transfer ends at
    // the time-out and leaves no local file.
    void stalledServerDuringDownload()
    {
        // 16 MiB is eight 2 MiB read blocks, so more requests are pending when the first data
        // arrives.
        QVERIFY(FPeer.MakeRemoteFile(QStringLiteral("stall/big.bin"), Pattern(16 * 1048576)));
        auto sftp = Client();
        sftp->ftp->Timeout = 2;
        QVERIFY2(sftp->Login(), qPrintable(sftp->ErrorMessage));
        const QList<pid_t> session = Descendants(FPeer.Pid());
        QVERIFY(!session.isEmpty());
        auto resume = qScopeGuard([&] {
            for (const pid_t pid : session)
                ::kill(pid, SIGCONT);
        });
        // Stops the session's processes at the first OnData event, in the middle of the transfer;
        // later events stop them again, which changes nothing.
        connect(sftp.get(), &TCarevaleSFTP::OnData, this, [&session] {
            for (const pid_t pid : session)
                ::kill(pid, SIGSTOP);
        });
        const QString local = FLocal.filePath(QStringLiteral("stalled.bin"));
        QVERIFY(!sftp->RetrieveFile(QStringLiteral("stall/big.bin"), local));
        QVERIFY2(sftp->ErrorMessage.contains(QLatin1String("did not answer within 2 seconds")),
                 qPrintable(sftp->ErrorMessage));
        QVERIFY(!QFileInfo::exists(local));
        // No name starting with "stalled.bin" may remain, so no partial or temporary file is left
        // either.
        QCOMPARE(QDir(FLocal.path()).entryList({QStringLiteral("stalled.bin*")}, QDir::Files),
                 QStringList());
    }

    // After Logout every call fails without touching the server, and each call's message is the
    // same text with its own prefix.
    void operationsAfterLogout()
    {
        QVERIFY(FPeer.MakeRemoteFile(QStringLiteral("after/f.txt"), "x"));
        const QString local = FLocal.filePath(QStringLiteral("after.txt"));
        QVERIFY(WriteFile(local, "x"));
        auto sftp = LoggedIn();
        QVERIFY(sftp->ChangeDir(QStringLiteral("after")));
        QVERIFY(sftp->Logout());

        const QString closed = QStringLiteral("The SFTP session is not open.");
        QVERIFY(!sftp->ChangeDir(QStringLiteral("after")));
        QCOMPARE(sftp->ErrorMessage, closed);
        QVERIFY(!sftp->StoreFile(local, QStringLiteral("after/g.txt")));
        QCOMPARE(sftp->ErrorMessage, closed);
        // The missing "sub" folder must not be made either.
        QVERIFY(!sftp->StoreFile(local, QStringLiteral("after/sub/g.txt")));
        QCOMPARE(sftp->ErrorMessage, closed);
        QVERIFY(!sftp->RetrieveFile(QStringLiteral("after/f.txt"), local + QStringLiteral(".2")));
        QCOMPARE(sftp->ErrorMessage, QStringLiteral("RtrvErr: ") + closed);
        QVERIFY(!sftp->DeleteFile(QStringLiteral("after/f.txt")));
        QCOMPARE(sftp->ErrorMessage, QStringLiteral("DelFileErr: ") + closed);
        QVERIFY(!sftp->List(QStringLiteral("after")));
        QCOMPARE(sftp->ErrorMessage, QStringLiteral("Exception: ") + closed);
        QVERIFY(!sftp->RenameFile(QStringLiteral("after/f.txt"), QStringLiteral("after/h.txt")));
        QVERIFY(!sftp->CreateDir(QStringLiteral("after/new")));
        QCOMPARE(sftp->GetFileSize(QStringLiteral("after/f.txt")), -1);
        QVERIFY(QFileInfo::exists(Remote(QStringLiteral("after/f.txt"))));
        QVERIFY(!QFileInfo::exists(Remote(QStringLiteral("after/sub"))));

        // Login brings the session back.
        QVERIFY2(sftp->Login(), qPrintable(sftp->ErrorMessage));
        QCOMPARE(sftp->GetFileSize(QStringLiteral("after/f.txt")), 1);
    }
};

// Builds main with a QCoreApplication, with no GUI, and runs the slots of one TestSftp.
QTEST_GUILESS_MAIN(TestSftp)
#include "tst_sftp.moc"
