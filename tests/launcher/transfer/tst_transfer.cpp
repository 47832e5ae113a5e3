/*
 * Tests the launcher's file downloads over FTP, HTTP and HTTPS against local test servers, Python
 * servers that misbehave on purpose, and a helper process that can be killed or watched from
 * outside. initTestCase builds a private program folder, a served release tree and a download
 * folder, points the program folder and globals at them and starts the FTP servers and the web
 * server. init then resets the CA bundle, the connect-to rewrites and the download protocol, and
 * empties the download folder before each test; cleanup checks that no progress window stays open.
 * The tests cover remote path building, progress text, backup names, the protocol fallback order,
 * the authenticity check, how the earlier copy is moved aside and put back, bounded transfers,
 * settling what a killed download left, group ownership and the update lock (root only), and the
 * order of disk syncs.
 */
#include "FtpPeer.h"
#include "PeerProcess.h"
#include "PostedEventChain.h"
#include "TestSupport.h"
#include "WebPeer.h"
#include "foundation/Globals.h"
#include "foundation/IniFiles.h"
#include "foundation/gui/ccProgress.h"
#include "foundation/gui/ccStandard.h"
#include "foundation/gui/ccWin32.h"
#include "launcher/TransferFile.h"
#include "platform/archive/PosixFile.h"
#include "platform/net/HttpClient.h"
#include "platform/net/Minisign.h"
#include "platform/os/Folders.h"
#include "platform/update/ProgramFolderUpdate.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace cvl;

namespace {

// Pseudo-random bytes that depend only on the seed, so the served files and the expected contents
// are the same bytes in every run and can be compared whole.
QByteArray RandomBytes(int size, quint32 seed)
{
    // The buffer has its final size from the start and is filled in place, so its size is exactly
    // the size asked for.
    QByteArray bytes(size, '\0');
    // A seeded generator, not the global one: seed 1 and seed 2 give kClient and kLibrary
    // different, repeatable contents.
    QRandomGenerator generator(seed);
    // Each byte keeps only the low 8 bits of a fresh 32-bit draw.
    for (char& c : bytes)
        c = static_cast<char>(generator.generate() & 0xFF);
    return bytes;
}

// Records the attempts of the download routines while it lives.
class AttemptLog
{
public:
    // Installs a transfer observer for as long as the log lives; every attempt a download routine
    // reports is appended in the order it happens.
    AttemptLog()
    {
        // The observer captures this, which is why the log can be neither copied nor moved.
        SetTransferObserver([this](const TTransferAttempt& a) { attempts.append(a); });
    }
    // Clearing the observer here keeps later transfers from calling into a log that no longer
    // exists.
    ~AttemptLog() { SetTransferObserver({}); }
    Q_DISABLE_COPY_MOVE(AttemptLog)

    QStringList Protocols() const
    {
        // One entry per attempt, in order; with the configured and the default FTP server both
        // tried, FTP appears twice, as in "HTTP", "FTP", "FTP".
        QStringList out;
        for (const TTransferAttempt& a : attempts)
            out << a.Protocol;
        return out;
    }
    // Public so that tests can read the host, port and remote address of single attempts by index.
    QList<TTransferAttempt> attempts;
};

// A folder in which nothing can be created, renamed or removed while this lives: mode 0555, and
// for root, whom the mode does not stop, the immutable flag. Locked() is false where neither
// works.
class LockedFolder
{
public:
    // Sets mode 0555 first, then probes; only if the folder still takes a new file (as for root,
    // whom the mode does not stop) does it try the immutable flag.
    explicit LockedFolder(const QString& path) : path_(path)
    {
        // Read and execute for owner, group and others, with no write bit: 0555.
        QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                         QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                         QFileDevice::ReadOther | QFileDevice::ExeOther);
        // immutable_ records whether the flag was set, so the destructor clears only a flag this
        // object set.
        if (!Locked())
            immutable_ = SetImmutable(true);
    }
    // The immutable flag is cleared before the mode is changed, because an immutable inode refuses
    // attribute changes such as chmod.
    ~LockedFolder()
    {
        // Only when the constructor set the flag; a folder that the mode alone locked is not
        // touched by ioctl.
        if (immutable_)
            SetImmutable(false);
        // Leaves mode 0700, owner only, whatever the mode was before; init removes the download
        // folder afterwards.
        QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner);
    }
    Q_DISABLE_COPY_MOVE(LockedFolder)

    bool Locked() const
    {
        // Creating a file is the real test: the mode, the flag or a read-only file system all show
        // up as a failed open.
        QFile probe(path_ + QStringLiteral("/probe"));
        // A failed open counts as locked; the probe is then never created, so nothing is left to
        // remove.
        if (!probe.open(QIODevice::WriteOnly))
            return true;
        // The probe was created, so it is removed again and the folder is reported as writable.
        probe.remove();
        return false;
    }

private:
    // Reads the folder's inode flags, sets or clears FS_IMMUTABLE_FL and writes them back; false
    // if the folder cannot be opened or either ioctl fails, for example without the right to
    // change the flag or on a file system without it.
    bool SetImmutable(bool on) const
    {
        // O_DIRECTORY makes the open fail if the path is not a folder.
        const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        // The flags are read first so that every other flag keeps its value.
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            // Only the immutable bit changes.
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        // The descriptor is closed on every path that opened it; the result says whether both
        // ioctl calls succeeded.
        return done;
    }

    // The folder being locked, as given to the constructor.
    QString path_;
    // True only if the constructor set the immutable flag itself.
    bool immutable_ = false;
};

// A web server that promises 100000 bytes of any file and closes the connection after 5000.
const char kTruncatingServer[] = R"(import http.server
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "100000")
        self.end_headers()
        self.wfile.write(b"x" * 5000)
        self.wfile.flush()
        self.close_connection = True
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

// A server over HTTP or FTP (argv[1]) whose every file misbehaves as argv[2] says: "drip" sends
// one byte a second without end, "endless" sends data as fast as it can without end, "good"
// sends 1000 bytes; a path ending in ".minisig" is "endless" under "endless-signature".
const char kMisbehavingServer[] = R"py(import socket, sys, threading, time
protocol, behaviour = sys.argv[1], sys.argv[2]
def chunks(path):
    if behaviour == "drip":
        while True:
            yield b"x"
            time.sleep(1)
    if behaviour == "endless" or (behaviour == "endless-signature" and path.endswith(".minisig")):
        block = b"x" * 65536
        while True:
            yield block
    yield b"g" * 1000
def send(conn, path):
    try:
        for chunk in chunks(path):
            conn.sendall(chunk)
    except OSError:
        pass
def http(conn):
    request = b""
    while b"\r\n\r\n" not in request:
        data = conn.recv(4096)
        if not data:
            return
        request += data
    path = request.split(b" ")[1].decode()
    head = "HTTP/1.1 200 OK\r\nConnection: close\r\n"
    if behaviour == "drip":
        head += "Content-Length: 100000\r\n"
    conn.sendall((head + "\r\n").encode())
    send(conn, path)
def ftp(conn):
    f = conn.makefile("rb")
    reply = lambda text: conn.sendall((text + "\r\n").encode())
    reply("220 misbehaving")
    passive = None
    for line in f:
        command, _, argument = line.decode().strip().partition(" ")
        command = command.upper()
        if command == "USER":
            reply("331 any password")
        elif command == "PASS":
            reply("230 in")
        elif command == "PWD":
            reply('257 "/"')
        elif command in ("TYPE", "CWD"):
            reply("200 ok")
        elif command in ("EPSV", "PASV"):
            passive = socket.socket()
            passive.bind(("127.0.0.1", 0))
            passive.listen(1)
            port = passive.getsockname()[1]
            if command == "EPSV":
                reply("229 passive (|||%d|)" % port)
            else:
                reply("227 passive (127,0,0,1,%d,%d)" % (port >> 8, port & 255))
        elif command == "RETR" and passive:
            reply("150 here it comes")
            data, _ = passive.accept()
            send(data, argument)
            data.close()
            reply("226 done")
        elif command == "QUIT":
            reply("221 bye")
            return
        else:
            reply("502 not offered")
def serve(conn):
    try:
        (http if protocol == "http" else ftp)(conn)
    except OSError:
        pass
    finally:
        conn.close()
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(16)
print(server.getsockname()[1], flush=True)
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
)py";

// The files of the release folder that the servers offer.
const QByteArray kClient = RandomBytes(300 * 1024 + 17, 1);
// The authenticity test expects the check to receive exactly these bytes as the signature of
// cvlclient.fxc; they are plain text, not a real signature.
const QByteArray kClientSignature = "untrusted comment: test\nRWQ-signature-of-cvlclient\n";
// 4096 bytes from another seed, so a fetched lib.dll can be told from the client archive and from
// the earlier copy.
const QByteArray kLibrary = RandomBytes(4096, 2);
// Written under the local name before a fetch, so that a test can tell whether the earlier copy
// survived.
const QByteArray kEarlier = "the copy that was there before";
// Written under the backup name to stand for a backup an earlier run left behind.
const QByteArray kStale = "a backup left by an earlier run";

// Two users of one group, for the tests that need another member's files (root only); what was
// made here is removed again.
class TestUsers
{
public:
    // The group both test users share; an existing group of this name is used and not removed.
    static constexpr const char* kGroup = "cvlupd";
    // The member who owns the earlier copy or takes the update lock first.
    static constexpr const char* kFirst = "cvlupd1";
    // The member who renews the file or waits for the lock.
    static constexpr const char* kSecond = "cvlupd2";

    // Only root can do this, so anyone else gets false and the test skips. A missing group is
    // added, and each missing user is added without a home folder (-M), without a group of its own
    // (-N), with the test group as its primary group and a shell that refuses logins. The result
    // is true whenever the group and both users exist, whether they were made here or were there
    // before.
    bool Create()
    {
        // The effective id decides, since groupadd and useradd need root.
        if (::geteuid() != 0)
            return false;
        // madeGroup_ is true only if this run added the group, so an existing group is never
        // deleted.
        if (::getgrnam(kGroup) == nullptr)
            madeGroup_ = Run("groupadd", {kGroup});
        // A user that already exists is used as it is and is not recorded in made_.
        for (const char* user : {kFirst, kSecond}) {
            // A user counts as made only when useradd exits with 0.
            if (::getpwnam(user) == nullptr &&
                Run("useradd", {"-M", "-N", "-g", kGroup, "-s", "/usr/sbin/nologin", user}))
                made_ << user;
        }
        // Checked again after the commands, since a command can exit with 0 while the lookup still
        // fails, or fail while the name already exists.
        return ::getgrnam(kGroup) != nullptr && ::getpwnam(kFirst) != nullptr &&
               ::getpwnam(kSecond) != nullptr;
    }
    // Removes only what Create added: users first, because a group cannot be deleted while it is
    // some user's primary group.
    ~TestUsers()
    {
        // as_const keeps the range loop from detaching the shared list.
        for (const QString& user : std::as_const(made_))
            Run("userdel", {user});
        // Only a group this run added is deleted.
        if (madeGroup_)
            Run("groupdel", {kGroup});
    }

    // Dereferences the lookup result, so it may only be called after Create returned true.
    static uid_t Uid(const char* user) { return ::getpwnam(user)->pw_uid; }
    // Same rule as Uid: only after Create succeeded.
    static gid_t Gid() { return ::getgrnam(kGroup)->gr_gid; }

private:
    // QProcess::execute returns the exit code, or a negative value if the program could not run or
    // crashed; only 0 counts as success.
    static bool Run(const QString& program, const QStringList& args)
    {
        return QProcess::execute(program, args) == 0;
    }

    // Names of users this run added, removed again by the destructor.
    QStringList made_;
    // True only if this run added the group.
    bool madeGroup_ = false;
};

// This process acts as User of the test group (effective ids only) while it lives.
class ActingAs
{
public:
    // Saves the supplementary groups, then takes Group as the only supplementary group, then the
    // effective group, then the effective user. The user comes last because once the effective uid
    // is not 0 the two group calls would be refused. The real uid stays root, so the destructor
    // can switch back.
    ActingAs(uid_t User, gid_t Group)
    {
        // getgroups with a size of 0 returns the number of supplementary groups, which sizes the
        // buffer for the second call.
        groups_.resize(::getgroups(0, nullptr));
        ::getgroups(int(groups_.size()), groups_.data());
        // The && chain stops at the first failure; ok_ then is false, yet the destructor still
        // tries to restore root.
        ok_ = ::setgroups(1, &Group) == 0 && ::setegid(Group) == 0 && ::seteuid(User) == 0;
    }
    // Root is taken back first, because setegid and setgroups need it; the saved supplementary
    // groups follow.
    ~ActingAs()
    {
        // A process that cannot regain root would make every later test wrong, so it stops at
        // once.
        if (::seteuid(0) != 0 || ::setegid(0) != 0 ||
            ::setgroups(groups_.size(), groups_.data()) != 0)
            qFatal("cannot become root again");
    }
    // Copies are deleted: two objects would both restore the same ids on destruction.
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;
    // Tests check this before doing anything as the other user.
    bool Ok() const { return ok_; }

private:
    // Supplementary groups from before the switch, put back by the destructor.
    std::vector<gid_t> groups_;
    // Whether every step of the switch succeeded.
    bool ok_ = false;
};

// Folder (inside Temporary, which every user may enter) owned by root and Group, with Mode.
bool MakeSharedFolder(const QTemporaryDir& Temporary, const QString& Folder, gid_t Group,
                      mode_t Mode)
{
    // The temporary folder gets 0755 so other users can pass through it; the folder is created,
    // given to root and Group, and only then gets Mode, so Mode, including a set-group-id bit, is
    // the mode it ends with. The chain stops at the first failing step and returns false.
    return Temporary.isValid() &&
           ::chmod(QFile::encodeName(Temporary.path()).constData(), 0755) == 0 &&
           QDir().mkpath(Folder) && ::chown(QFile::encodeName(Folder).constData(), 0, Group) == 0 &&
           ::chmod(QFile::encodeName(Folder).constData(), Mode) == 0;
}

// The names in Folder, without the update lock every update leaves.
QStringList FilesIn(const QString& Folder)
{
    // Hidden is needed because backup and temporary names start with a dot; System adds entries
    // that are neither regular files nor folders.
    QStringList names = QDir(Folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // Every update leaves this lock file, so without removing it no comparison with an expected
    // list of names could match.
    names.removeAll(QStringLiteral(".cvl-update.lock"));
    return names;
}

} // namespace

// A single test object whose folders, globals and servers live from initTestCase to
// cleanupTestCase and are shared by every test.
class TestTransfer : public QObject
{
    Q_OBJECT

    QTemporaryDir FFolder;
    QString FProgram; // private program folder
    QString FServed;  // the servers' root
    QString FLocal;   // where the downloads go
    // Holds the globals while the tests run; every Global-> call needs it, and cleanupTestCase
    // ends it before removing the program folder override.
    std::unique_ptr<GlobalsScope> FGlobals;
    // FTP server over the served tree that answers SIZE.
    FtpPeer FFtp;
    // The same tree with SIZE unanswered, so a transfer has no known length.
    FtpPeer FFtpNoSize;
    // Serves the tree over plain HTTP and HTTPS, with its own CA file and a second, unrelated CA
    // file.
    WebPeer FWeb;

    // FLocal ends in a slash, so a name, or a relative path such as "sub/dir/x", is appended
    // directly.
    QString Local(const QString& name) const { return FLocal + name; }
    // The install.ini inside the private program folder, the one the globals read.
    QString InstallIni() const { return FProgram + QStringLiteral("install.ini"); }

    // Writes the CA bundle key into [Download] of install.ini; an empty path deletes the key
    // instead, and untrustedCertificate shows that HTTPS then rests on the system's store.
    void SetCaBundle(const QString& path)
    {
        // The key is written straight into the file; the transfer code reads install.ini itself.
        TIniFile ini(InstallIni());
        if (path.isEmpty())
            ini.DeleteKey(QStringLiteral("Download"), QStringLiteral("CaBundle"));
        else
            ini.WriteString(QStringLiteral("Download"), QStringLiteral("CaBundle"), path);
    }

    // FTP at the test server, web at the given address; the release path "/release/abc/".
    void Configure(const QString& webAddress, const QString& ftpHost, int ftpPort)
    {
        // Both client paths get the same value, so FTP and web attempts fetch the same release
        // file from the one served tree.
        Global->SetClientDownloadAddressWEB(webAddress);
        Global->SetClientDownloadAddressFTP(ftpHost);
        Global->SetClientDownloadPortFTP(ftpPort);
        Global->SetWEBClientPath(QStringLiteral("/release/abc/"));
        Global->SetFTPClientPath(QStringLiteral("/release/abc/"));
    }

    // Anonymous login with no password, to the local address at the given port.
    TFTPCredentials Credentials(quint16 port) const
    {
        TFTPCredentials c;
        c.FTPHost = QStringLiteral("127.0.0.1");
        c.FTPPort = port;
        c.FTPUser = QStringLiteral("anonymous");
        return c;
    }

private slots:
    // The order matters: install.ini is copied and edited, XDG_DATA_HOME and the program folder
    // are redirected, and only then are the globals built, so they read the test's files and not
    // the user's.
    void initTestCase()
    {
        // Every path below lies inside this folder, which is removed when the object is destroyed.
        QVERIFY(FFolder.isValid());
        // The three paths keep their trailing slash, so Local and the string joins below need no
        // separator.
        FProgram = FFolder.filePath(QStringLiteral("program/"));
        FServed = FFolder.filePath(QStringLiteral("served/"));
        FLocal = FFolder.filePath(QStringLiteral("local/"));
        QVERIFY(QDir().mkpath(FProgram));
        QVERIFY(QDir().mkpath(FLocal));
        // The install.ini next to the test binary is the template; the copy is then edited for the
        // test.
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/install.ini"),
                            InstallIni()));
        // The default FTP host is the director's host: this machine.
        TIniFile(InstallIni())
            .WriteString(QStringLiteral("Hosts"), QStringLiteral("DirectorAddress"),
                         QStringLiteral("127.0.0.1"));
        // Redirects per-user data into the temporary folder, so no test writes into the real home
        // folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(FFolder.filePath(QStringLiteral("xdg"))));
        // Set before GlobalsScope is built, so the globals resolve their files in the test's
        // program folder.
        os::SetProgramFolderOverride(FProgram);
        // The globals see the test binary's command line.
        FGlobals = std::make_unique<GlobalsScope>(QCoreApplication::arguments());

        // The served tree holds release/abc/, the client path Configure sets and the remote paths
        // of the tests use.
        const QString release = FServed + QStringLiteral("release/abc/");
        // The client archive together with its signature file, the case where the check gets a
        // signature.
        WriteFile(release + QStringLiteral("cvlclient.fxc"), kClient);
        WriteFile(release + QStringLiteral("cvlclient.fxc.minisig"), kClientSignature);
        WriteFile(release + QStringLiteral("lib.dll"), kLibrary);
        WriteFile(release + QStringLiteral("lib.dll.minisig"), "sig of lib");
        // A library without a .minisig beside it: a fetch with a check then fails without calling
        // the check.
        WriteFile(release + QStringLiteral("nosig.dll"), kLibrary);
        // A file of zero bytes with a signature: FTP treats it as fetched, HTTP as a failure, and
        // a check never accepts it.
        WriteFile(release + QStringLiteral("empty.dll"), QByteArray());
        WriteFile(release + QStringLiteral("empty.dll.minisig"), "sig of nothing");

        // Each server gets its own port; ErrorText says why a start failed.
        QVERIFY2(FFtp.Start(FServed), qPrintable(FFtp.ErrorText()));
        // This second server leaves SIZE unanswered, so counters and bars have no total.
        FtpPeer::Options noSize;
        noSize.NoSize = true;
        QVERIFY2(FFtpNoSize.Start(FServed, noSize), qPrintable(FFtpNoSize.ErrorText()));
        // The web server serves the same tree over both HTTP and HTTPS.
        QVERIFY2(FWeb.Start(FServed), qPrintable(FWeb.ErrorText()));
    }

    // The globals go first, while the program folder override they were built with is still in
    // place.
    void cleanupTestCase()
    {
        FGlobals.reset();
        os::SetProgramFolderOverride({});
    }

    // Each test starts from the same state: the test server's CA bundle, no connect-to rewrites,
    // FTP as the download protocol and an empty download folder.
    void init()
    {
        // Tests such as untrustedCertificate change the key, so it is reset every time.
        SetCaBundle(FWeb.CaFile());
        // Clears the rewrites that send port 21 of a host elsewhere.
        SetTransferConnectTo({});
        // With FTP, the fallback order begins with FTP.
        Global->SetClientDownloadProtocol(QStringLiteral("FTP"));
        // Removes what the previous test left, including backups, temporaries and locked-folder
        // leftovers.
        QDir(FLocal).removeRecursively();
        QVERIFY(QDir().mkpath(FLocal));
    }

    // Runs after each test, whatever the test did, so a download that leaves its progress window
    // open fails here.
    void cleanup()
    {
        // Whatever happened, no progress window of a download stays open.
        QVERIFY(frmProgress() == nullptr);
    }

    void buildRemotePath_data()
    {
        QTest::addColumn<QString>("web");
        QTest::addColumn<QString>("clientPath");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("forWeb");
        QTest::addColumn<QString>("expected");
        QTest::newRow("web: one trailing slash dropped, all lower case")
            << "HTTPS://Files.Example.COM/"
            << "/release/ABC/"
            << "CvlClient.FXC" << true << "https://files.example.com/release/abc/cvlclient.fxc";
        QTest::newRow("web: of two trailing slashes one stays")
            << "http://host//"
            << "/release/x/"
            << "a.dll" << true << "http://host//release/x/a.dll";
        QTest::newRow("web: no trailing slash")
            << "http://host:8080"
            << "/release/x/"
            << "A.DLL" << true << "http://host:8080/release/x/a.dll";
        // The web address is set, but an FTP path ignores it.
        QTest::newRow("ftp: path and name only")
            << "http://unused/"
            << "/release/ABC/"
            << "CvlClient.FXC" << false << "/release/abc/cvlclient.fxc";
        // "/release" has no trailing slash, so one is inserted before the name.
        QTest::newRow("ftp: one separator added") << ""
                                                  << "/release"
                                                  << "File.EXE" << false << "/release/file.exe";
        QTest::newRow("web: one separator added")
            << "http://host/"
            << "/release"
            << "cvlsclientinstall.exe" << true << "http://host/release/cvlsclientinstall.exe";
        // Only A to Z are lowered: Ä and Ö keep their case while "BC" and "L.DLL" become lower
        // case.
        QTest::newRow("letters beyond A-Z keep their case")
            << "" << QString::fromUtf8("/release/ÄBC/") << QString::fromUtf8("ÖL.DLL") << false
            << QString::fromUtf8("/release/Äbc/Öl.dll");
    }
    // One value sets both the web and the FTP path, so each row tests only the forWeb switch.
    void buildRemotePath()
    {
        QFETCH(QString, web);
        QFETCH(QString, clientPath);
        QFETCH(QString, fileName);
        QFETCH(bool, forWeb);
        QFETCH(QString, expected);
        Global->SetClientDownloadAddressWEB(web);
        Global->SetWEBClientPath(clientPath);
        Global->SetFTPClientPath(clientPath);
        QCOMPARE(BuildRemotePath(fileName, forWeb), expected);
    }

    // Which wording the progress window gets: the client archive, .exe, .dll and .rar files are
    // named, other files get the generic "external file" wording. A ".exe" anywhere in the path
    // counts, so readme.txt inside "tools.exe.d" is named while a plain readme.txt is not.
    void progressText_data()
    {
        QTest::addColumn<QString>("localFile");
        QTest::addColumn<QString>("expected");
        QTest::newRow("client archive") << "/p/CvlClient.FXC"
                                        << "Downloading file... CvlClient.FXC";
        QTest::newRow("program") << "/p/setup.EXE"
                                 << "Downloading file... setup.EXE";
        QTest::newRow("library") << "/p/lib.dll"
                                 << "Downloading file... lib.dll";
        QTest::newRow("rar") << "/p/pack.rar"
                             << "Downloading file... pack.rar";
        QTest::newRow("other archive") << "/p/reports.fxc"
                                       << "Downloading external file...";
        QTest::newRow(".exe in a folder name") << "/p/tools.exe.d/readme.txt"
                                               << "Downloading file... readme.txt";
        QTest::newRow("plain file") << "/p/readme.txt"
                                    << "Downloading external file...";
    }
    // Each row is checked twice: with no prefix, and with "1/3 " put in front of the whole text
    // unchanged.
    void progressText()
    {
        QFETCH(QString, localFile);
        QFETCH(QString, expected);
        QCOMPARE(TransferProgressText(QString(), localFile), expected);
        QCOMPARE(TransferProgressText(QStringLiteral("1/3 "), localFile), "1/3 " + expected);
    }

    // The backup is the folder, then ".cvl-backup.", then the whole file name, then ".ooo"; the
    // folder's own dots play no part.
    void backupName_data()
    {
        QTest::addColumn<QString>("localFile");
        QTest::addColumn<QString>("expected");
        // One name per file, so that "a.dll" and "a.exe" never share a backup; ".ooo" stays.
        QTest::newRow("archive") << "/p/CvlClient.fxc"
                                 << "/p/.cvl-backup.CvlClient.fxc.ooo";
        QTest::newRow("same stem, other extension") << "/p/CvlClient.exe"
                                                    << "/p/.cvl-backup.CvlClient.exe.ooo";
        QTest::newRow("no extension") << "/p/README"
                                      << "/p/.cvl-backup.README.ooo";
        QTest::newRow("dot in a folder only") << "/p.d/README"
                                              << "/p.d/.cvl-backup.README.ooo";
    }
    // Pure name building: nothing on disk is touched.
    void backupName()
    {
        QFETCH(QString, localFile);
        QFETCH(QString, expected);
        QCOMPARE(TransferBackupName(localFile), expected);
    }

    // Which protocol goes first; every server refuses, so all attempts are made.
    void protocolOrder_data()
    {
        // Which value goes into usercfg.ini and the protocols the attempts log shows, in order.
        QTest::addColumn<QString>("iniValue");
        QTest::addColumn<QStringList>("protocols");
        // Web first: one HTTP attempt, then the configured FTP server, then the default FTP host.
        const QStringList webFirst{"HTTP", "FTP", "FTP"};
        const QStringList ftpFirst{"FTP", "FTP", "HTTP"};
        QTest::newRow("WEB") << "WEB" << webFirst;
        // Only the exact upper-case "WEB" puts the web first; lower or mixed case, a trailing
        // blank, "FTP" and an empty value all start with FTP.
        QTest::newRow("web") << "web" << ftpFirst;
        QTest::newRow("Web") << "Web" << ftpFirst;
        QTest::newRow("WEB with a blank behind") << "\"WEB \"" << ftpFirst;
        QTest::newRow("FTP") << "FTP" << ftpFirst;
        QTest::newRow("empty") << "" << ftpFirst;
    }
    // Every way out leads to a closed port: the web address, the configured FTP server and, by the
    // rewrite, port 21 of the default host. Every attempt therefore fails and the full order is
    // logged.
    void protocolOrder()
    {
        QFETCH(QString, iniValue);
        QFETCH(QStringList, protocols);
        // A local port with nothing listening on it, so each connection is refused at once.
        const quint16 closed = ClosedPort();
        Configure(QStringLiteral("http://127.0.0.1:%1/").arg(closed), QStringLiteral("127.0.0.1"),
                  closed);
        SetTransferConnectTo({QStringLiteral("127.0.0.1:21:127.0.0.1:%1").arg(closed)});
        // Written as a file line, so that quotes keep a blank.
        Global->SetClientDownloadProtocol(QStringLiteral("placeholder"));
        // The file is looked up without regard to case, since the globals may have written it
        // under any case.
        const QString usercfg = os::FindFileNoCase(FProgram, QStringLiteral("usercfg.ini"));
        QByteArray text = ReadFile(usercfg);
        // Only the value after "=" changes; the rest of the file stays as the globals wrote it.
        text.replace("ClientDownloadProtocol=placeholder",
                     "ClientDownloadProtocol=" + iniValue.toLatin1());
        WriteFile(usercfg, text);

        // Created after the setup, so only the attempts of this download are logged.
        AttemptLog log;
        // The result must be false: none of the attempts reaches a server.
        QVERIFY(!DownloadClientFile(Local(QStringLiteral("lib.dll")), QStringLiteral("lib.dll")));
        QCOMPARE(log.Protocols(), protocols);
    }

    void ftpAndWebSuccess_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("ftp") << "ftp";
        QTest::newRow("http") << "http";
        QTest::newRow("https") << "https";
    }
    // The local file lies two folders deep in folders that do not exist yet, so success also shows
    // that the transfer creates them.
    void ftpAndWebSuccess()
    {
        QFETCH(QString, how);
        const QString file = Local(QStringLiteral("sub/dir/CvlClient.fxc"));
        bool ok = false;
        if (how == QLatin1String("ftp"))
            ok = TransferFileFTP(Credentials(FFtp.Port()), file,
                                 QStringLiteral("/release/abc/cvlclient.fxc"), true, QString());
        else
            ok = TransferFileHTTP(
                file,
                (how == QLatin1String("http") ? FWeb.HttpBase() : FWeb.HttpsBase()) +
                    QStringLiteral("/release/abc/cvlclient.fxc"),
                true, QString());
        // With no earlier copy there is nothing to restore, and no backup may stay behind.
        QVERIFY(ok);
        QCOMPARE(ReadFile(file), kClient);
        QVERIFY(!QFileInfo::exists(TransferBackupName(file)));
    }

    // The counters and progress of one FTP transfer, with and without SIZE.
    void ftpCounters_data()
    {
        QTest::addColumn<bool>("noSize");
        QTest::newRow("SIZE answered") << false;
        QTest::newRow("no SIZE command") << true;
    }
    // A form that is only constructed is hidden and 363 by 100. Without SIZE the form keeps -1 for
    // both the size and the sent count, yet the file still arrives whole, and Results stays empty
    // on success.
    void ftpCounters()
    {
        QFETCH(bool, noSize);
        const QString file = Local(QStringLiteral("CvlClient.fxc"));
        // Used directly, so its counters can be read after the transfer.
        TfrmTransferFile form;
        QVERIFY(form.isHidden());
        QCOMPARE(form.size(), QSize(363, 100));
        QVERIFY(form.FTPDownload(Credentials(noSize ? FFtpNoSize.Port() : FFtp.Port()), file,
                                 QStringLiteral("/release/abc/cvlclient.fxc"), QString()));
        QCOMPARE(ReadFile(file), kClient);
        // -1 means unknown; with SIZE both counters equal the file's length.
        QCOMPARE(form.Size(), noSize ? -1 : kClient.size());
        QCOMPARE(form.Sent(), noSize ? -1 : kClient.size());
        QVERIFY(form.Results().isEmpty());
    }

    // With the progress window off, a caller's bar follows the transfer and no window opens.
    void callersBar_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<double>("barEnd"); // maximum and position at the end
        QTest::newRow("ftp") << "ftp" << double(kClient.size());
        QTest::newRow("ftp without SIZE: the bar stays empty") << "ftp-nosize" << 0.0;
        QTest::newRow("http") << "http" << double(kClient.size());
    }
    // With the window off and a bar of the caller's set, the transfer moves that bar. The check
    // runs after the data arrived; whether a progress window exists at that moment tells whether
    // one was opened.
    void callersBar()
    {
        QFETCH(QString, protocol);
        QFETCH(double, barEnd);
        const QString file = Local(QStringLiteral("CvlClient.fxc"));
        TccProgressBar bar;
        TfrmTransferFile form;
        // Turns the window off, so the caller's bar is the only display.
        form.SetShowDialog(false);
        form.SetUpdateBar(&bar);
        const QString remote = QStringLiteral("/release/abc/cvlclient.fxc");
        bool windowSeen = false;
        const TAuthenticityCheck check = [&](const QString&, const QString&, const QByteArray&,
                                             QString&) {
            // Recorded, not asserted, because assertions inside the check would return from the
            // lambda and not from the test.
            windowSeen = frmProgress() != nullptr;
            return true;
        };
        // Only the row "ftp" uses the server that answers SIZE; "ftp-nosize" uses the other one,
        // and HTTP rows ignore the port.
        const quint16 ftpPort = protocol == QLatin1String("ftp") ? FFtp.Port() : FFtpNoSize.Port();
        QVERIFY(
            protocol.startsWith(QLatin1String("ftp"))
                ? form.FTPDownload(Credentials(ftpPort), file, remote, QString(), {.Check = check})
                : form.HTTPDownload(file, FWeb.HttpBase() + remote, QString(), {.Check = check}));
        QVERIFY(!windowSeen);
        QCOMPARE(ReadFile(file), kClient);
        // Both the maximum and the position end at the file's length, or both stay 0 when no
        // length was known.
        QCOMPARE(bar.Max(), barEnd);
        QCOMPARE(bar.Position(), barEnd);
        // The HTTP counters of the form must also hold the full length.
        if (protocol == QLatin1String("http")) {
            QCOMPARE(form.TotalBytes(), kClient.size());
            QCOMPARE(form.LastWorkCount(), kClient.size());
        }
    }

    // Login fails on a closed port, and the result text still takes the wording for a missing
    // file, with the remote path. The earlier copy is untouched and no backup is made.
    void ftpLoginFailure()
    {
        const QString file = Local(QStringLiteral("lib.dll"));
        WriteFile(file, kEarlier);
        TfrmTransferFile form;
        QVERIFY(!form.FTPDownload(Credentials(ClosedPort()), file,
                                  QStringLiteral("/release/abc/lib.dll"), QString()));
        QCOMPARE(form.Results(),
                 QStringLiteral("File does not exist. FTP Service-/release/abc/lib.dll"));
        QCOMPARE(ReadFile(file), kEarlier);
        QVERIFY(!QFileInfo::exists(TransferBackupName(file)));
    }

    // What one attempt leaves on disk, for both protocols.
    void backupRules_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("remoteName");
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QByteArray>("content"); // of LocalFile afterwards
        for (const char* protocol : {"ftp", "http"}) {
            const QByteArray p(protocol);
            // The same five cases for FTP and HTTP: success or a missing file, with or without an
            // earlier copy or a stale backup.
            QTest::newRow(p + ": success replaces the earlier file")
                << protocol << "lib.dll" << true << false << true << kLibrary;
            QTest::newRow(p + ": failure puts the earlier file back")
                << protocol << "missing.dll" << true << false << false << kEarlier;
            QTest::newRow(p + ": stale backup deleted on success")
                << protocol << "lib.dll" << true << true << true << kLibrary;
            // A backup beside its file is stale: the file under the real name is the earlier
            // copy (a new one only gets there once checked).
            QTest::newRow(p + ": stale backup removed on failure, the file stays")
                << protocol << "missing.dll" << true << true << false << kEarlier;
            QTest::newRow(p + ": success without an earlier file")
                << protocol << "lib.dll" << false << false << true << kLibrary;
        }
        // An empty file over FTP counts as success, yet the earlier copy is not replaced by zero
        // bytes.
        QTest::newRow("ftp: empty file is a success, the earlier file stays")
            << "ftp"
            << "empty.dll" << true << false << true << kEarlier;
        QTest::newRow("ftp: empty file without an earlier one")
            << "ftp"
            << "empty.dll" << false << false << true << QByteArray();
        // Over HTTP an empty body is a failure, so the earlier copy stays.
        QTest::newRow("http: empty body is a failure, the earlier file stays")
            << "http"
            << "empty.dll" << true << false << false << kEarlier;
        QTest::newRow("http: empty body without an earlier file leaves none")
            << "http"
            << "empty.dll" << false << false << false << QByteArray("<none>");
    }
    // A stale backup is planted under the backup name before the attempt; afterwards the backup
    // name must be free in every row, and lib.dll is the only file left, or no file at all.
    void backupRules()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, remoteName);
        QFETCH(bool, earlier);
        QFETCH(bool, stale);
        QFETCH(bool, result);
        QFETCH(QByteArray, content);
        const QString file = Local(QStringLiteral("lib.dll"));
        const QString backup = TransferBackupName(file);
        if (earlier)
            WriteFile(file, kEarlier);
        if (stale)
            WriteFile(backup, kStale);
        const QString remote = QStringLiteral("/release/abc/") + remoteName;
        // Both routines are called with the same arguments; the HTTP one gets the web server's
        // base address.
        const bool ok =
            protocol == QLatin1String("ftp")
                ? TransferFileFTP(Credentials(FFtp.Port()), file, remote, true, QString())
                : TransferFileHTTP(file, FWeb.HttpBase() + remote, true, QString());
        QCOMPARE(ok, result);
        QCOMPARE(QFileInfo::exists(file), content != "<none>");
        if (content != "<none>")
            QCOMPARE(ReadFile(file), content);
        QVERIFY(!QFileInfo::exists(backup));
        // Neither temporaries nor backups may be left: the folder holds lib.dll or nothing.
        QCOMPARE(QDir(FLocal).entryList(QDir::Files | QDir::Hidden),
                 QFileInfo::exists(file) ? QStringList{QStringLiteral("lib.dll")} : QStringList());
    }

    // A local name that is its own backup name keeps what was fetched.
    void localFileNamedLikeABackup_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::newRow("ftp") << "ftp";
        QTest::newRow("http") << "http";
    }
    // The local name ends in ".ooo", the backup ending; its own backup name is
    // ".cvl-backup.lib.ooo.ooo", so the fetched file must not be taken for a backup and removed.
    void localFileNamedLikeABackup()
    {
        QFETCH(QString, protocol);
        const QString file = Local(QStringLiteral("lib.ooo"));
        WriteFile(file, kEarlier);
        const QString remote = QStringLiteral("/release/abc/lib.dll");
        QVERIFY(protocol == QLatin1String("ftp")
                    ? TransferFileFTP(Credentials(FFtp.Port()), file, remote, true, QString())
                    : TransferFileHTTP(file, FWeb.HttpBase() + remote, true, QString()));
        QCOMPARE(ReadFile(file), kLibrary);
    }

    void untrustedCertificate_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::newRow("another CA") << "other";
        QTest::newRow("the system's store") << "";
    }
    // With another CA's bundle, or with no bundle so the system's store applies, the test server's
    // certificate is refused. The fetch fails, and the earlier copy stays without a backup.
    void untrustedCertificate()
    {
        QFETCH(QString, bundle);
        // An empty row value deletes the key, any other selects the unrelated CA file.
        SetCaBundle(bundle.isEmpty() ? QString() : FWeb.OtherCaFile());
        const QString file = Local(QStringLiteral("lib.dll"));
        WriteFile(file, kEarlier);
        QVERIFY(!TransferFileHTTP(file, FWeb.HttpsBase() + QStringLiteral("/release/abc/lib.dll"),
                                  true, QString()));
        QCOMPARE(ReadFile(file), kEarlier);
        QVERIFY(!QFileInfo::exists(TransferBackupName(file)));
    }

    // A relative CA bundle path is resolved against the program folder. The bundle file is removed
    // at the end so no later test depends on it.
    void caBundleRelativeToProgramFolder()
    {
        QVERIFY(QFile::copy(FWeb.CaFile(), FProgram + QStringLiteral("roots.pem")));
        SetCaBundle(QStringLiteral("roots.pem"));
        const QString file = Local(QStringLiteral("lib.dll"));
        QVERIFY(TransferFileHTTP(file, FWeb.HttpsBase() + QStringLiteral("/release/abc/lib.dll"),
                                 true, QString()));
        QCOMPARE(ReadFile(file), kLibrary);
        QFile::remove(FProgram + QStringLiteral("roots.pem"));
    }

    // Redirects are followed to https only.
    void redirects_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("result");
        QTest::newRow("to https") << "/redirect-to-https?to=release/abc/lib.dll" << true;
        QTest::newRow("to http") << "/redirect-to-http?to=release/abc/lib.dll" << false;
    }
    // The test server answers the path with a redirect to the given scheme; HTTPS to HTTPS
    // succeeds, HTTPS to plain HTTP must fail.
    void redirects()
    {
        QFETCH(QString, path);
        QFETCH(bool, result);
        const QString file = Local(QStringLiteral("lib.dll"));
        QCOMPARE(TransferFileHTTP(file, FWeb.HttpsBase() + path, true, QString()), result);
        if (result)
            QCOMPARE(ReadFile(file), kLibrary);
    }

    // A file stands where the local file's folder should be, so the local file cannot be created;
    // both protocols fail and the blocking file keeps its contents.
    void localFileCannotBeCreated()
    {
        const QString blocker = Local(QStringLiteral("blocker"));
        WriteFile(blocker, "a file where a folder should be");
        const QString file = blocker + QStringLiteral("/lib.dll");
        QVERIFY(!TransferFileFTP(Credentials(FFtp.Port()), file,
                                 QStringLiteral("/release/abc/lib.dll"), true, QString()));
        QVERIFY(!TransferFileHTTP(file, FWeb.HttpBase() + QStringLiteral("/release/abc/lib.dll"),
                                  true, QString()));
        QCOMPARE(ReadFile(blocker), QByteArray("a file where a folder should be"));
    }

    // https first, then the same address over http.
    void webRetry()
    {
        // https spoken to the plain-http port fails its handshake; http there works.
        Configure(QStringLiteral("HTTPS://127.0.0.1:%1/").arg(FWeb.HttpPort()), QString(), 0);
        // The configured address is upper case and HTTPS, but it points at the plain HTTP port.
        const QString file = Local(QStringLiteral("CvlClient.fxc"));
        AttemptLog log;
        // The routine takes the file name in any case; the remote path comes out lower case.
        QVERIFY(DownloadViaWEB(file, QStringLiteral("CvlClient.FXC")));
        QCOMPARE(ReadFile(file), kClient);
        // The first attempt, over HTTPS, fails its handshake; the second, over HTTP at the same
        // host and port, succeeds.
        QCOMPARE(log.attempts.size(), 2);
        QCOMPARE(
            log.attempts[0].Remote,
            QStringLiteral("https://127.0.0.1:%1/release/abc/cvlclient.fxc").arg(FWeb.HttpPort()));
        QCOMPARE(
            log.attempts[1].Remote,
            QStringLiteral("http://127.0.0.1:%1/release/abc/cvlclient.fxc").arg(FWeb.HttpPort()));
    }

    // An address that is already plain HTTP gets a single attempt: there is no second scheme to
    // try.
    void webPlainHttpTriedOnce()
    {
        Configure(FWeb.HttpBase() + QStringLiteral("/"), QString(), 0);
        AttemptLog log;
        QVERIFY(!DownloadViaWEB(Local(QStringLiteral("x.dll")), QStringLiteral("missing.dll")));
        QCOMPARE(log.attempts.size(), 1);
    }

    // The configured FTP server, then the default FTP host on port 21.
    void ftpRetry_data()
    {
        QTest::addColumn<bool>("configuredIsDefault");
        QTest::newRow("configured server down") << false;
        QTest::newRow("configured server is the default one") << true;
    }
    // The configured FTP server is tried first and the default host on port 21 second. In the
    // first row the configured server is the closed port and the default one reaches the test
    // server, so the file arrives. In the second row both attempts go to the test server and the
    // file is missing.
    void ftpRetry()
    {
        QFETCH(bool, configuredIsDefault);
        // Port 21 of the default host reaches the test server.
        SetTransferConnectTo({QStringLiteral("127.0.0.1:21:127.0.0.1:%1").arg(FFtp.Port())});
        const quint16 closed = ClosedPort();
        // The configured server is the default host on port 21 itself, and it is still tried
        // twice.
        if (configuredIsDefault)
            Configure(QString(), DefaultFtpHost(), 21);
        else
            Configure(QString(), QStringLiteral("127.0.0.1"), closed);
        const QString file = Local(QStringLiteral("CvlClient.fxc"));
        WriteFile(file, kEarlier);
        AttemptLog log;
        // Through the default server the file is there; a missing file fails both attempts.
        const QString name =
            configuredIsDefault ? QStringLiteral("missing.fxc") : QStringLiteral("CVLCLIENT.FXC");
        // Trace for the first row: the closed port fails, the default host returns the client
        // archive, so the result is true and the file holds kClient.
        QCOMPARE(DownloadViaFTP(file, name), !configuredIsDefault);
        QCOMPARE(log.attempts.size(), 2);
        QCOMPARE(log.attempts[0].Host, QStringLiteral("127.0.0.1"));
        // The first attempt's port is 21 only when the configured server is the default one.
        QCOMPARE(log.attempts[0].Port, configuredIsDefault ? 21 : int(closed));
        QCOMPARE(log.attempts[1].Host, DefaultFtpHost());
        QCOMPARE(log.attempts[1].Port, 21);
        // A failed pair of attempts puts the earlier copy back; a success replaces it.
        QCOMPARE(ReadFile(file), configuredIsDefault ? kEarlier : kClient);
        QVERIFY(!QFileInfo::exists(TransferBackupName(file)));
    }

    // WEB over https with error statuses and no FTP service: four attempts, the earlier file back.
    void everyAttemptFails()
    {
        // The configured FTP server is closed, and port 21 of the default host is rewritten to the
        // same closed port.
        const quint16 closed = ClosedPort();
        Configure(FWeb.HttpsBase() + QStringLiteral("/"), QStringLiteral("127.0.0.1"), closed);
        SetTransferConnectTo({QStringLiteral("127.0.0.1:21:127.0.0.1:%1").arg(closed),
                              QStringLiteral("localhost:%1:127.0.0.1:%2")
                                  .arg(FWeb.HttpsPort())
                                  .arg(FWeb.HttpsPort())});
        // Exactly "WEB", so the web goes first.
        Global->SetClientDownloadProtocol(QStringLiteral("WEB"));
        const QString file = Local(QStringLiteral("CvlClient.fxc"));
        WriteFile(file, kEarlier);
        AttemptLog log;
        QVERIFY(!DownloadClientFile(file, QStringLiteral("missing.fxc")));
        // HTTPS, then HTTP at the same address, then the configured FTP server, then the default
        // one: four failures, after which the earlier copy is back.
        QCOMPARE(log.Protocols(), (QStringList{"HTTP", "HTTP", "FTP", "FTP"}));
        QVERIFY(log.attempts[0].Remote.startsWith(QLatin1String("https://")));
        QVERIFY(log.attempts[1].Remote.startsWith(QLatin1String("http://")));
        QCOMPARE(ReadFile(file), kEarlier);
        QVERIFY(!QFileInfo::exists(TransferBackupName(file)));
    }

    // The authenticity hook, for both protocols.
    void authenticity_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("verdict");
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("asked");
        for (const char* protocol : {"ftp", "http", "https"}) {
            const QByteArray p(protocol);
            QTest::newRow(p + ": accepted")
                << protocol << "CvlClient.fxc" << true << true << true << true;
            QTest::newRow(p + ": refused, earlier file back")
                << protocol << "CvlClient.fxc" << false << true << false << true;
            QTest::newRow(p + ": refused, no earlier file")
                << protocol << "CvlClient.fxc" << false << false << false << true;
            QTest::newRow(p + ": signature missing")
                << protocol << "nosig.dll" << true << true << false << false;
        }
        QTest::newRow("ftp: an empty file cannot pass")
            << "ftp"
            << "empty.dll" << true << true << false << false;
    }
    // A check that counts its calls and asserts what it is shown: the arrived file is read through
    // a descriptor the fetch holds, the temporary lies in the same folder as the local file, the
    // earlier copy is still in place under the real name, and no backup exists yet.
    void authenticity()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, fileName);
        QFETCH(bool, verdict);
        QFETCH(bool, earlier);
        QFETCH(bool, result);
        QFETCH(bool, asked);
        const QString file = Local(fileName);
        const QString backup = TransferBackupName(file);
        if (earlier)
            WriteFile(file, kEarlier);
        int calls = 0;
        const TAuthenticityCheck check = [&](const QString& LocalFile, const QString& FileName,
                                             const QByteArray& Signature, QString&) {
            // The number of calls shows whether the fetch got as far as the check: not at all when
            // the signature or the data is missing.
            ++calls;
            // The new file is beside the earlier copy, which is still in place.
            [&] {
                // Read through the descriptor the fetch holds, never by the temporary name.
                QVERIFY(LocalFile.startsWith(QLatin1String("/proc/self/fd/")));
                // symLinkTarget of a /proc/self/fd entry gives the path of the open file, here the
                // fetch's temporary.
                const QFileInfo held(QFileInfo(LocalFile).symLinkTarget());
                QCOMPARE(held.absolutePath(), QFileInfo(file).absolutePath());
                // The temporary must have the fetch's own name pattern, which settling later
                // recognises.
                QVERIFY(net::IsFetchTemporaryName(held.fileName()));
                QCOMPARE(FileName, fileName);
                // The signature passed in is the .minisig served beside the file.
                QCOMPARE(Signature, kClientSignature);
                QCOMPARE(ReadFile(LocalFile), kClient);
                // The earlier copy is not moved aside before the check has accepted the new one.
                QCOMPARE(QFileInfo::exists(file), earlier);
                if (earlier)
                    QCOMPARE(ReadFile(file), kEarlier);
                QVERIFY(!QFileInfo::exists(backup));
                // Only FTP is checked for a visible progress window with the file's wording.
                if (protocol == QLatin1String("ftp")) {
                    QVERIFY(frmProgress() != nullptr);
                    QCOMPARE(frmProgress()->lblText()->text(),
                             QStringLiteral("Downloading file... ") + fileName);
                }
            }();
            // The assertions sit in an inner lambda because QVERIFY and QCOMPARE return from the
            // function they are in; that function returns nothing, so the check still reaches its
            // own return of the verdict.
            return verdict;
        };
        // The server's names are lower case; FileName keeps the local case, and the check receives
        // it as given.
        const QString remote = QStringLiteral("/release/abc/") + fileName.toLower();
        bool ok = false;
        if (protocol == QLatin1String("ftp"))
            ok = TransferFileFTP(Credentials(FFtp.Port()), file, remote, true, QString(),
                                 {.Check = check, .FileName = fileName});
        else
            ok = TransferFileHTTP(
                file,
                (protocol == QLatin1String("http") ? FWeb.HttpBase() : FWeb.HttpsBase()) + remote,
                true, QString(), {.Check = check, .FileName = fileName});
        QCOMPARE(ok, result);
        // The check is asked once, or never when the fetch fails first: no signature file or an
        // empty file.
        QCOMPARE(calls, asked ? 1 : 0);
        if (result)
            QCOMPARE(ReadFile(file), kClient);
        else if (earlier)
            QCOMPARE(ReadFile(file), kEarlier);
        else
            QVERIFY(!QFileInfo::exists(file));
        // In every row the backup name is free afterwards.
        QVERIFY(!QFileInfo::exists(backup));
    }

    // Another member of the group swaps a file in under the temporary name while the check runs
    // (and puts the arrival back after): the check still reads the file that arrived, and that is
    // the file put in place.
    void checkReadsTheFileThatArrived_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::newRow("ftp") << "ftp";
        QTest::newRow("http") << "http";
    }
    // Inside the check the single .part file is linked aside, a decoy is renamed over its name,
    // LocalFile is read, and the arrival is renamed back. The read still returns the arrival
    // because LocalFile leads to the descriptor, not to the name, and the file put in place is
    // that arrival.
    void checkReadsTheFileThatArrived()
    {
        QFETCH(QString, protocol);
        const QString file = Local(QStringLiteral("CvlClient.fxc"));
        WriteFile(file, kEarlier);
        const QString aside = Local(QStringLiteral("aside"));
        const QString decoy = Local(QStringLiteral("decoy"));
        QByteArray seen;
        bool swapped = false;
        const TAuthenticityCheck check = [&](const QString& LocalFile, const QString&,
                                             const QByteArray&, QString&) {
            const QFileInfoList parts =
                QDir(FLocal).entryInfoList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
            // Any other number of temporaries means the folder is not as expected, and the check
            // refuses.
            if (parts.size() != 1)
                return false;
            // The name is encoded once for the system calls below.
            const QByteArray named = QFile::encodeName(parts.first().absoluteFilePath());
            WriteFile(decoy, "planted by another member");
            // A hard link keeps the arrival reachable under "aside" while the decoy takes its
            // name; swapped is true only if both steps worked.
            swapped = ::link(named.constData(), QFile::encodeName(aside).constData()) == 0 &&
                      ::rename(QFile::encodeName(decoy).constData(), named.constData()) == 0;
            // Read during the swap, when the temporary name leads to the decoy.
            seen = ReadFile(LocalFile);
            // The rename comes first in the expression so that it is attempted even when the swap
            // failed.
            swapped =
                ::rename(QFile::encodeName(aside).constData(), named.constData()) == 0 && swapped;
            // Accepting only the real contents makes the test fail if the check had read the
            // decoy.
            return seen == kClient;
        };
        const QString remote = QStringLiteral("/release/abc/cvlclient.fxc");
        const bool ok = protocol == QLatin1String("ftp")
                            ? TransferFileFTP(Credentials(FFtp.Port()), file, remote, true,
                                              QString(), {.Check = check})
                            : TransferFileHTTP(file, FWeb.HttpBase() + remote, true, QString(),
                                               {.Check = check});
        QVERIFY(swapped);
        QCOMPARE(seen, kClient);
        QVERIFY(ok);
        QCOMPARE(ReadFile(file), kClient);
        QVERIFY(!QFileInfo::exists(TransferBackupName(file)));
    }

    // While the check waits for the file's hash to catch up with the transfer, the window's
    // events run: an event posted while the hash is held back is delivered before it goes on;
    // by the launcher's own waiting, or by the one a request brings.
    void eventsRunWhileTheHashCatchesUp_data()
    {
        QTest::addColumn<bool>("ownWaiting");
        QTest::newRow("the launcher's") << false;
        QTest::newRow("the request's") << true;
    }
    // The hold hook runs while the check waits for the file's hash. It posts a queued call to an
    // object of this thread and blocks for up to 20 seconds until that call has run, so
    // ranWhileHeld is true only if this thread delivered events during the wait. In the second row
    // the request's WhileWaiting does the event processing and counts how often it ran during the
    // hold.
    void eventsRunWhileTheHashCatchesUp()
    {
        QFETCH(bool, ownWaiting);
        // Lives on the test's thread, so the queued call runs only when this thread processes
        // events.
        QObject context;
        std::mutex mutex;
        std::condition_variable delivered;
        bool ran = false;
        bool ranWhileHeld = false;
        std::atomic<bool> holding = false;
        // Installed for this test only; the guard below removes it.
        net::SetDigestFollowerHoldForTesting([&] {
            // Atomic because WhileWaiting reads it, and nothing shown says it runs on the same
            // thread as the hook.
            holding = true;
            // The flag drops again on every way out of the hook, including a timed-out wait.
            const auto released = qScopeGuard([&] { holding = false; });
            // A queued connection delays the call until the receiver's thread processes events,
            // even if posted from that thread.
            QMetaObject::invokeMethod(
                &context,
                [&] {
                    const std::lock_guard lock(mutex);
                    ran = true;
                    delivered.notify_all();
                },
                Qt::QueuedConnection);
            // The lock is held while waiting, and the queued call takes the same mutex before
            // setting ran, so the notification cannot be missed.
            std::unique_lock lock(mutex);
            // Bounded only so that a window that never runs its events fails the test instead
            // of hanging it.
            ranWhileHeld = delivered.wait_for(lock, std::chrono::seconds(20), [&] { return ran; });
        });
        // Removes the hook even when an assertion returns early.
        const auto release = qScopeGuard([] { net::SetDigestFollowerHoldForTesting({}); });
        const TAuthenticityCheck check = [](const QString&, const QString&, const QByteArray&,
                                            QString&) { return true; };
        int waitedWhileHeld = 0;
        // The check accepts everything; only the waiting is under test.
        TDownloadRequest request{.Check = check};
        // Without WhileWaiting the launcher's own waiting has to run the events.
        if (ownWaiting)
            request.WhileWaiting = [&] {
                // Counts only the calls made while the hold was active.
                waitedWhileHeld += holding ? 1 : 0;
                QCoreApplication::processEvents();
            };
        const QString file = Local(QStringLiteral("CvlClient.fxc"));
        QVERIFY(TransferFileHTTP(file,
                                 FWeb.HttpBase() + QStringLiteral("/release/abc/cvlclient.fxc"),
                                 true, QString(), request));
        QVERIFY(ranWhileHeld);
        // The request's waiting ran during the hold only in the row that supplies it.
        QCOMPARE(waitedWhileHeld > 0, ownWaiting);
        QCOMPARE(ReadFile(file), kClient);
    }

    // A check that fails by an exception refuses the file; nothing escapes the wrapper.
    void checkThatThrows_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::newRow("ftp") << "ftp";
        QTest::newRow("http") << "http";
    }
    // A check that throws counts as a refusal: the fetch returns false, the exception does not
    // reach the test, the earlier copy stays and no backup is left.
    void checkThatThrows()
    {
        QFETCH(QString, protocol);
        const QString file = Local(QStringLiteral("CvlClient.fxc"));
        WriteFile(file, kEarlier);
        const TAuthenticityCheck check = [](const QString&, const QString&, const QByteArray&,
                                            QString&) -> bool {
            // The check's return type is given as bool because the body only throws.
            throw std::runtime_error("no keys");
        };
        const QString remote = QStringLiteral("/release/abc/cvlclient.fxc");
        QVERIFY(protocol == QLatin1String("ftp")
                    ? !TransferFileFTP(Credentials(FFtp.Port()), file, remote, true, QString(),
                                       {.Check = check})
                    : !TransferFileHTTP(file, FWeb.HttpBase() + remote, true, QString(),
                                        {.Check = check}));
        QCOMPARE(ReadFile(file), kEarlier);
        QVERIFY(!QFileInfo::exists(TransferBackupName(file)));
    }

    // An earlier copy that cannot be moved aside, because the folder is locked or its backup name
    // is taken by a folder, is never written over: the attempt fails before it fetches anything.
    // A folder of the backup name is never taken for a backup.
    void earlierCopyKeptSafe_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("blocker"); // "locked" folder, or a "folder" of the backup name
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<QString>("remoteName");
        QTest::addColumn<QString>("verdict"); // of the check: "none", "refuse" or "accept"
        QTest::addColumn<bool>("result");
        for (const char* protocol : {"ftp", "http"}) {
            const QByteArray p(protocol);
            for (const char* blocker : {"locked", "folder"}) {
                const QByteArray b = p + ", " + blocker + ": ";
                QTest::newRow(b + "missing file") << protocol << blocker << true << "missing.dll"
                                                  << "none" << false;
                QTest::newRow(b + "file the check refuses")
                    << protocol << blocker << true << "lib.dll"
                    << "refuse" << false;
                QTest::newRow(b + "file the check accepts")
                    << protocol << blocker << true << "lib.dll"
                    << "accept" << false;
            }
            QTest::newRow(p + ", folder, no earlier copy: missing file")
                << protocol << "folder" << false << "missing.dll"
                << "none" << false;
            QTest::newRow(p + ", folder, no earlier copy: file fetched")
                << protocol << "folder" << false << "lib.dll"
                << "accept" << true;
        }
    }
    // Two blockers: a locked subfolder, or a folder under the backup name holding a marker file.
    // With an earlier copy the attempt fails before the check is asked and the earlier copy
    // survives. Without one, the folder under the backup name is left alone and does not stop the
    // fetch.
    void earlierCopyKeptSafe()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, blocker);
        QFETCH(bool, earlier);
        QFETCH(QString, remoteName);
        QFETCH(QString, verdict);
        QFETCH(bool, result);
        const bool locked = blocker == QLatin1String("locked");
        // Only the locked case uses a subfolder, because the folder must be locked while the
        // download folder itself stays writable.
        const QString folder = locked ? Local(QStringLiteral("locked/")) : FLocal;
        const QString file = folder + QStringLiteral("lib.dll");
        const QString backup = TransferBackupName(file);
        if (earlier)
            WriteFile(file, kEarlier);
        // Writing a file inside the backup name makes that name a folder, and the marker shows
        // later that it was not touched.
        if (!locked)
            WriteFile(backup + QStringLiteral("/marker"), "kept");
        std::unique_ptr<LockedFolder> lock;
        if (locked) {
            // Locked after the earlier copy was written, because a locked folder takes no new
            // file.
            lock = std::make_unique<LockedFolder>(folder);
            // Where neither the mode nor the immutable flag holds, the case cannot be tested.
            if (!lock->Locked())
                QSKIP("no folder can be locked here");
        }
        int calls = 0;
        // Left empty for the "none" rows, so the fetch runs without a check.
        TAuthenticityCheck check;
        if (verdict != QLatin1String("none"))
            check = [&](const QString&, const QString&, const QByteArray&, QString&) {
                ++calls;
                return verdict == QLatin1String("accept");
            };
        const QString remote = QStringLiteral("/release/abc/") + remoteName;
        const bool ok = protocol == QLatin1String("ftp")
                            ? TransferFileFTP(Credentials(FFtp.Port()), file, remote, true,
                                              QString(), {.Check = check})
                            : TransferFileHTTP(file, FWeb.HttpBase() + remote, true, QString(),
                                               {.Check = check});
        // The folder is unlocked before the results are read.
        lock.reset();
        QCOMPARE(ok, result);
        if (earlier)
            QCOMPARE(ReadFile(file), kEarlier);
        else if (result)
            QCOMPARE(ReadFile(file), kLibrary);
        else
            QVERIFY(!QFileInfo(file).isDir());
        // Trace: with an earlier copy the attempt stops before fetching, so 0 calls; without one,
        // "accept" gives 1 call; "none" has no check, so 0.
        QCOMPARE(calls, !earlier && check ? 1 : 0);
        if (locked)
            QVERIFY(!QFileInfo::exists(backup));
        else
            QCOMPARE(ReadFile(backup + QStringLiteral("/marker")), QByteArray("kept"));
    }

    // A checked download that fails leaves nothing new behind: not an empty file, not the part
    // that arrived before the server closed the connection.
    void failedCheckedAttemptLeavesNothing_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("remoteName");
        QTest::addColumn<bool>("earlier");
        QTest::newRow("ftp: missing file") << "ftp"
                                           << "missing.dll" << false;
        QTest::newRow("http: missing file") << "http"
                                            << "missing.dll" << false;
        QTest::newRow("http: server closes mid-transfer") << "truncating"
                                                          << "lib.dll" << false;
        QTest::newRow("http: server closes mid-transfer, earlier copy back") << "truncating"
                                                                             << "lib.dll" << true;
    }
    // A checked download that fails, because the file is missing or the connection closed after
    // 5000 of 100000 promised bytes, must never ask the check, and must leave no file, no
    // temporary and no backup beyond the earlier copy.
    void failedCheckedAttemptLeavesNothing()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, remoteName);
        QFETCH(bool, earlier);
        QString base = FWeb.HttpBase();
        PeerProcess truncating;
        if (protocol == QLatin1String("truncating")) {
            const QString script = FFolder.filePath(QStringLiteral("truncating_server.py"));
            WriteFile(script, kTruncatingServer);
            quint16 port = 0;
            // The script binds a free port and prints it on its first line; the base address then
            // points at that port.
            QVERIFY2(truncating.StartForPort(QStringLiteral("/usr/bin/python3"), {script}, &port),
                     qPrintable(truncating.ErrorText()));
            base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        }
        const QString file = Local(QStringLiteral("lib.dll"));
        if (earlier)
            WriteFile(file, kEarlier);
        int calls = 0;
        const TAuthenticityCheck check = [&](const QString&, const QString&, const QByteArray&,
                                             QString&) {
            ++calls;
            return true;
        };
        const QString remote = QStringLiteral("/release/abc/") + remoteName;
        QVERIFY(protocol == QLatin1String("ftp")
                    ? !TransferFileFTP(Credentials(FFtp.Port()), file, remote, true, QString(),
                                       {.Check = check})
                    : !TransferFileHTTP(file, base + remote, true, QString(), {.Check = check}));
        // Both failures come before the data is complete, so the check is never asked.
        QCOMPARE(calls, 0);
        if (earlier)
            QCOMPARE(ReadFile(file), kEarlier);
        else
            QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!QFileInfo::exists(TransferBackupName(file)));
    }

    // Servers that never finish: each attempt ends within its bound, says why, and leaves the
    // earlier copy as it was and nothing else.
    void boundedTransfers_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("why");
        const QString slow = QStringLiteral("too slow");
        const QString large = QStringLiteral("The file is larger than 100000 bytes.");
        const QString largeSignature =
            QStringLiteral("The signature file could not be fetched: The file is larger than "
                           "65536 bytes.");
        for (const char* protocol : {"http", "ftp"}) {
            const QByteArray p(protocol);
            QTest::newRow(p + ": a byte a second") << QString::fromLatin1(protocol) << "drip"
                                                   << int(net::FetchFailure::Exceeded) << slow;
            QTest::newRow(p + ": endless file") << QString::fromLatin1(protocol) << "endless"
                                                << int(net::FetchFailure::Exceeded) << large;
            QTest::newRow(p + ": endless signature")
                << QString::fromLatin1(protocol) << "endless-signature"
                << int(net::FetchFailure::Refused) << largeSignature;
        }
    }
    // Each row runs one attempt against the misbehaving server. The lowest speed allowed lasts 2
    // seconds here, so a byte a second fails fast. MaxBytes of 100000 stops the endless file, and
    // the signature has its own limit of 65536 bytes. The outcome gives the kind of failure and a
    // reason, the check is never reached, and only the earlier copy remains.
    void boundedTransfers()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, behaviour);
        QFETCH(int, failure);
        QFETCH(QString, why);
        const QString script = FFolder.filePath(QStringLiteral("misbehaving_server.py"));
        WriteFile(script, kMisbehavingServer);
        PeerProcess server;
        quint16 port = 0;
        QVERIFY2(server.StartForPort(QStringLiteral("/usr/bin/python3"),
                                     {script, protocol, behaviour}, &port),
                 qPrintable(server.ErrorText()));
        // The guard below sets the value back to 0 even when an assertion returns early.
        SetTransferLowSpeedSeconds(2);
        const auto restore = qScopeGuard([] { SetTransferLowSpeedSeconds(0); });

        const QString file = Local(QStringLiteral("lib.dll"));
        WriteFile(file, kEarlier);
        int checks = 0;
        // Accepts everything and counts its calls, so a call would show up as checks above 0.
        const TAuthenticityCheck check = [&](const QString&, const QString&, const QByteArray&,
                                             QString&) { return ++checks > 0; };
        net::FetchOutcome outcome;
        // Outcome points at a local variable, so the routine's failure kind and reason can be read
        // afterwards.
        const TDownloadRequest request{.Check = check,
                                       .FileName = QStringLiteral("lib.dll"),
                                       .MaxBytes = 100000,
                                       .Outcome = &outcome};
        // The misbehaving server treats every path alike, so the path only decides the signature
        // name ending in ".minisig".
        const QString remote = QStringLiteral("/release/lib.dll");
        const bool ok =
            protocol == QLatin1String("ftp")
                ? TransferFileFTP(Credentials(port), file, remote, true, QString(), request)
                : TransferFileHTTP(file, QStringLiteral("http://127.0.0.1:%1").arg(port) + remote,
                                   true, QString(), request);
        QVERIFY(!ok);
        QCOMPARE(int(outcome.Failure), failure);
        QVERIFY2(outcome.Why.contains(why), qPrintable(outcome.Why));
        QCOMPARE(checks, 0);
        QCOMPARE(ReadFile(file), kEarlier);
        // Neither a temporary nor a backup may be left beside the earlier copy.
        QCOMPARE(QDir(FLocal).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("lib.dll")});
    }

    // What a killed download may leave, and what settling makes of it: the real name holds the
    // earlier copy or the checked new one; names that are not the download's own stay.
    void settleInterrupted_data()
    {
        // Each entry is "name=content"; "locked:" in front means the file is held open with an
        // exclusive flock, as a download that still runs holds its temporary.
        QTest::addColumn<QStringList>("before"); // "name=content"; "locked:" holds a temp open
        QTest::addColumn<QStringList>("after");  // every file left, "name=content"
        // A temporary in the download's naming: prefix, the file's name, a random part and
        // ".part".
        const QString temp = QStringLiteral(".cvl-download.lib.dll.a1b2c3.part=partial");
        const QString backup = QStringLiteral(".cvl-backup.lib.dll.ooo=earlier");
        QTest::newRow("killed while fetching")
            << QStringList{QStringLiteral("lib.dll=earlier"), temp}
            << QStringList{QStringLiteral("lib.dll=earlier")};
        // Only the backup and a temporary are left, and the earlier copy goes back under the real
        // name.
        QTest::newRow("killed with the earlier copy moved aside")
            << QStringList{backup, temp} << QStringList{QStringLiteral("lib.dll=earlier")};
        // The new copy is already in place, so the backup and the temporary are removed.
        QTest::newRow("killed with the checked copy in place")
            << QStringList{QStringLiteral("lib.dll=new"), backup, temp}
            << QStringList{QStringLiteral("lib.dll=new")};
        // The new file moved in, the kill came before its backup (a second name of the earlier
        // copy) went.
        QTest::newRow("killed after moving in")
            << QStringList{QStringLiteral("lib.dll=new"), backup}
            << QStringList{QStringLiteral("lib.dll=new")};
        // With no earlier copy and an unfinished temporary, nothing is left.
        QTest::newRow("killed before the first file existed") << QStringList{temp} << QStringList();
        // The temporary is locked by a live download, so the settle changes nothing, the backup
        // included.
        QTest::newRow("a download that still runs is left alone")
            << QStringList{backup, QStringLiteral("locked:") + temp} << QStringList{backup, temp};
        // Names a user made are nobody's backup, and neither is a bare "lib.ooo": it would stand
        // for "lib.dll" and "lib.exe" alike.
        const QStringList users{QStringLiteral(".cvl-download.notes.txt=mine"),
                                QStringLiteral("notes.ooo=mine"),
                                QStringLiteral("a.part=mine"),
                                QStringLiteral(".cvl-download.x.abc.part=mine"),
                                QStringLiteral("lib.ooo=mine"),
                                QStringLiteral(".cvl-backup.lib.dll.ooo.txt=mine"),
                                QStringLiteral(".cvl-old.a.exe.txt=mine")};
        // Every name here is like the download's names but not one of them, so each stays as it
        // was.
        QTest::newRow("other files are not the download's") << users << users;
    }
    // The files are written as listed, the marked ones locked, and the folder is settled. The
    // files left, apart from the update lock, are then compared with the sorted expected list.
    void settleInterrupted()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        std::vector<std::unique_ptr<QFile>> held;
        for (QString entry : before) {
            // The marker is removed before the name is split at "=".
            const bool locked = entry.startsWith(QLatin1String("locked:"));
            entry.remove(QStringLiteral("locked:"));
            // Everything before the first "=" is the name, and everything after it the content.
            const QString path = Local(entry.section(u'=', 0, 0));
            WriteFile(path, entry.section(u'=', 1).toUtf8());
            if (locked) {
                held.push_back(std::make_unique<QFile>(path));
                QVERIFY(held.back()->open(QIODevice::ReadOnly));
                // LOCK_NB makes a lock that is already taken fail at once, not hang the test; the
                // files stay open in held until the test ends.
                QVERIFY(::flock(held.back()->handle(), LOCK_EX | LOCK_NB) == 0);
            }
        }
        // The same settle the launcher runs on start, called directly.
        update::SettleProgramFolder(FLocal);
        QStringList left;
        for (const QString& name : QDir(FLocal).entryList(QDir::Files | QDir::Hidden))
            if (name != QLatin1String(".cvl-update.lock"))
                left << name + u'=' + QString::fromUtf8(ReadFile(Local(name)));
        QStringList expected = after;
        expected.sort();
        QCOMPARE(left, expected);
    }

    // A download killed midway (SIGKILL) while the file arrives, or after it arrived and before
    // it replaced the earlier copy: the earlier copy keeps its name and contents, and the
    // launcher's next start removes what the download left.
    void killedDownload_data()
    {
        QTest::addColumn<bool>("whileChecking");
        QTest::newRow("while the file arrives") << false;
        QTest::newRow("during the check") << true;
    }
    // A helper process fetches CVLCLIENT.EXE over an earlier executable copy and is killed, either
    // while a slow server drips the file or while its check stalls after the file arrived. The
    // earlier copy must survive with one temporary beside it. The launcher, started from the same
    // folder, then removes that temporary before its login form, and the earlier copy keeps its
    // contents and executable bit.
    void killedDownload()
    {
        QFETCH(bool, whileChecking);
        const QString script = FFolder.filePath(QStringLiteral("misbehaving_server.py"));
        WriteFile(script, kMisbehavingServer);
        PeerProcess server;
        quint16 port = 0;
        QVERIFY2(
            server.StartForPort(QStringLiteral("/usr/bin/python3"),
                                {script, QStringLiteral("http"),
                                 whileChecking ? QStringLiteral("good") : QStringLiteral("drip")},
                                &port),
            qPrintable(server.ErrorText()));
        // The launcher's program folder: the launcher beside its settings, as installed.
        const QString program = Local(QStringLiteral("program/"));
        // The test binary's folder also holds the helper, the launcher and the install.ini
        // template.
        const QString bin = QCoreApplication::applicationDirPath() + u'/';
        QVERIFY(QDir().mkpath(program));
        QVERIFY(QFile::copy(bin + QStringLiteral("carevale-login"),
                            program + QStringLiteral("carevale-login")));
        QVERIFY(QFile::copy(bin + QStringLiteral("install.ini"),
                            program + QStringLiteral("install.ini")));
        // Upper case, to show the fetch and the settle use the name as given.
        const QString file = program + QStringLiteral("CVLCLIENT.EXE");
        WriteFile(file, kEarlier);
        // Made executable so the end of the test can see the mode survived the kill and the
        // settle.
        QVERIFY(QFile::setPermissions(file, QFile::permissions(file) | QFile::ExeOwner));
        const QString marker = Local(QStringLiteral("checking"));

        QProcess helper;
        QStringList args{file,
                         QStringLiteral("http://127.0.0.1:%1/release/cvlclient.exe").arg(port)};
        if (whileChecking)
            args << QStringLiteral("--stall-check") << marker;
        helper.start(bin + QStringLiteral("cvl_fetch_helper"), args);
        QVERIFY(helper.waitForStarted());
        const auto temporary = [&] {
            return QDir(program).entryList({QStringLiteral(".cvl-download.*")},
                                           QDir::Files | QDir::Hidden);
        };
        // With the stall, the marker shows the check has started, so the whole file has arrived.
        if (whileChecking)
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(
                temporary().size() == 1 && QFileInfo(program + temporary()[0]).size() >= 2, 10000);
        helper.kill(); // SIGKILL
        QVERIFY(helper.waitForFinished());
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        QCOMPARE(ReadFile(file), kEarlier);
        // A SIGKILL gives the helper no chance to clean up, so its temporary must still be there.
        QCOMPARE(temporary().size(), 1);

        // The next start, up to the login form.
        QProcess launcher;
        launcher.start(program + QStringLiteral("carevale-login"), {});
        QVERIFY(launcher.waitForStarted());
        // The launcher is only given the time it needs to settle the folder, then killed.
        QTRY_VERIFY_WITH_TIMEOUT(temporary().isEmpty(), 15000);
        launcher.kill();
        launcher.waitForFinished();
        QCOMPARE(ReadFile(file), kEarlier);
        // The settle must not replace the earlier file by a copy that lost its executable bit.
        QVERIFY(QFileInfo(file).isExecutable());
        QVERIFY(!QFileInfo::exists(TransferBackupName(file)));
    }

    // The hook reaches the routine that callers use, through the fallback order.
    void downloadClientFileChecks()
    {
        // FTP goes first (set by init) to the test server; port 21 of the default host is
        // rewritten to a closed port; the web address is the test server's HTTP base.
        Configure(FWeb.HttpBase() + QStringLiteral("/"), QStringLiteral("127.0.0.1"), FFtp.Port());
        const QString file = Local(QStringLiteral("CvlClient.fxc"));
        WriteFile(file, kEarlier);
        SetTransferConnectTo({QStringLiteral("127.0.0.1:21:127.0.0.1:%1").arg(ClosedPort())});
        QStringList seen;
        AttemptLog log;
        // Refused over FTP (both servers), accepted over the web.
        const bool ok = DownloadClientFile(
            file, QStringLiteral("CvlClient.fxc"),
            {.Check = [&](const QString&, const QString& name, const QByteArray&, QString&) {
                seen << name;
                // The attempt is logged before its check runs, so the last entry is the attempt
                // being checked; only HTTP is accepted.
                return log.attempts.last().Protocol == QLatin1String("HTTP");
            }});
        // Trace: the configured FTP server fetches the file and the check refuses it, the default
        // host fails to connect, and HTTP fetches it again and the check accepts it.
        QVERIFY(ok);
        QCOMPARE(log.Protocols(), (QStringList{"FTP", "FTP", "HTTP"}));
        QCOMPARE(seen.size(), 2); // the default host's port 21 is closed here
        QCOMPARE(ReadFile(file), kClient);
    }
    // A member of the group who swaps a link to another file in place of the temporary download
    // while it is being fetched gains nothing: the transport writes into the file the fetch
    // created, never into whatever the name leads to.
    void linkSwappedInDuringTransfer_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::newRow("ftp") << "ftp";
        QTest::newRow("http") << "http";
    }
    // At the point where the fetch has created its temporary, the hook replaces that temporary
    // with a link to a file of the user's. The transfer keeps writing into the file it created, so
    // the linked file is untouched. Since the name no longer holds the arrival, nothing is
    // published: the attempt fails, the earlier copy stays, and the link is removed.
    void linkSwappedInDuringTransfer()
    {
        QFETCH(QString, protocol);
        const QString victim = FFolder.filePath(QStringLiteral("victim.txt"));
        WriteFile(victim, "the user's own file");
        const QString file = Local(QStringLiteral("lib.dll"));
        WriteFile(file, kEarlier);
        int swapped = 0;
        // Runs at each named point of the fetch; only "fetch-created" acts.
        update::SetUpdateHook([&](std::string_view point) {
            if (point != "fetch-created")
                return;
            for (const QString& name : QDir(FLocal).entryList({QStringLiteral(".cvl-download.*")},
                                                              QDir::Files | QDir::Hidden))
                if (QFile::remove(Local(name)) && QFile::link(victim, Local(name)))
                    ++swapped;
        });
        // Removes the hook even when an assertion returns early.
        const auto unhook = qScopeGuard([] { update::SetUpdateHook({}); });
        const QString remote = QStringLiteral("/release/abc/lib.dll");
        const bool ok = protocol == QLatin1String("ftp")
                            ? TransferFileFTP(Credentials(FFtp.Port()), file, remote, true, {})
                            : TransferFileHTTP(file, FWeb.HttpBase() + remote, true, {});
        // Exactly one temporary was there to be swapped.
        QCOMPARE(swapped, 1);
        QCOMPARE(ReadFile(victim), QByteArray("the user's own file"));
        // The file that arrived is no longer under its name: nothing is published, the earlier
        // copy stays, and the link goes.
        QVERIFY(!ok);
        QCOMPARE(ReadFile(file), kEarlier);
        // The real name is a regular file again, not the planted link.
        QVERIFY(!QFileInfo(file).isSymLink());
        QCOMPARE(FilesIn(FLocal), QStringList{QStringLiteral("lib.dll")});
    }

    // A fetch killed (SIGKILL) at each step of putting the new copy in place, with hard links
    // offered and refused: what it leaves has the earlier copy or the new one under the real
    // name, or the earlier copy under its own backup name; the settle makes one file of it.
    void killedWhilePlacing_data()
    {
        QTest::addColumn<QString>("point");
        QTest::addColumn<bool>("refuseLinks");
        QTest::addColumn<QByteArray>("before"); // under the real name after the kill
        QTest::addColumn<QByteArray>("after");  // and after the settle
        QTest::newRow("earlier copy linked aside")
            << "fetch-backup-made" << false << kEarlier << kEarlier;
        QTest::newRow("earlier copy moved aside (links refused)")
            << "fetch-backup-made" << true << QByteArray("<none>") << kEarlier;
        QTest::newRow("new copy moved in") << "fetch-moved-in" << false << kLibrary << kLibrary;
        QTest::newRow("new copy moved in (links refused)")
            << "fetch-moved-in" << true << kLibrary << kLibrary;
    }
    // A helper fetches lib.dll over the earlier copy and kills itself at the given point. At
    // "fetch-backup-made" with links, both names hold the earlier copy and the settle removes the
    // backup. Without links the real name is empty and the settle moves the backup back. At
    // "fetch-moved-in" the new copy has the real name and the backup is removed either way.
    void killedWhilePlacing()
    {
        QFETCH(QString, point);
        QFETCH(bool, refuseLinks);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const QString file = Local(QStringLiteral("lib.dll"));
        WriteFile(file, kEarlier);
        QStringList args{file, FWeb.HttpBase() + QStringLiteral("/release/abc/lib.dll"),
                         QStringLiteral("--kill-at"), point};
        if (refuseLinks)
            args << QStringLiteral("--refuse-links");
        QProcess helper;
        helper.start(QCoreApplication::applicationDirPath() + QStringLiteral("/cvl_fetch_helper"),
                     args);
        // The helper ends by killing itself; 30 seconds is only a bound.
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        QCOMPARE(QFileInfo::exists(file) ? ReadFile(file) : QByteArray("<none>"), before);
        // At both points the backup name holds the earlier copy.
        QCOMPARE(ReadFile(TransferBackupName(file)), kEarlier);

        // Settled in this process, without the launcher, so only the settle's effect is checked.
        update::SettleProgramFolder(FLocal);
        QCOMPARE(FilesIn(FLocal), QStringList{QStringLiteral("lib.dll")});
        QCOMPARE(ReadFile(file), after);
    }

    // Where links are refused (another user's file under the system's link protection) the
    // earlier copy moves aside instead and the new copy still takes its place.
    void linksRefused()
    {
        // Reset by the guard below, together with the hook, even when an assertion returns early.
        archive::SetLinksRefusedForTesting(true);
        QStringList seen;
        const QString file = Local(QStringLiteral("lib.dll"));
        // At the moment the backup exists, every name that is not a temporary is recorded.
        update::SetUpdateHook([&](std::string_view point) {
            if (point == "fetch-backup-made")
                for (const QString& name : FilesIn(FLocal))
                    if (!net::IsFetchTemporaryName(name))
                        seen << name;
        });
        // Both test settings are undone on every way out.
        const auto restore = qScopeGuard([] {
            archive::SetLinksRefusedForTesting(false);
            update::SetUpdateHook({});
        });
        WriteFile(file, kEarlier);
        QVERIFY(TransferFileFTP(Credentials(FFtp.Port()), file,
                                QStringLiteral("/release/abc/lib.dll"), true, {}));
        // Moved, not linked: the real name was free a moment.
        QCOMPARE(seen, QStringList{QStringLiteral(".cvl-backup.lib.dll.ooo")});
        QCOMPARE(ReadFile(file), kLibrary);
        QCOMPARE(FilesIn(FLocal), QStringList{QStringLiteral("lib.dll")});
    }

    // Another member of the group renews a file: the new copy keeps the earlier copy's mode and
    // group (its owner is the member who fetched it, the only one the system allows); a link in
    // the earlier copy's place lends nothing, and what it leads to keeps its mode.
    void modeAndOwnerOfAnotherMember_data()
    {
        QTest::addColumn<bool>("link");
        QTest::addColumn<int>("earlierMode");
        QTest::addColumn<int>("mode");
        QTest::newRow("another member's file, group-writable") << false << 0664 << 0664;
        QTest::newRow("another member's file, read-only for the group") << false << 0640 << 0640;
        QTest::newRow("a link in the file's place") << true << 0600 << 0644;
    }
    // Runs only as root. In a shared folder with the set-group-id bit, the earlier copy belongs to
    // the first member with the row's mode, and the second member renews it. The new file must be
    // a regular file owned by the second member, in the group, with the earlier copy's mode. In
    // the link row the earlier copy is a link to a root-only file outside the folder: the new file
    // takes 0644, and the linked file keeps its mode and contents.
    void modeAndOwnerOfAnotherMember()
    {
        QFETCH(bool, link);
        QFETCH(int, earlierMode);
        QFETCH(int, mode);
        TestUsers users;
        if (!users.Create())
            QSKIP("needs root to make the test users");
        const gid_t group = TestUsers::Gid();
        // A shared program folder as installed: the group's, group-writable, set-group-id.
        QTemporaryDir shared(QDir::tempPath() + QStringLiteral("/cvlupd-XXXXXX"));
        const QString folder = shared.filePath(QStringLiteral("program/"));
        // 02775: group-writable with the set-group-id bit, as a shared program folder is
        // installed.
        QVERIFY(MakeSharedFolder(shared, folder, group, 02775));
        const QString file = folder + QStringLiteral("lib.dll");
        const QString victim = shared.filePath(QStringLiteral("root-only.txt"));
        // In the link row the earlier contents go into the file outside the folder, and lib.dll
        // becomes a link to it.
        const QString earlier = link ? victim : file;
        WriteFile(earlier, kEarlier);
        QVERIFY(::chown(QFile::encodeName(earlier).constData(), TestUsers::Uid(TestUsers::kFirst),
                        group) == 0);
        QVERIFY(::chmod(QFile::encodeName(earlier).constData(), mode_t(earlierMode)) == 0);
        if (link)
            QVERIFY(QFile::link(victim, file));

        bool ok = false;
        {
            // The scope ends before any assertion, so the process is root again before the checks
            // or an early return.
            const ActingAs second(TestUsers::Uid(TestUsers::kSecond), group);
            QVERIFY(second.Ok());
            ok = TransferFileFTP(Credentials(FFtp.Port()), file,
                                 QStringLiteral("/release/abc/lib.dll"), true, {});
        }
        QVERIFY(ok);
        struct stat st
        {
        };
        // lstat does not follow a link, so S_ISREG below shows the link was replaced by a file.
        QVERIFY(::lstat(QFile::encodeName(file).constData(), &st) == 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(int(st.st_mode & 07777), mode);
        // The owner is the member who fetched, not the earlier copy's owner.
        QCOMPARE(st.st_uid, TestUsers::Uid(TestUsers::kSecond));
        QCOMPARE(st.st_gid, group);
        QCOMPARE(ReadFile(file), kLibrary);
        if (link) {
            QVERIFY(::stat(QFile::encodeName(victim).constData(), &st) == 0);
            QCOMPARE(int(st.st_mode & 07777), earlierMode);
            QCOMPARE(ReadFile(victim), kEarlier);
        }
        // No temporary, backup or link is left, only the new file and the update lock, which
        // FilesIn leaves out.
        QCOMPARE(FilesIn(folder), QStringList{QStringLiteral("lib.dll")});
    }

    // The update lock of a shared program folder: the first member to update creates it for the
    // whole group, the next one can take it once it is free and is told it is busy meanwhile; a
    // link planted in its place is never followed.
    void updateLockOfTheGroup()
    {
        // Root only, like the previous test.
        TestUsers users;
        if (!users.Create())
            QSKIP("needs root to make the test users");
        const gid_t group = TestUsers::Gid();
        // Without the set-group-id bit: the lock file takes the group by itself.
        QTemporaryDir shared(QDir::tempPath() + QStringLiteral("/cvlupd-XXXXXX"));
        const QString folder = shared.filePath(QStringLiteral("program/"));
        const QString lockFile = folder + QStringLiteral(".cvl-update.lock");
        // 0775 without the set-group-id bit, so the group of the lock file cannot come from the
        // folder.
        QVERIFY(MakeSharedFolder(shared, folder, group, 0775));

        // The link leads to a name that does not exist; following it would create that file.
        const QString elsewhere = shared.filePath(QStringLiteral("elsewhere"));
        // A planted link under the lock's name.
        QVERIFY(QFile::link(elsewhere, lockFile));
        {
            update::UpdateLock lock;
            // The lock is not taken, it is not reported as busy, and the link's target was not
            // created.
            QVERIFY(!lock.TryTake(folder));
            QVERIFY(!lock.Busy());
            QVERIFY(!QFileInfo::exists(elsewhere));
        }
        // Only after the link is gone can the real lock file be made.
        QVERIFY(QFile::remove(lockFile));

        // With umask 077 a file created with the umask applied would have mode 0600, so the 0664
        // checked below must be set by the lock code itself.
        const mode_t umask = ::umask(077);
        const auto restore = qScopeGuard([umask] { ::umask(umask); });
        // Declared outside the member's scope, so the lock stays held after the process is root
        // again.
        update::UpdateLock first;
        {
            const ActingAs member(TestUsers::Uid(TestUsers::kFirst), group);
            QVERIFY(member.Ok());
            QVERIFY(first.TryTake(folder));
        }
        struct stat st
        {
        };
        QVERIFY(::lstat(QFile::encodeName(lockFile).constData(), &st) == 0);
        // 0664: readable and writable by the group, so the next member can open it.
        QCOMPARE(int(st.st_mode & 07777), 0664);
        // The group comes from the lock code, since the folder lacks the set-group-id bit.
        QCOMPARE(st.st_gid, group);
        {
            const ActingAs member(TestUsers::Uid(TestUsers::kSecond), group);
            QVERIFY(member.Ok());
            update::UpdateLock second;
            // Taken by the first member, so the second is refused and told it is busy, not given
            // an error.
            QVERIFY(!second.TryTake(folder));
            QVERIFY(second.Busy());
            // Released by the object that took it, while the process still acts as the second
            // member.
            first.Release();
            // Error says why, should taking the lock fail here.
            QVERIFY2(second.TryTake(folder), qPrintable(second.Error()));
        }
    }

    // The order in which a fetch reaches the disk, recorded in a process of its own: the new file
    // written back while it arrives and synced before the rename that publishes it, the folder
    // synced after that rename and before the earlier copy's backup goes.
    void syncOrder_data()
    {
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<bool>("refuseLinks");
        QTest::addColumn<bool>("noReplaceMissing"); // the file system has no RENAME_NOREPLACE
        QTest::newRow("replacing an earlier copy") << true << false << false;
        QTest::newRow("replacing an earlier copy, links refused") << true << true << false;
        QTest::newRow("replacing an earlier copy, links refused, no RENAME_NOREPLACE")
            << true << true << true;
        QTest::newRow("a new file") << false << false << false;
    }
    // The helper fetches a file of more than 9 MiB with a preloaded library that logs its file
    // system calls. Found in the log: the rename that publishes the file, and from it the
    // temporary's name. Required order: the temporary is written back while it arrives, synced
    // before that rename, and the folder synced after it. With an earlier copy, moving it aside
    // comes before the publish, and the backup's removal after the folder sync.
    void syncOrder()
    {
        QFETCH(bool, earlier);
        QFETCH(bool, refuseLinks);
        QFETCH(bool, noReplaceMissing);
        // The served file differs from every other served file, so no earlier test's result can
        // match it.
        const QByteArray big(9 * 1024 * 1024 + 5, 'x');
        WriteFile(FServed + QStringLiteral("release/abc/big.dll"), big);
        WriteFile(FServed + QStringLiteral("release/abc/big.dll.minisig"), "sig of big");
        const QString file = Local(QStringLiteral("big.dll"));
        if (earlier)
            WriteFile(file, kEarlier);
        const QString log = FFolder.filePath(QStringLiteral("sync.log"));
        QFile::remove(log);
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The path of the shim is given by the build.
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(CVL_SYNCSHIM_PATH));
        env.insert(QStringLiteral("CVL_SYNCSHIM_LOG"), log);
        // Lets the preloaded library come before the sanitizer runtime without the sanitizer
        // stopping the process.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
        // Makes the shim fail RENAME_NOREPLACE with EINVAL, as on a file system that does not
        // offer it.
        if (noReplaceMissing)
            env.insert(QStringLiteral("CVL_SYNCSHIM_RENAME_NOREPLACE_EINVAL"), QStringLiteral("1"));
        helper.setProcessEnvironment(env);
        QStringList args{file, FWeb.HttpBase() + QStringLiteral("/release/abc/big.dll")};
        if (refuseLinks)
            args << QStringLiteral("--refuse-links");
        helper.start(QCoreApplication::applicationDirPath() + QStringLiteral("/cvl_fetch_helper"),
                     args);
        QVERIFY(helper.waitForFinished(60000));
        // The helper exits with 0 only when the fetch succeeded.
        QCOMPARE(helper.exitCode(), 0);
        QCOMPARE(ReadFile(file), big);

        // Paths in the log are compared with the canonical folder path.
        const QString dir = QFileInfo(FLocal).canonicalFilePath();
        const QString target = dir + QStringLiteral("/big.dll");
        const QString backup = dir + QStringLiteral("/.cvl-backup.big.dll.ooo");
        const QStringList lines = QString::fromUtf8(ReadFile(log)).split(u'\n');
        QString temp;
        qsizetype published = -1;
        // The last rename onto the real name is the publish; its second word is the temporary.
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith(QStringLiteral("rename ")) &&
                lines[i].endsWith(u' ' + target)) {
                temp = lines[i].section(u' ', 1, 1);
                published = i;
            }
        // Without a publishing rename the whole log is printed to show what happened.
        QVERIFY2(published >= 0, qPrintable(lines.join(u'\n')));
        const auto at = [&](const QString& line) { return lines.indexOf(line); };
        // The temporary was written back during the transfer.
        QVERIFY2(at(QStringLiteral("sync_file_range ") + temp) >= 0, qPrintable(temp));
        // The write-back comes before the temporary's fsync.
        QVERIFY(at(QStringLiteral("sync_file_range ") + temp) <
                at(QStringLiteral("fsync ") + temp));
        // The temporary is synced before it gets the real name.
        QVERIFY(at(QStringLiteral("fsync ") + temp) < published);
        // The search starts at the publish, so only a folder sync after the rename counts.
        const qsizetype folderSynced = lines.indexOf(QStringLiteral("fsync ") + dir, published);
        QVERIFY2(folderSynced > published, qPrintable(lines.join(u'\n')));
        if (earlier) {
            // Without links the earlier copy moves aside, never over anything: where the file
            // system cannot be told so, by a plain rename once the backup name was seen free.
            const QString aside =
                !refuseLinks       ? QStringLiteral("link %1 %2").arg(target, backup)
                : noReplaceMissing ? QStringLiteral("rename %1 %2").arg(target, backup)
                                   : QStringLiteral("rename %1 %2 noreplace").arg(target, backup);
            QVERIFY2(at(aside) >= 0 && at(aside) < published, qPrintable(lines.join(u'\n')));
            // The backup goes only after the folder sync, so a crash before that still leaves a
            // copy under one of the names.
            QVERIFY(lines.indexOf(QStringLiteral("unlink ") + backup) > folderSynced);
        }
        // The backup is gone once the fetch has finished.
        QVERIFY(!QFileInfo::exists(backup));
    }

    // A transfer of unknown length over a slow link (FTP without SIZE, the bar never moves)
    // lets the window's events run between its reads, not only when the bar moves.
    void eventsRunWhileLengthUnknown()
    {
        // Past what the server sends before it first slows down.
        const QByteArray data = RandomBytes(3 * 32768, 17);
        // Three times 32768 bytes, served at the throttled rate below.
        WriteFile(FServed + QStringLiteral("release/abc/slow.dll"), data);
        FtpPeer slow;
        FtpPeer::Options options;
        options.NoSize = true;
        // Throttles the transfer so the download takes long enough for events to be delivered in
        // the middle.
        options.Rate = 32768;
        QVERIFY2(slow.Start(FServed, options), qPrintable(slow.ErrorText()));
        // Deliveries that found the download under way: part of the file arrived, not all.
        int during = 0;
        // Each run of the callback given to the chain counts the temporaries that hold some of the
        // file but not all of it.
        const PostedEventChain chain([&] {
            const QFileInfoList parts =
                QDir(FLocal).entryInfoList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
            for (const QFileInfo& part : parts)
                during += part.size() > 0 && part.size() < data.size() ? 1 : 0;
        });
        const QString file = Local(QStringLiteral("slow.dll"));
        QVERIFY(TransferFileFTP(Credentials(slow.Port()), file,
                                QStringLiteral("/release/abc/slow.dll"), true, QString()));
        QCOMPARE(ReadFile(file), data);
        // A positive count means events were delivered during the transfer, though with no SIZE
        // the bar never moved.
        QVERIFY(during > 0);
    }

    // Counts of 2 GiB and more: the bar shows the share that arrived, never a negative value.
    void largeCounts_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::newRow("2 GiB") << (qint64(1) << 31);
        QTest::newRow("3 GiB") << (qint64(3) << 30);
        QTest::newRow("4 GiB") << (qint64(1) << 32);
    }
    // A progress window is opened, the form begins an HTTP read of the given total, and reports a
    // quarter of it. The bar's maximum must be positive and its position a quarter of the maximum.
    // At the full total the position must reach the maximum. For 4 GiB the quarter is 1073741824
    // bytes, a value that would overflow a 32-bit signed count if doubled.
    void largeCounts()
    {
        QFETCH(qint64, total);
        // The form moves the bar of the shared progress window, which this opens; the guard hides
        // it again so cleanup finds no window.
        ShowProgress(QStringLiteral("Downloading file... cvlclient.fxc"));
        const auto hide = qScopeGuard([] { HideProgress(); });
        TfrmTransferFile form;
        form.HTTPWorkBegin(net::HttpClient::wmRead, total);
        form.HTTPWork(net::HttpClient::wmRead, total / 4);
        // The bar is read from the window, not from the form.
        const TccProgressBar* bar = frmProgress()->Progressbar();
        QVERIFY(bar->Max() > 0);
        // Compared as a ratio, so whatever scale the bar uses, the share must be exactly a
        // quarter.
        QCOMPARE(bar->Position() * 4, bar->Max());
        form.HTTPWork(net::HttpClient::wmRead, total);
        QCOMPARE(bar->Position(), bar->Max());
    }
};

// Creates the application object, runs every private slot in order with its data rows, and returns
// the number of failures.
QTEST_MAIN(TestTransfer)
#include "tst_transfer.moc"
