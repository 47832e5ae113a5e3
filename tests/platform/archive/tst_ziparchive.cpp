/*
 * Tests ZipArchive reading and writing ZIP archives, and the crash-safe unpack with
 * SettleInterruptedUnpack, against archives made by the 7z program, by ZipArchive itself and byte
 * by byte through ziptest::Build. The TestZipArchive slots share one temporary folder FDir, the
 * sample tree that initTestCase writes there once, and the counter FRuns that gives each run its
 * own file and folder names. Extract increments FRuns before it can throw, so a test that follows
 * a failed Extract finds its folder as out-FRuns. Unpacks that must be killed, run as other
 * accounts or traced by the sync-recording library go through the unpack_helper program beside the
 * test binary, which StartHelper starts. The two tests that act as group members need root and
 * skip without it, and 7z must be on the path.
 */
#include "SevenZip.h"
#include "TestSupport.h"
#include "ZipBytes.h"
#include "platform/archive/ArchiveError.h"
#include "platform/archive/UnpackFolder.h"
#include "platform/archive/ZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <bzlib.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using cvl::archive::ArchiveError;
using cvl::archive::SettleInterruptedUnpack;
using cvl::archive::TCompressionAlgorithm;
using cvl::archive::TEncryptionAlgorithm;
using cvl::archive::TOpenMode;
using cvl::archive::TStorePath;
using cvl::archive::ZipArchive;
using ziptest::Bzip2;
using ziptest::Noise;
using ziptest::RawEntry;

namespace {

// Primary group StartHelper gives the helper, so what the helper makes carries the test group only
// when the unpack sets that group itself.
constexpr gid_t kNoGroup = 65534;

// Password for every encrypted archive here and the default of Extract; it goes to 7z as the -p
// switch through fromLatin1, and tests of plain archives pass it too.
const QByteArray kPassword = "016959DDA9B1AC6C8134E5A599F4CC099283";

// File modes by name.
using Modes = QMap<QString, int>;

// File contents by relative path; a path ending in '/' is an empty folder.
using Tree = QMap<QString, QByteArray>;

// Sample files for the round-trip tests: a CRLF line, an empty file, nested folders, one large
// file and one empty folder, so stored, compressed and folder-only entries all occur.
Tree SampleTree()
{
    // Roughly 40,000 numbers below 100003, each followed by a space, give text that compresses but
    // is not one repeated pattern; i * 7919 stays within int since 39999 * 7919 is about 317
    // million.
    QByteArray big;
    for (int i = 0; i < 40000; ++i) // several read chunks and key-stream batches
        big += QByteArray::number(i * 7919 % 100003) + ' ';
    return {{QStringLiteral("a.txt"), "alpha\r\n"},
            {QStringLiteral("empty.txt"), QByteArray()},
            {QStringLiteral("docs/readme.txt"), "read me first"},
            {QStringLiteral("docs/deep/data.bin"), big},
            {QStringLiteral("docs/hollow/"), QByteArray()}};
}

// Writes each file below `root`, making its parent folders first; for a key ending in '/' the
// parent of "root/docs/hollow/" is that folder itself, so mkpath makes the empty folder and no
// file is written. A failing QVERIFY here returns from this helper only, but the test is still
// marked failed.
void WriteTree(const QString& root, const Tree& tree)
{
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const QString path = root + u'/' + it.key();
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (it.key().endsWith(u'/'))
            continue;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(it.value());
    }
}

// Reads the files below `root` into a Tree keyed by path relative to `root`, hidden entries
// included; a folder appears only when empty, as "name/", since a folder with contents shows
// through them. A file that cannot be opened is left out, and a missing `root` gives an empty
// Tree, which tests use to check that nothing was extracted.
Tree ReadTree(const QString& root)
{
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString rel = QDir(root).relativeFilePath(info.filePath());
        if (info.isDir()) {
            if (QDir(info.filePath()).isEmpty())
                tree.insert(rel + u'/', QByteArray());
            continue;
        }
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            tree.insert(rel, file.readAll());
    }
    return tree;
}

// 7-Zip adds `paths` (relative to `folder`) to `archive` with the given switches.
bool SevenZip(const QString& folder, const QString& archive, const QStringList& switches,
              const QStringList& paths)
{
    // The command line is "a -tzip", then the switches, then the archive, then the paths to add.
    return Run7z(folder, QStringList{QStringLiteral("a"), QStringLiteral("-tzip")} + switches +
                             QStringList{archive} + paths);
}

// Turns the AES entries of a one-file archive into AE-1 entries with the given CRC.
QByteArray AsAe1(QByteArray zip, quint32 crc)
{
    const QByteArray ae2 = QByteArray("\x01\x99\x07\x00\x02\x00"
                                      "AE",
                                      8);
    const QByteArray ae1 = QByteArray("\x01\x99\x07\x00\x01\x00"
                                      "AE",
                                      8);
    // replace changes every copy in the file, the local and the central extra fields alike.
    zip.replace(ae2, ae1);
    // Only the first central header gets the new CRC, 16 bytes past its signature where the ZIP
    // format keeps it; that is enough for a one-file archive, and the local header is not touched.
    const qsizetype central = zip.indexOf("PK\x01\x02");
    qToLittleEndian(crc, zip.data() + central + 16);
    return zip;
}

// The tree as an archive without folder paths holds it: files only, under their names.
Tree Flattened(const Tree& tree)
{
    // For "docs/deep/data.bin" lastIndexOf gives 9, so the key becomes "data.bin"; for "a.txt" it
    // gives -1 and mid(0) keeps the whole name. Folder keys are dropped, and of two files with one
    // base name only the later in key order would remain.
    Tree flat;
    for (auto it = tree.begin(); it != tree.end(); ++it)
        if (!it.key().endsWith(u'/'))
            flat.insert(it.key().mid(it.key().lastIndexOf(u'/') + 1), it.value());
    return flat;
}

QString SystemText(int error)
{
    // strerror gives the C library's text for an errno value, decoded from the locale's encoding,
    // so writeFailureSaysWhy can look for it inside an error message.
    return QString::fromLocal8Bit(std::strerror(error));
}

// Everything in `folder`, hidden files too.
QStringList Listing(const QString& folder)
{
    // Unlike ReadTree this lists folders and links by name without descending; hidden and system
    // entries are included so leftover staging folders and temporary files show, and names come in
    // QDir's default name order, which the expected lists follow.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// Root may write into read-only folders; from Drop() until this ends, the file system treats
// the calling thread as "nobody".
class RootRights
{
public:
    RootRights() = default;
    // The destructor restores too, so a failing QVERIFY that returns early does not leave the
    // thread acting as the other user.
    ~RootRights() { Restore(); }
    RootRights(const RootRights&) = delete;
    RootRights& operator=(const RootRights&) = delete;
    // setfsuid returns the previous file-system uid, which FSaved keeps for Restore; when not root
    // nothing changes and FSaved is -1, so Restore does nothing. Call Drop once per Restore, since
    // a second call would save the already dropped uid.
    void Drop() { FSaved = geteuid() == 0 ? setfsuid(65534) : -1; }
    void Restore()
    {
        if (FSaved >= 0)
            setfsuid(static_cast<uid_t>(FSaved));
        FSaved = -1;
    }

private:
    // The file-system uid before Drop, or -1 when there is nothing to restore.
    int FSaved = -1;
};

// One BZIP2 stream of `size` zero bytes.
QByteArray Bzip2Zeros(unsigned size)
{
    // The input is `size` zero bytes and the output buffer 64 KiB; a long run of one byte
    // compresses to very little, and if the stream did not fit the call would fail and an empty
    // array comes back, which bombStoppedEarly checks.
    const QByteArray zeros(qsizetype(size), '\0');
    QByteArray out(64 * 1024, Qt::Uninitialized);
    // `length` goes in as the buffer's room and comes back as the stream's size, which truncate
    // then uses.
    unsigned length = unsigned(out.size());
    // Block size 9, no verbosity, default work factor; const_cast because bzlib declares its
    // source buffer as char*.
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(zeros.constData()), size, 9,
                                 0, 0) != BZ_OK)
        return {};
    out.truncate(length);
    return out;
}

// Two accounts of one group, as two members of a practice who share a program folder. Made when
// missing; removed by the last test process that used them (each holds a shared lock meanwhile).
class GroupMembers
{
public:
    GroupMembers() = default;
    ~GroupMembers() { Remove(); }
    GroupMembers(const GroupMembers&) = delete;
    GroupMembers& operator=(const GroupMembers&) = delete;

    // False, with the reason in `error`, when they cannot be made.
    bool Make(QString* error)
    {
        // Once the lock is held the accounts were made by an earlier call, so both tests that need
        // them may call Make.
        if (lock_ >= 0)
            return true;
        // The shared lock on this file marks this process as a user of the accounts and lasts
        // until Remove closes the descriptor; O_CLOEXEC keeps helpers started later from
        // inheriting the descriptor and with it the lock.
        lock_ = ::open("/run/cvlunp-accounts.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ < 0 || ::flock(lock_, LOCK_SH) != 0) {
            *error = QStringLiteral("cannot lock /run/cvlunp-accounts.lock");
            return false;
        }
        // groupadd and useradd fail while another program holds the account files: try again.
        for (int attempt = 0; ::getgrnam(kGroup) == nullptr && attempt < 5; ++attempt)
            QProcess::execute(QStringLiteral("/usr/sbin/groupadd"), {kGroup});
        for (const char* user : kUsers)
            for (int attempt = 0; ::getpwnam(user) == nullptr && attempt < 5; ++attempt)
                QProcess::execute(QStringLiteral("/usr/sbin/useradd"),
                                  {"--no-create-home", "--home-dir", "/nonexistent", "--shell",
                                   "/usr/sbin/nologin", "--gid", kGroup, user});
        // Whatever the retry loops achieved, the accounts are looked up afresh: a group or user
        // still missing after five tries fails Make.
        const group* g = ::getgrnam(kGroup);
        if (g == nullptr)
            return Missing(error);
        gid_ = g->gr_gid;
        for (int member = 0; member < 2; ++member) {
            const passwd* account = ::getpwnam(kUsers[member]); // its storage serves one call
            if (account == nullptr)
                return Missing(error);
            uids_[member] = account->pw_uid;
        }
        return true;
    }
    // `member` is 0 or 1, the index into kUsers; the values are set by Make, so call Make first.
    uid_t Uid(int member) const { return uids_[member]; }
    gid_t Gid() const { return gid_; }

private:
    static constexpr const char* kGroup = "cvlunp";
    // Member 0 and member 1 of Uid, in this order.
    static constexpr const char* kUsers[2] = {"cvlunp1", "cvlunp2"};

    static bool Missing(QString* error)
    {
        *error = QStringLiteral("cannot make the test accounts cvlunp1 and cvlunp2");
        return false;
    }

    // Called by the destructor: the exclusive lock, asked for without waiting, is granted only
    // when no other test process still holds its shared lock, so only the last user deletes the
    // accounts and the group; otherwise they stay for the others.
    void Remove()
    {
        if (lock_ < 0)
            return;
        if (::flock(lock_, LOCK_EX | LOCK_NB) == 0) {
            for (const char* user : kUsers)
                QProcess::execute(QStringLiteral("/usr/sbin/userdel"), {user});
            QProcess::execute(QStringLiteral("/usr/sbin/groupdel"), {kGroup});
        }
        ::close(lock_);
        lock_ = -1;
    }

    // Descriptor of the lock file, -1 until Make opens it and again after Remove.
    int lock_ = -1;
    uid_t uids_[2] = {};
    gid_t gid_ = 0;
};

} // namespace

// QtTest runs the private slots in declaration order; every file they make lies below FDir, which
// QTemporaryDir removes with the test object.
class TestZipArchive : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    // Folder holding SampleTree, written by initTestCase and the source of roundTrip and
    // writeRoundTrip.
    QString FSource;

    // Opens and extracts `archive` into a fresh folder; returns that folder.
    QString Extract(const QString& archive, const QByteArray& password = kPassword)
    {
        // FRuns is incremented before any step that may throw, so after a failure the caller finds
        // this folder as out-FRuns; an ArchiveError from OpenArchive, ExtractFiles or CloseArchive
        // reaches the caller.
        const QString dest = FDir.filePath(QStringLiteral("out-%1").arg(++FRuns));
        ZipArchive zip;
        zip.SetFileName(archive);
        zip.SetPassword(password);
        zip.SetBaseDir(dest);
        zip.OpenArchive();
        zip.ExtractFiles();
        zip.CloseArchive();
        return dest;
    }
    // Counter behind every run's unique names, shared by all tests and by Extract.
    int FRuns = 0;
    // The test accounts, made on first use by the root-only tests and removed when this object
    // goes.
    GroupMembers FMembers;

    // Starts unpack_helper with `arguments` (ARCHIVE FOLDER, or --settle FOLDER) in `helper`: as
    // `member` of the test group (its primary group "nogroup") unless it is -1, with `shim` (the
    // sync-recording library's settings) preloaded unless it is empty.
    void StartHelper(QProcess& helper, const QStringList& arguments, int member,
                     const QStringList& shim = {})
    {
        // uid and gid are copied into the lambda, which runs in the child between fork and exec.
        if (member >= 0) {
            const uid_t uid = FMembers.Uid(member);
            const gid_t gid = FMembers.Gid();
            // Its own primary group is another, and its umask the strictest: what it makes takes
            // the program folder's group and modes only when the unpack gives them.
            helper.setChildProcessModifier([uid, gid] {
                ::umask(077);
                // setgroups leaves the test group as the only supplementary group and setgid makes
                // kNoGroup primary; both come before setuid, which takes away the right to change
                // groups. Any failure ends the child with exit code 126.
                if (::setgroups(1, &gid) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(uid) != 0)
                    ::_exit(126);
            });
        }
        // With an empty `shim` the helper keeps the parent's environment.
        if (!shim.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(CVL_SYNCSHIM));
            // ASan checks that its runtime comes first among the loaded libraries, which a
            // preloaded library upsets; leak detection is also turned off for the helper.
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("verify_asan_link_order=0:detect_leaks=0"));
            // Each setting is "NAME=value": field 0 is the name, and from field 1 onward any
            // further '=' stays in the value, as in a log path.
            for (const QString& setting : shim)
                env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
            helper.setProcessEnvironment(env);
        }
        // The helper lives beside the test binary; start does not wait, so callers wait for start
        // or finish themselves.
        helper.start(QCoreApplication::applicationDirPath() + QStringLiteral("/unpack_helper"),
                     arguments);
    }

    // A folder "program" in `place` as a practice shares it: root's, of the test group, with
    // `mode`, holding "keep.txt"; `place` open to the members. Empty when it cannot be made.
    QString SharedProgramFolder(const QTemporaryDir& place, int mode)
    {
        const QString program = place.filePath(QStringLiteral("program"));
        const QByteArray name = QFile::encodeName(program);
        // QTemporaryDir makes `place` owner-only, so 0755 lets the members reach the program
        // folder; chmod comes last to set the exact mode, set-group-id bit included, which mkdir
        // would have passed through the umask.
        if (::chmod(QFile::encodeName(place.path()).constData(), 0755) != 0 ||
            ::mkdir(name.constData(), 0755) != 0 ||
            ::chown(name.constData(), 0, FMembers.Gid()) != 0 ||
            ::chmod(name.constData(), mode_t(mode)) != 0)
            return {};
        // keep.txt is written as root, so later unpacks meet it as an existing file; the write is
        // not checked here.
        WriteFile(program + QStringLiteral("/keep.txt"), "old");
        return program;
    }

    // Runs unpack_helper as StartHelper does; its exit code, and its error output in `errors`.
    int UnpackAside(const QStringList& arguments, QByteArray* errors, int member = -1,
                    const QStringList& shim = {})
    {
        // The helper gets 60 s; the result is -1 on timeout or crash, and `errors` is set only
        // once the helper has finished.
        QProcess helper;
        StartHelper(helper, arguments, member, shim);
        if (!helper.waitForFinished(60000))
            return -1;
        *errors = helper.readAllStandardError();
        return helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    }

    // A one-file 7-Zip AES-256 BZIP2 archive of `data`.
    QString OneFileArchive(const QString& name, const QByteArray& data)
    {
        // The source folder is name.src and the archive name.fxc, both in FDir; an empty result
        // means 7z failed, which every caller checks.
        const QString folder = FDir.filePath(name + QStringLiteral(".src"));
        QDir().mkpath(folder);
        WriteFile(folder + QStringLiteral("/f.txt"), data);
        const QString archive = FDir.filePath(name + QStringLiteral(".fxc"));
        if (!SevenZip(folder, archive,
                      {QStringLiteral("-mm=BZip2"), QStringLiteral("-mem=AES256"),
                       QStringLiteral("-p") + QString::fromLatin1(kPassword)},
                      {QStringLiteral("f.txt")}))
            return {};
        return archive;
    }

private slots:
    void initTestCase()
    {
        // Most tests need 7z, so its absence fails the run here and not in each test.
        QVERIFY(FDir.isValid());
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty(),
                 "7z (Debian package p7zip-full) is needed");
        FSource = FDir.filePath(QStringLiteral("source"));
        WriteTree(FSource, SampleTree());
    }

    void roundTrip_data()
    {
        // Each row holds the 7z switches; rows without -mem and -p give plain archives.
        QTest::addColumn<QStringList>("switches");
        const QString pw = QStringLiteral("-p") + QString::fromLatin1(kPassword);
        QTest::newRow("bzip2 aes256") << QStringList{"-mm=BZip2", "-mem=AES256", pw};
        QTest::newRow("stored aes256") << QStringList{"-mm=Copy", "-mem=AES256", pw};
        QTest::newRow("deflate aes256") << QStringList{"-mm=Deflate", "-mem=AES256", pw};
        QTest::newRow("bzip2 aes128") << QStringList{"-mm=BZip2", "-mem=AES128", pw};
        QTest::newRow("bzip2 plain") << QStringList{"-mm=BZip2"};
        QTest::newRow("deflate plain") << QStringList{"-mm=Deflate"};
    }
    void roundTrip()
    {
        QFETCH(QStringList, switches);
        // The data tag names the archive, so the rows do not overwrite each other.
        const QString archive =
            FDir.filePath(QStringLiteral("rt-%1.fxc").arg(QTest::currentDataTag()));
        // Only the top-level names are given; 7z adds folders with what they hold, empty
        // docs/hollow included, and the comparison with SampleTree shows that the empty folder
        // comes back too.
        QVERIFY(SevenZip(FSource, archive, switches,
                         QDir(FSource).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)));
        QCOMPARE(ReadTree(Extract(archive)), SampleTree());
    }

    // AE-1 entries carry a CRC, which must match as well as the authentication code.
    void ae1Crc_data()
    {
        QTest::addColumn<bool>("rightCrc");
        QTest::newRow("right CRC") << true;
        QTest::newRow("wrong CRC") << false;
    }
    void ae1Crc()
    {
        QFETCH(bool, rightCrc);
        const QByteArray data = QByteArray("checked twice ").repeated(100);
        // The row's bool becomes part of the name, ae1-1 or ae1-0.
        const QString archive = OneFileArchive(QStringLiteral("ae1-%1").arg(rightCrc), data);
        QVERIFY(!archive.isEmpty());
        // XOR with 1 flips the lowest CRC bit in the wrong-CRC row and leaves the true CRC in the
        // other.
        WriteFile(archive, AsAe1(ReadFile(archive), ziptest::Crc(data) ^ (rightCrc ? 0 : 1)));
        if (rightCrc) {
            QCOMPARE(ReadFile(Extract(archive) + QStringLiteral("/f.txt")), data);
        } else {
            QVERIFY_THROWS_EXCEPTION(ArchiveError, Extract(archive));
            // The refused entry leaves its output folder empty: not even the temporary file stays.
            QVERIFY(ReadTree(FDir.filePath(QStringLiteral("out-%1").arg(FRuns))).isEmpty());
        }
    }

    // Nothing of a refused entry may be left behind, not even its temporary file.
    void damagedEntryLeavesNothing_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<int>("flipAt"); // offset from the end of the file data; 0: none
        QTest::newRow("wrong password") << QByteArray("not the password") << 0;
        QTest::newRow("flipped cipher byte") << kPassword << 20;
        QTest::newRow("flipped code byte") << kPassword << 1;
    }
    void damagedEntryLeavesNothing()
    {
        QFETCH(QByteArray, password);
        QFETCH(int, flipAt);
        const QString archive =
            OneFileArchive(QStringLiteral("dmg-%1").arg(QTest::currentDataTag()),
                           QByteArray("some payload ").repeated(50));
        QVERIFY(!archive.isEmpty());
        // Rows with flipAt 0 keep the archive whole and fail through the password alone.
        if (flipAt != 0) {
            QByteArray bytes = ReadFile(archive);
            // With a single entry the first central header begins where that entry's data ends. As
            // the row names say, offset 1 falls in the final 10-byte authentication code of the
            // AES data and offset 20 in the encrypted bytes before it.
            const qsizetype dataEnd = bytes.indexOf("PK\x01\x02");
            // XOR 0x40 changes a single bit of that byte.
            bytes[dataEnd - flipAt] = char(bytes[dataEnd - flipAt] ^ 0x40);
            WriteFile(archive, bytes);
        }
        try {
            Extract(archive, password);
            QFAIL("extracted despite damage");
        } catch (const ArchiveError& e) {
            // The message must name the refused entry.
            QVERIFY2(QByteArray(e.what()).contains("f.txt"), e.what());
        }
        QVERIFY(ReadTree(FDir.filePath(QStringLiteral("out-%1").arg(FRuns))).isEmpty());
    }

    // Written, then read back by this reader and by 7-Zip: the same files in every combination.
    void writeRoundTrip_data()
    {
        QTest::addColumn<TCompressionAlgorithm>("compression");
        QTest::addColumn<TEncryptionAlgorithm>("encryption");
        QTest::addColumn<TStorePath>("storePath");
        QTest::newRow("bzip2 aes256 paths")
            << TCompressionAlgorithm::caBZIP << TEncryptionAlgorithm::caRijndael_256
            << TStorePath::spRelativePath;
        QTest::newRow("deflate aes128 paths")
            << TCompressionAlgorithm::caZLIB << TEncryptionAlgorithm::caRijndael_128
            << TStorePath::spRelativePath;
        QTest::newRow("stored aes192 no path")
            << TCompressionAlgorithm::caNone << TEncryptionAlgorithm::caRijndael_192
            << TStorePath::spNoPath;
        QTest::newRow("bzip2 plain no path")
            << TCompressionAlgorithm::caBZIP << TEncryptionAlgorithm::caNone
            << TStorePath::spNoPath;
    }
    void writeRoundTrip()
    {
        QFETCH(TCompressionAlgorithm, compression);
        QFETCH(TEncryptionAlgorithm, encryption);
        QFETCH(TStorePath, storePath);
        // Each row writes its own archive name.
        const QString archive = FDir.filePath(QStringLiteral("w-%1.fxc").arg(++FRuns));
        ZipArchive zip;
        zip.SetFileName(archive);
        zip.SetPassword(kPassword);
        zip.SetBaseDir(FSource);
        zip.SetCompressionAlgorithm(compression);
        zip.SetEncryptionAlgorithm(encryption);
        // spNoPath stores files under their base names, which the expected Tree mirrors through
        // Flattened.
        zip.Options().StorePath = storePath;
        zip.OpenArchive(TOpenMode::fmCreate);
        // "*.*" takes every file, names without a dot too: the four files of SampleTree, and the
        // empty folder is not counted.
        QCOMPARE(zip.AddFiles(QStringLiteral("*.*")), 4);
        QVERIFY(!QFile::exists(archive)); // not before it is whole
        zip.CloseArchive();
        // CloseArchive puts the finished archive in place and ends the session.
        QVERIFY(!zip.Active());

        Tree expected = SampleTree();
        expected.remove(QStringLiteral("docs/hollow/")); // folders are not stored
        if (storePath == TStorePath::spNoPath)
            expected = Flattened(expected);
        QCOMPARE(ReadTree(Extract(archive)), expected);
        // Extract has incremented FRuns again, so byHand takes the next number: archive w-3.fxc
        // would be unpacked by 7-Zip into the folder w-4.7z, a folder despite its ending.
        const QString byHand = FDir.filePath(QStringLiteral("w-%1.7z").arg(FRuns));
        const QString pw = QStringLiteral("-p") + QString::fromLatin1(kPassword);
        // 7-Zip's t command checks every entry, then x unpacks into byHand; -o takes the folder
        // joined to the switch.
        QVERIFY(Run7z(FDir.path(), {QStringLiteral("t"), pw, archive}));
        QVERIFY(
            Run7z(FDir.path(), {QStringLiteral("x"), pw, QStringLiteral("-o") + byHand, archive}));
        QCOMPARE(ReadTree(byHand), expected);
    }

    // The release layout in the bytes: "*.zip" and "*.tif" (any case) stored, the rest BZIP2; every
    // entry AE-2 with AES-256 (method 99, the real method in the 0x9901 field, no CRC), its own
    // salt, and the file's time.
    void writtenLayout()
    {
        // Method 0 is stored and 12 BZIP2; names merely close to the masks, picture.tiff and
        // archive.zip.txt, must still be compressed.
        const QMap<QString, quint16> methods{
            {"Bundle.ZIP", 0}, {"forms.zip", 0},     {"Photo.TIF", 0},       {"scan.tif", 0},
            {"notes.txt", 12}, {"picture.tiff", 12}, {"archive.zip.txt", 12}};
        const QString folder = FDir.filePath(QStringLiteral("layout"));
        QDir().mkpath(folder);
        // An odd second, 9, checks the halving of seconds in the stored time.
        const QDateTime modified(QDate(2021, 3, 4), QTime(5, 6, 9));
        for (const QString& name : methods.keys()) {
            const QString path = folder + u'/' + name;
            WriteFile(path, name.toUtf8().repeated(100));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // The time is set after the content is written, so it is the last change to the file.
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        const QString archive = FDir.filePath(QStringLiteral("layout.fxc"));
        ZipArchive zip;
        zip.SetFileName(archive);
        zip.SetPassword(kPassword);
        zip.SetBaseDir(folder);
        zip.SetCompressionAlgorithm(TCompressionAlgorithm::caBZIP);
        zip.SetEncryptionAlgorithm(TEncryptionAlgorithm::caRijndael_256);
        // The masks match whatever the case, as Bundle.ZIP and Photo.TIF show.
        zip.NoCompressionMasks() << QStringLiteral("*.zip") << QStringLiteral("*.tif");
        zip.OpenArchive(TOpenMode::fmCreate);
        QCOMPARE(zip.AddFiles(QStringLiteral("*.*")), methods.size());
        zip.CloseArchive();

        const QByteArray bytes = ReadFile(archive);
        const QList<ziptest::CentralEntry> entries = ziptest::Central(bytes);
        QCOMPARE(entries.size(), methods.size());
        QSet<QByteArray> salts;
        for (const ziptest::CentralEntry& e : entries) {
            const QString name = QString::fromUtf8(e.name);
            QVERIFY2(methods.contains(name), e.name);
            // Every entry uses method 99, sets flag bit 0 for encryption and stores a zero CRC, as
            // AE-2 leaves the CRC out.
            QCOMPARE(e.method, 99);
            QCOMPARE(e.versionNeeded, 51);
            QCOMPARE(e.flags & 1, 1);
            QCOMPARE(e.crc, 0u);
            // DOS time packs hours, minutes and seconds halved: 5, 6 and 9 / 2 = 4. DOS date packs
            // years since 1980, month and day: 41, 3 and 4.
            QCOMPARE(e.time, 5 << 11 | 6 << 5 | 4);
            QCOMPARE(e.date, 41 << 9 | 3 << 5 | 4);
            // The AES extra field: ID 0x9901, 7 bytes of data, vendor version 2, the letters AE,
            // strength 3 for AES-256 and the real method; the central and local copies must be
            // equal.
            const QByteArray aes = ziptest::Le16(0x9901) + ziptest::Le16(7) + ziptest::Le16(2) +
                                   "AE" + char(3) + ziptest::Le16(methods.value(name));
            QCOMPARE(e.extra, aes);
            QCOMPARE(e.localExtra, aes);
            // The local header agrees with the directory, sizes and CRC included.
            using ziptest::Le16, ziptest::Le32;
            // The 22 bytes after the local signature are version, flags, method, time, date, CRC
            // and both sizes: 2+2+2+2+2+4+4+4 = 22.
            QCOMPARE(e.localHeader.left(22),
                     Le16(e.versionNeeded) + Le16(e.flags) + Le16(e.method) + Le16(e.time) +
                         Le16(e.date) + Le32(e.crc) + Le32(e.compressedSize) + Le32(e.size));
            // Each file holds its name 100 times, so Bundle.ZIP, 10 bytes, gives 1000.
            QCOMPARE(e.size, quint32(name.toUtf8().size() * 100));
            // The first 16 bytes of AES-256 entry data are its salt; the set ends with one salt
            // per entry only when none repeats.
            salts.insert(bytes.mid(e.dataOffset, 16));
        }
        QCOMPARE(salts.size(), entries.size());
    }

    // Which files a mask adds, in the order of their paths, under which names; never symbolic
    // links, which the folder holds too. The base folder may be given relative to the current one.
    void addFilesSelects_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<TStorePath>("storePath");
        QTest::addColumn<QString>("base"); // empty: the folder's absolute path
        QTest::addColumn<QStringList>("names");
        const auto paths = TStorePath::spRelativePath;
        const QString absolute;
        // Names come back in byte order of their paths, so upper-case README comes before a.txt.
        QTest::newRow("every name")
            << "*.*" << paths << absolute
            << QStringList{"README", "a.txt", "docs/b.TXT", "docs/deep/c.bin"};
        QTest::newRow("extension in any case")
            << "*.txt" << TStorePath::spNoPath << absolute << QStringList{"a.txt", "b.TXT"};
        // "?.bin" takes c.bin deep inside docs.
        QTest::newRow("one character")
            << "?.bin" << paths << absolute << QStringList{"docs/deep/c.bin"};
        // The mask ignores case, and its ".*" also takes a name without any extension.
        QTest::newRow("any extension or none")
            << "readme.*" << paths << absolute << QStringList{"README"};
        QTest::newRow("beneath a folder")
            << "docs/*" << paths << absolute << QStringList{"docs/b.TXT", "docs/deep/c.bin"};
        QTest::newRow("nothing") << "*.none" << paths << absolute << QStringList{};
        // Relative bases resolve against the current folder, which the test sets to FDir, where
        // "select" lies.
        QTest::newRow("relative base, beneath a folder")
            << "docs/*" << paths << "select" << QStringList{"docs/b.TXT", "docs/deep/c.bin"};
        QTest::newRow("relative base with dots and slashes")
            << "*.txt" << paths << "./select/" << QStringList{"a.txt", "docs/b.TXT"};
    }
    void addFilesSelects()
    {
        QFETCH(QString, mask);
        QFETCH(TStorePath, storePath);
        QFETCH(QString, base);
        QFETCH(QStringList, names);
        const QString folder = FDir.filePath(QStringLiteral("select"));
        // Every row uses the same "select" folder; WriteTree rewrites its files, and links left by
        // an earlier row are accepted below.
        WriteTree(folder,
                  {{"README", "r"}, {"a.txt", "a"}, {"docs/b.TXT", "b"}, {"docs/deep/c.bin", "c"}});
        WriteFile(FDir.filePath(QStringLiteral("secret.txt")), "outside");
        // Four links sit among the files: to a file inside, to a file outside the base, a loop to
        // the parent folder and a dangling one; "*.*" would match all their names, yet none may be
        // added. QFile::link fails when an earlier row already made the link, so an existing link
        // passes as well.
        for (const auto& [link, target] : {std::pair{"link.txt", "a.txt"},
                                           {"docs/out.txt", "../../secret.txt"},
                                           {"docs/deep/up", ".."},
                                           {"gone.txt", "missing.txt"}})
            QVERIFY(QFile::link(QString::fromUtf8(target), folder + u'/' + link) ||
                    QFileInfo(folder + u'/' + link).isSymLink());
        const QString archive = FDir.filePath(QStringLiteral("select-%1.fxc").arg(++FRuns));
        const QString current = QDir::currentPath();
        // The guard sets the current folder back however the test ends.
        const auto restore = qScopeGuard([&current] { QDir::setCurrent(current); });
        QVERIFY(QDir::setCurrent(FDir.path()));
        ZipArchive zip;
        zip.SetFileName(archive);
        zip.SetBaseDir(base.isEmpty() ? folder : base);
        zip.Options().StorePath = storePath;
        zip.OpenArchive(TOpenMode::fmCreate);
        QCOMPARE(zip.AddFiles(mask), names.size());
        // A second AddFiles with the same mask finds every file already added and returns 0.
        QCOMPARE(zip.AddFiles(mask), 0); // each file once
        zip.CloseArchive();
        // Reopened for reading after the write, the entries list the stored names in archive
        // order.
        zip.OpenArchive();
        QStringList stored;
        for (const auto& entry : zip.Entries())
            stored.append(entry.name);
        QCOMPARE(stored, names);
    }

    // An archive made inside its own base folder holds neither itself nor the archive it replaces.
    void archiveInsideBaseDir()
    {
        const QString folder = FDir.filePath(QStringLiteral("inside"));
        WriteTree(folder, {{"one.txt", "1"}, {"sub/two.txt", "2"}});
        ZipArchive zip;
        // The archive lies in sub, beneath its own base folder.
        zip.SetFileName(folder + QStringLiteral("/sub/self.fxc"));
        zip.SetBaseDir(folder);
        // In the second round the first round's archive exists and matches "*.*"; each round still
        // counts only one.txt and sub/two.txt.
        for (int round = 0; round < 2; ++round) {
            zip.OpenArchive(TOpenMode::fmCreate);
            QCOMPARE(zip.AddFiles(QStringLiteral("*.*")), 2);
            zip.CloseArchive();
        }
        // Extract passes kPassword even though this archive was written without one.
        QCOMPARE(ReadTree(Extract(zip.FileName())), (Tree{{"one.txt", "1"}, {"sub/two.txt", "2"}}));
        // sub holds only self.fxc and two.txt: no temporary file of either write stays behind.
        QCOMPARE(Listing(folder + QStringLiteral("/sub")), (QStringList{"self.fxc", "two.txt"}));
    }

    // A write that fails at any point leaves neither an archive nor a temporary file, and an
    // archive of that name that was there stays as it was.
    void failedWriteLeavesNothing_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        QTest::newRow("read-only folder") << "read-only folder"
                                          << "Cannot create archive";
        QTest::newRow("disk full") << "file-size limit"
                                   << "Cannot write archive";
        QTest::newRow("4 GiB file") << "4 GiB file"
                                    << "is 4 GiB or larger";
        QTest::newRow("same name twice") << "same name twice"
                                         << "would both be stored as";
        QTest::newRow("missing base folder") << "missing base folder"
                                             << "does not exist";
        QTest::newRow("no password") << "no password"
                                     << "has no password";
        // A situation ending in ".txt" is itself the name of the file to make.
        QTest::newRow("colon in name") << "a:b.txt"
                                       << "its name \"a:b.txt\" holds ':' or '\\'";
        QTest::newRow("backslash in name") << "a\\b.txt"
                                           << "its name \"a\\b.txt\" holds ':' or '\\'";
        // U+FFFD is what the undecodable byte shows as in the message.
        QTest::newRow("name not UTF-8") << "name not UTF-8"
                                        << "/sub\" holds \"latin1-\uFFFD.txt\", whose name is not";
    }
    void failedWriteLeavesNothing()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        // Source and target are new for each row; the archive goes into target, which must end
        // empty.
        const QString source = FDir.filePath(QStringLiteral("fail-src-%1").arg(++FRuns));
        const QString target = FDir.filePath(QStringLiteral("fail-%1").arg(FRuns));
        QVERIFY(QDir().mkpath(source));
        QVERIFY(QDir().mkpath(target));
        const QString archive = target + QStringLiteral("/release.fxc");
        ZipArchive zip;
        zip.SetFileName(archive);
        zip.SetPassword(kPassword);
        zip.SetBaseDir(source);
        // AES-256 is asked for, so the no-password row fails for want of a password.
        zip.SetEncryptionAlgorithm(TEncryptionAlgorithm::caRijndael_256);
        // Paths are not stored, which makes one/same.txt and two/SAME.txt collide.
        zip.Options().StorePath = TStorePath::spNoPath;
        RootRights root;
        QByteArray undecodable; // a file the temporary folder cannot list, so cannot remove
        const auto removeUndecodable = qScopeGuard([&undecodable] {
            if (!undecodable.isEmpty())
                ::unlink(undecodable.constData());
        });
        // The file-size limit is saved before any row lowers it and set back after the write.
        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
        if (situation == "read-only folder") {
            // The temporary folder gains read and search for others, so after Drop the process, no
            // longer root to the file system, still reaches source and target.
            QVERIFY(QFile::setPermissions(FDir.path(), QFile::permissions(FDir.path()) |
                                                           QFile::ReadOther | QFile::ExeOther));
            // target loses every write right, so creating the archive there fails once root's
            // override is gone.
            QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther));
            WriteFile(source + QStringLiteral("/a.txt"), "a");
            root.Drop();
        } else if (situation == "file-size limit") {
            // 300 KiB of seeded random bytes do not compress, so the archive outgrows the 64 KiB
            // limit; fillRange counts quint32 values, hence size / 4 = 76,800.
            QByteArray noise(300 * 1024, Qt::Uninitialized);
            QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()),
                                          noise.size() / 4);
            WriteFile(source + QStringLiteral("/noise.bin"), noise);
            // With SIGXFSZ ignored a write past the limit fails with EFBIG instead of ending the
            // process.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limited = saved;
            limited.rlim_cur = 64 * 1024;
            QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
        } else if (situation == "4 GiB file") {
            WriteFile(source + QStringLiteral("/a.txt"), "a");
            QFile big(source + QStringLiteral("/big.bin"));
            QVERIFY(big.open(QIODevice::WriteOnly));
            // 4 << 30 is 4,294,967,296 bytes, one more than the largest 32-bit size.
            QVERIFY(big.resize(qint64(4) << 30)); // sparse: takes no room
        } else if (situation == "same name twice") {
            // Two files whose base names differ only in case.
            WriteTree(source, {{"one/same.txt", "1"}, {"two/SAME.txt", "2"}});
        } else if (situation == "missing base folder") {
            zip.SetBaseDir(source + QStringLiteral("/absent"));
        } else if (situation == "name not UTF-8") {
            QVERIFY(QDir().mkpath(source + QStringLiteral("/sub")));
            // The byte 0xE9 standing alone is not valid UTF-8.
            undecodable = QFile::encodeName(source) + "/sub/latin1-\xe9.txt";
            const int fd = ::open(undecodable.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0)
                QSKIP("the file system takes only UTF-8 names");
            ::close(fd);
        } else if (situation.endsWith(u".txt")) {
            WriteFile(source + u'/' + situation, "odd name");
        } else {
            // The one row left, no password, clears the password.
            zip.SetPassword({});
        }
        // Any of the three calls may be the one that refuses; its message must contain the row's
        // text.
        try {
            zip.OpenArchive(TOpenMode::fmCreate);
            zip.AddFiles(QStringLiteral("*.*"));
            zip.CloseArchive();
            QFAIL("the write was not refused");
        } catch (const ArchiveError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
        }
        // Rights and the limit come back before the checks, so the checks run with the test's own
        // rights.
        root.Restore();
        QVERIFY(setrlimit(RLIMIT_FSIZE, &saved) == 0);
        QVERIFY(!zip.Active());
        // Neither the archive nor a temporary file may be left in target.
        QCOMPARE(Listing(target), QStringList());
        // target gets its owner rights back so the temporary folder can be removed.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Without CreateDirs an entry goes only into a folder that is there.
    void createDirsOff_data()
    {
        QTest::addColumn<bool>("folderThere");
        QTest::newRow("folder there") << true;
        QTest::newRow("folder missing") << false;
    }
    void createDirsOff()
    {
        QFETCH(bool, folderThere);
        const QString archive = FDir.filePath(QStringLiteral("nodirs-%1.zip").arg(++FRuns));
        // A one-entry archive built by ziptest::Build whose entry needs the folder sub.
        WriteFile(archive, ziptest::Build({{"sub/f.txt", "f"}}));
        const QString dest = FDir.filePath(QStringLiteral("nodirs-%1").arg(FRuns));
        QVERIFY(QDir().mkpath(dest + (folderThere ? QStringLiteral("/sub") : QString())));
        ZipArchive zip;
        zip.SetFileName(archive);
        zip.SetBaseDir(dest);
        zip.Options().CreateDirs = false;
        zip.OpenArchive();
        if (folderThere) {
            zip.ExtractFiles();
            QCOMPARE(ReadTree(dest), (Tree{{"sub/f.txt", "f"}}));
        } else {
            // While sub is missing the entry is refused and dest stays empty: no folder is made.
            QVERIFY_THROWS_EXCEPTION(ArchiveError, zip.ExtractFiles());
            QCOMPARE(Listing(dest), QStringList());
        }
    }

    // Archives cut short fail at OpenArchive and leave the archive closed.
    void truncatedArchiveRefused_data()
    {
        QTest::addColumn<int>("keep"); // bytes kept from the start
        QTest::newRow("nothing") << 0;
        QTest::newRow("cut in data") << 100;
        // -30 drops the 22-byte end-of-directory record and 8 more bytes of the central directory.
        QTest::newRow("cut in directory") << -30;
    }
    void truncatedArchiveRefused()
    {
        QFETCH(int, keep);
        const QString archive = OneFileArchive(QStringLiteral("cut%1").arg(keep), "x");
        QVERIFY(!archive.isEmpty());
        const QByteArray bytes = ReadFile(archive);
        // A keep of 0 or more keeps that many bytes from the start; a negative keep cuts that many
        // from the end.
        WriteFile(archive, bytes.left(keep >= 0 ? keep : bytes.size() + keep));
        ZipArchive zip;
        zip.SetFileName(archive);
        QVERIFY_THROWS_EXCEPTION(ArchiveError, zip.OpenArchive());
        QVERIFY(!zip.Active());
    }

    // Opening a missing archive for reading fails without creating the file.
    void missingArchiveRefused()
    {
        ZipArchive zip;
        zip.SetFileName(FDir.filePath(QStringLiteral("absent.fxc")));
        QVERIFY_THROWS_EXCEPTION(ArchiveError, zip.OpenArchive());
        QVERIFY(!QFile::exists(zip.FileName()));
    }

    // An existing file is not overwritten: f.txt keeps "old" though the archive holds new
    // contents.
    void existingTargetKept()
    {
        const QString archive = OneFileArchive(QStringLiteral("keep"), "new contents");
        QVERIFY(!archive.isEmpty());
        const QString dest = FDir.filePath(QStringLiteral("keep-dest"));
        QDir().mkpath(dest);
        WriteFile(dest + QStringLiteral("/f.txt"), "old");
        ZipArchive zip;
        zip.SetFileName(archive);
        zip.SetPassword(kPassword);
        zip.SetBaseDir(dest);
        zip.OpenArchive();
        zip.ExtractFiles();
        QCOMPARE(ReadTree(dest), (Tree{{QStringLiteral("f.txt"), "old"}}));
    }

    // Existing files and folders are found whatever the ASCII case of their names: the entry goes
    // into the folder that is there, and a file that is there keeps its copy.
    void existingTargetsIgnoreCase_data()
    {
        QTest::addColumn<Tree>("existing");
        QTest::addColumn<QList<RawEntry>>("entries");
        QTest::addColumn<Tree>("result");
        QTest::newRow("program file in another case")
            << Tree{{"cvlclient.exe", "old"}} << QList<RawEntry>{{"CVLCLIENT.EXE", "new"}}
            << Tree{{"cvlclient.exe", "old"}};
        QTest::newRow("folder in another case")
            << Tree{{"HELP/README.TXT", "old"}}
            << QList<RawEntry>{{"help/readme.txt", "new"}, {"Help/Index.html", "index"}}
            << Tree{{"HELP/README.TXT", "old"}, {"HELP/Index.html", "index"}};
        // help/Img/ is a folder entry that matches the Help/IMG made by the entries before it, so
        // no extra folder appears and IMG keeps the case of the entry that made it.
        QTest::newRow("folder made by an earlier entry")
            << Tree{}
            << QList<RawEntry>{{"Help/a.txt", "a"}, {"HELP/IMG/b.txt", "b"}, {"help/Img/", ""}}
            << Tree{{"Help/a.txt", "a"}, {"Help/IMG/b.txt", "b"}};
        // The first entry makes Notes.txt; the second finds it as an existing file and is skipped.
        QTest::newRow("two entries differing in case")
            << Tree{} << QList<RawEntry>{{"Notes.txt", "first"}, {"NOTES.TXT", "second"}}
            << Tree{{"Notes.txt", "first"}};
    }
    void existingTargetsIgnoreCase()
    {
        QFETCH(Tree, existing);
        QFETCH(QList<RawEntry>, entries);
        QFETCH(Tree, result);
        const QString archive = FDir.filePath(QStringLiteral("case-%1.zip").arg(++FRuns));
        WriteFile(archive, ziptest::Build(entries));
        const QString dest = FDir.filePath(QStringLiteral("case-%1").arg(FRuns));
        WriteTree(dest, existing);
        ZipArchive zip;
        zip.SetFileName(archive);
        zip.SetBaseDir(dest);
        zip.OpenArchive();
        zip.ExtractFiles();
        QCOMPARE(ReadTree(dest), result);
    }

    // Built byte by byte: unsafe names, a link, a short declared size, a wrong CRC, no entries.
    void handBuilt_data()
    {
        QTest::addColumn<QList<RawEntry>>("entries");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<Tree>("result"); // what is written when extraction succeeds
        const RawEntry ok{"ok.txt", "fine"};
        // An archive with no entries opens and extracts nothing; ReadTree of the folder never made
        // gives an empty Tree.
        QTest::newRow("empty archive") << QList<RawEntry>{} << true << Tree{};
        QTest::newRow("plain stored") << QList<RawEntry>{ok} << true << Tree{{"ok.txt", "fine"}};
        // Unsafe names and links are refused at OpenArchive, before anything is written, even
        // after a good entry.
        QTest::newRow("dot dot") << QList<RawEntry>{ok, {"a/../../evil.txt", "x"}} << false
                                 << Tree{};
        QTest::newRow("leading dot dot")
            << QList<RawEntry>{{"../evil.txt", "x"}} << false << Tree{};
        QTest::newRow("backslash dot dot")
            << QList<RawEntry>{{"a\\..\\..\\evil.txt", "x"}} << false << Tree{};
        QTest::newRow("absolute") << QList<RawEntry>{{"/tmp/evil.txt", "x"}} << false << Tree{};
        QTest::newRow("drive") << QList<RawEntry>{{"C:/evil.txt", "x"}} << false << Tree{};
        // 0120777 is a symbolic link's file type with all permission bits.
        RawEntry link{"link", "/etc/passwd"};
        link.unixMode = 0120777;
        QTest::newRow("symbolic link") << QList<RawEntry>{ok, link} << false << Tree{};
        RawEntry longer{"long.txt", "more than declared"};
        // A declared size below the real data: the entry opens, but extraction throws and writes
        // nothing.
        longer.declaredSize = 4;
        QTest::newRow("larger than declared") << QList<RawEntry>{longer} << true << Tree{};
        RawEntry shorter{"short.txt", "less"};
        shorter.declaredSize = 40;
        QTest::newRow("smaller than declared") << QList<RawEntry>{ok, shorter} << true << Tree{};
        RawEntry badCrc{"crc.txt", "data"};
        badCrc.declaredCrc = 0x12345678;
        // All or nothing: the entry before the damaged one does not stay either.
        QTest::newRow("wrong crc") << QList<RawEntry>{ok, badCrc} << true << Tree{};
    }
    void handBuilt()
    {
        QFETCH(QList<RawEntry>, entries);
        QFETCH(bool, opens);
        QFETCH(Tree, result);
        const QString archive = FDir.filePath(QStringLiteral("hand-%1.zip").arg(++FRuns));
        WriteFile(archive, ziptest::Build(entries));
        const QString dest = FDir.filePath(QStringLiteral("hand-%1").arg(FRuns));
        ZipArchive zip;
        zip.SetFileName(archive);
        zip.SetBaseDir(dest);
        if (!opens) {
            QVERIFY_THROWS_EXCEPTION(ArchiveError, zip.OpenArchive());
            // When the open is refused dest is never created.
            QVERIFY(!QFile::exists(dest));
            return;
        }
        zip.OpenArchive();
        QCOMPARE(zip.Entries().size(), entries.size());
        // Rows that set a declared CRC or size to a value of 0 or more expect ExtractFiles to
        // throw; all others expect it to succeed.
        bool entriesWhole = true;
        for (const RawEntry& e : entries)
            entriesWhole = entriesWhole && e.declaredCrc < 0 && e.declaredSize < 0;
        if (entriesWhole)
            zip.ExtractFiles();
        else
            QVERIFY_THROWS_EXCEPTION(ArchiveError, zip.ExtractFiles());
        // Either way dest holds exactly the row's result.
        QCOMPARE(ReadTree(dest), result);
    }

    // Output past an entry's declared size stops the entry at once: streams of 40 MB of zeros
    // each, declared as 100 bytes, would be tens of GiB to decode.
    void bombStoppedEarly()
    {
        // 40,000,000 zero bytes compress into one short stream; 1500 copies in a row are declared
        // as 100 bytes but would decode to 60,000,000,000 bytes.
        const QByteArray stream = Bzip2Zeros(40 * 1000 * 1000);
        QVERIFY(!stream.isEmpty());
        RawEntry bomb{"bomb.bin", stream.repeated(1500)};
        // Method 12 is BZIP2.
        bomb.method = 12;
        bomb.declaredSize = 100;
        const QString archive = FDir.filePath(QStringLiteral("bomb.zip"));
        // first.txt comes before the bomb and must go again too.
        WriteFile(archive, ziptest::Build({{"first.txt", "first"}, bomb}));
        const QString dest = FDir.filePath(QStringLiteral("bomb"));
        try {
            Extract(archive);
            QFAIL("the bomb was unpacked");
        } catch (const ArchiveError& e) {
            QVERIFY2(QByteArray(e.what()).contains("bomb.bin is larger than its declared size"),
                     e.what());
        }
        QCOMPARE(Listing(FDir.filePath(QStringLiteral("out-%1").arg(FRuns))), QStringList());
    }

    // A link already in the destination is never followed: nothing lands where it points; a
    // link where a folder is needed fails the archive, a link in a file's place counts as an
    // existing file.
    void existingLinkNotFollowed_data()
    {
        QTest::addColumn<QString>("link");  // made in the destination, pointing outside
        QTest::addColumn<bool>("toFolder"); // else to a missing file
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("refused");
        QTest::newRow("folder link") << "help" << true << QByteArray("help/x.txt") << true;
        QTest::newRow("folder link in another case")
            << "HELP" << true << QByteArray("help/x.txt") << true;
        QTest::newRow("folder link further down")
            << "sub/deep" << true << QByteArray("sub/deep/x.txt") << true;
        QTest::newRow("file link") << "x.txt" << false << QByteArray("X.TXT") << false;
    }
    void existingLinkNotFollowed()
    {
        QFETCH(QString, link);
        QFETCH(bool, toFolder);
        QFETCH(QByteArray, entry);
        QFETCH(bool, refused);
        const QString dest = FDir.filePath(QStringLiteral("linked-%1").arg(++FRuns));
        const QString outside = FDir.filePath(QStringLiteral("outside-%1").arg(FRuns));
        // Makes the link's parent, such as dest/sub for sub/deep, then a link to the outside
        // folder or to the missing outside/x.txt.
        QVERIFY(QDir().mkpath(QFileInfo(dest + u'/' + link).path()));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QFile::link(outside + (toFolder ? QString() : QStringLiteral("/x.txt")),
                            dest + u'/' + link));
        // What a refused extraction must leave is the tree from before.
        const Tree before = ReadTree(dest);
        const QString archive = FDir.filePath(QStringLiteral("linked-%1.zip").arg(FRuns));
        // a.txt comes first, so a refused archive must take it away again.
        WriteFile(archive, ziptest::Build({{"a.txt", "a"}, {entry, "x"}}));
        ZipArchive zip;
        zip.SetFileName(archive);
        zip.SetBaseDir(dest);
        zip.OpenArchive();
        if (refused) {
            try {
                zip.ExtractFiles();
                QFAIL("extracted through a link");
            } catch (const ArchiveError& e) {
                QVERIFY2(QByteArray(e.what()).contains("is a symbolic link"), e.what());
            }
            QCOMPARE(ReadTree(dest), before);
        } else {
            zip.ExtractFiles();
            // The link named x.txt counts as the existing X.TXT, so it is kept and a.txt still
            // arrives.
            QCOMPARE(ReadFile(dest + QStringLiteral("/a.txt")), QByteArray("a"));
        }
        // In every row the link stays a link and nothing landed in outside.
        QVERIFY(QFileInfo(dest + u'/' + link).isSymLink());
        QCOMPARE(Listing(outside), QStringList());
    }

    // Write failures carry the system's reason, and leave nothing behind.
    void writeFailureSaysWhy_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("reason");
        QTest::newRow("disk full") << "disk full" << SystemText(ENOSPC);
        QTest::newRow("file-size limit") << "file-size limit" << SystemText(EFBIG);
    }
    void writeFailureSaysWhy()
    {
        QFETCH(QString, situation);
        QFETCH(QString, reason);
        const QString archive = FDir.filePath(QStringLiteral("full-%1.zip").arg(++FRuns));
        // 1 MiB of noise after one small file: too much for a 256 KiB file system or a 64 KiB
        // file-size limit.
        WriteFile(archive, ziptest::Build({{"small.txt", "s"}, {"noise.bin", Noise(1 << 20)}}));
        const QString dest = FDir.filePath(QStringLiteral("full-%1").arg(FRuns));
        QVERIFY(QDir().mkpath(dest));
        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
        // The guard restores the limit and detaches the mount only after the last check, so
        // Listing below sees the small file system's contents; umount2 just fails when nothing was
        // mounted.
        const auto restore = qScopeGuard([&] {
            setrlimit(RLIMIT_FSIZE, &saved);
            ::umount2(QFile::encodeName(dest).constData(), MNT_DETACH);
        });
        if (situation == "disk full") {
            // Mounting needs rights this process may lack; then the row is skipped.
            if (::mount("tmpfs", QFile::encodeName(dest).constData(), "tmpfs", 0, "size=256k") != 0)
                QSKIP("cannot mount a small file system here");
        } else {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limited = saved;
            limited.rlim_cur = 64 * 1024;
            QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
        }
        ZipArchive zip;
        zip.SetFileName(archive);
        zip.SetBaseDir(dest);
        zip.OpenArchive();
        try {
            zip.ExtractFiles();
            QFAIL("extracted onto a full disk");
        } catch (const ArchiveError& e) {
            const QString text = QString::fromUtf8(e.what());
            // The message names noise.bin, followed by a quote, a colon, a space and the system's
            // reason.
            QVERIFY2(text.contains(QStringLiteral("noise.bin\": ") + reason), e.what());
        }
        // small.txt must not stay either.
        QCOMPARE(Listing(dest), QStringList());
    }

    // A program file keeps the right to be run only when a Unix-made archive says so, or when
    // it matches the executable masks (a Windows-made archive marks nothing); everything else
    // is 0644, whatever the umask.
    void fileModes_data()
    {
        QTest::addColumn<quint16>("madeBy");
        QTest::addColumn<Modes>("modes");
        // The upper byte of madeBy is the host, 3 for Unix and 0 for DOS-style archives as Windows
        // tools write them; the lower byte is the version.
        QTest::newRow("made on Unix") << quint16(0x031e)
                                      << Modes{{"CVLCLIENT.EXE", 0755},
                                               {"tool.sh", 0755},
                                               {"readme.txt", 0644},
                                               {"Other.exe", 0644}};
        QTest::newRow("made on Windows") << quint16(0x0014)
                                         << Modes{{"CVLCLIENT.EXE", 0755},
                                                  {"tool.sh", 0644},
                                                  {"readme.txt", 0644},
                                                  {"Other.exe", 0644}};
    }
    void fileModes()
    {
        QFETCH(quint16, madeBy);
        QFETCH(Modes, modes);
        QList<RawEntry> entries;
        for (const QString& name : modes.keys()) {
            RawEntry e{name.toUtf8(), "x"};
            e.madeBy = madeBy;
            // Only .sh entries carry executable bits in their Unix mode; 0100 marks a regular
            // file.
            e.unixMode = name.endsWith(u".sh") ? 0100755 : 0100644;
            entries.append(e);
        }
        const QString archive = FDir.filePath(QStringLiteral("modes-%1.zip").arg(++FRuns));
        WriteFile(archive, ziptest::Build(entries));
        const QString dest = FDir.filePath(QStringLiteral("modes-%1").arg(FRuns));
        // ::umask returns the old mask, which the guard puts back; a 0077 umask would give 0600
        // and 0700 if honoured, so the expected 0644 and 0755 show the modes are set outright.
        const mode_t umask = ::umask(0077);
        const auto restore = qScopeGuard([umask] { ::umask(umask); });
        ZipArchive zip;
        zip.SetFileName(archive);
        zip.SetBaseDir(dest);
        // The mask matches CVLCLIENT.EXE whatever the case; Other.exe shares only the extension
        // and stays 0644.
        zip.ExecutableMasks() << QStringLiteral("cvlclient.exe");
        zip.OpenArchive();
        zip.ExtractFiles();
        for (auto it = modes.begin(); it != modes.end(); ++it) {
            struct stat st = {};
            QVERIFY(::stat(QFile::encodeName(dest + u'/' + it.key()).constData(), &st) == 0);
            // Only the permission bits, 07777, are compared.
            QCOMPARE(int(st.st_mode & 07777), it.value());
        }
    }

    // A process killed while unpacking, at any point, leaves a folder that the next start's
    // settle brings back to what it was; a settle while an unpack runs leaves it alone.
    void killedUnpackSettled_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("while writing") << "while writing";
        QTest::newRow("while moving into place") << "while moving into place";
        QTest::newRow("settle while running") << "settle while running";
    }
    void killedUnpackSettled()
    {
        QFETCH(QString, when);
        // keep.txt exists already, so the unpack must keep the old copy; 6000 more files in the
        // seven folders d0 to d6 keep the unpack busy long enough to be caught midway.
        QList<RawEntry> entries{{"keep.txt", "new"}};
        for (int i = 0; i < 6000; ++i)
            entries.append({QStringLiteral("d%1/f%2.txt").arg(i % 7).arg(i).toUtf8(), "n"});
        const QString archive = FDir.filePath(QStringLiteral("killed-%1.zip").arg(++FRuns));
        WriteFile(archive, ziptest::Build(entries));
        const QString dest = FDir.filePath(QStringLiteral("killed-%1").arg(FRuns));
        // d1 exists before the unpack, holding old.txt, which must survive the settle.
        WriteTree(dest, {{"keep.txt", "old"}, {"d1/old.txt", "old"}});
        const Tree before = ReadTree(dest);

        // Started directly, as this process's own user with its own environment.
        QProcess helper;
        helper.start(QCoreApplication::applicationDirPath() + QStringLiteral("/unpack_helper"),
                     {archive, dest});
        QVERIFY(helper.waitForStarted());
        // d1/f1.txt, since 1 % 7 = 1, is the first file the archive puts in d1; its appearance in
        // dest shows that the moves into place have begun.
        const QByteArray first = QFile::encodeName(dest + QStringLiteral("/d1/f1.txt"));
        // True while a hidden staging folder .cvl-unpack-* exists in dest.
        const auto staged = [&] {
            return !QDir(dest).entryList({".cvl-unpack-*"}, QDir::Dirs | QDir::Hidden).isEmpty();
        };
        QElapsedTimer timer;
        timer.start();
        struct stat st = {};
        // Spins for up to 20 s, or until the helper ends, waiting for the row's moment: the first
        // file in place, or else a staging folder.
        while (
            timer.elapsed() < 20000 && helper.state() == QProcess::Running &&
            (when == "while moving into place" ? ::stat(first.constData(), &st) != 0 : !staged()))
            ;
        if (when == "settle while running") {
            SettleInterruptedUnpack(dest);
            QVERIFY(helper.waitForFinished(20000));
            QCOMPARE(helper.exitCode(), 0);
            // The settle left the running unpack alone: the tree gains every entry but keep.txt, 2
            // + 6001 - 1 = 6002 files.
            QCOMPARE(ReadTree(dest).size(), before.size() + entries.size() - 1);
            return;
        }
        ::kill(pid_t(helper.processId()), SIGKILL);
        QVERIFY(helper.waitForFinished(20000));
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        // The killed unpack leaves its staging folder; d1/f1.txt is in place only when the kill
        // came during the moves.
        QVERIFY(staged());
        QCOMPARE(QFile::exists(QFile::decodeName(first)), when == "while moving into place");
        SettleInterruptedUnpack(dest);
        QCOMPARE(ReadTree(dest), before);
        // After the settle only the two original names remain, the staging folder gone as well.
        QCOMPARE(Listing(dest), (QStringList{"d1", "keep.txt"}));
    }

    // Members of one group share the program folder: the folders one member's unpack makes take
    // the folder's group and its group's right to write (and set-group-id bit), and another
    // member's archive adds files there. When a later archive cannot move a file into place (a
    // folder that its owner keeps to himself), every file and folder of that archive goes again.
    void groupMembersShareFolder_data()
    {
        QTest::addColumn<int>("programMode");
        QTest::addColumn<bool>("kept");
        QTest::newRow("set-group-id folder") << 02775 << false;
        QTest::newRow("group-writable folder") << 0775 << false;
        QTest::newRow("folder kept to its owner") << 02775 << true;
    }
    void groupMembersShareFolder()
    {
        QFETCH(int, programMode);
        QFETCH(bool, kept);
        if (::geteuid() != 0)
            QSKIP("acting as two members of one group needs root");
        QString error;
        QVERIFY2(FMembers.Make(&error), qPrintable(error));
        QTemporaryDir place;
        const QString program = SharedProgramFolder(place, programMode);
        QVERIFY(!program.isEmpty());
        const QByteArray programName = QFile::encodeName(program);
        const QString first = place.filePath(QStringLiteral("first.zip"));
        // The first archive, unpacked by member 0, makes plugins and plugins/sub.
        WriteFile(first, ziptest::Build({{"plugins/a.dll", "a"}, {"plugins/sub/b.dll", "b"}}));
        const QString second = place.filePath(QStringLiteral("second.zip"));
        // The second adds a top-level file, a new folder, and a file into each folder of the
        // first.
        WriteFile(second, ziptest::Build({{"b-top.txt", "t"},
                                          {"newdir/e.txt", "e"},
                                          {"plugins/c.dll", "c"},
                                          {"plugins/sub/d.dll", "d"}}));

        QByteArray errors;
        // The third argument, 0, runs the helper as member 0.
        QVERIFY2(UnpackAside({first, program}, &errors, 0) == 0, errors.constData());
        // The folders the first unpack made belong to member 0, carry the test group though the
        // helper's primary group is another, and have the program folder's exact mode despite the
        // helper's 077 umask.
        for (const char* folder : {"plugins", "plugins/sub"}) {
            struct stat st = {};
            QVERIFY(::stat(programName + '/' + folder, &st) == 0);
            QCOMPARE(st.st_uid, FMembers.Uid(0));
            QCOMPARE(st.st_gid, FMembers.Gid());
            QCOMPARE(int(st.st_mode & 07777), programMode);
        }
        // Root narrows plugins to 0755, so only member 0 may write into it and member 1's move of
        // plugins/c.dll fails.
        if (kept)
            QVERIFY(::chmod(QFile::encodeName(program + QStringLiteral("/plugins")).constData(),
                            0755) == 0);
        const Tree before = ReadTree(program);
        const int code = UnpackAside({second, program}, &errors, 1);
        if (kept) {
            // A clean failure, not a crash on the way back.
            QCOMPARE(code, 1);
            // The message names plugins/c.dll; b-top.txt and newdir must be gone again as well.
            QVERIFY2(errors.startsWith("Cannot write \"") && errors.contains("plugins/c.dll\": "),
                     errors.constData());
            QCOMPARE(ReadTree(program), before);
            QCOMPARE(Listing(program), (QStringList{"keep.txt", "plugins"}));
        } else {
            QVERIFY2(code == 0, errors.constData());
            // keep.txt keeps "old", and the files of both archives sit side by side.
            QCOMPARE(ReadTree(program), (Tree{{"keep.txt", "old"},
                                              {"b-top.txt", "t"},
                                              {"newdir/e.txt", "e"},
                                              {"plugins/a.dll", "a"},
                                              {"plugins/c.dll", "c"},
                                              {"plugins/sub/b.dll", "b"},
                                              {"plugins/sub/d.dll", "d"}}));
            QCOMPARE(Listing(program), (QStringList{"b-top.txt", "keep.txt", "newdir", "plugins"}));
        }
    }

    // One member's unpack is killed while it moves files into place; another member's start
    // settles it: every file and folder it moved in goes again, its staging folder too.
    void killedUnpackSettledByAnotherMember()
    {
        if (::geteuid() != 0)
            QSKIP("acting as two members of one group needs root");
        QString error;
        QVERIFY2(FMembers.Make(&error), qPrintable(error));
        QTemporaryDir place;
        const QString program = SharedProgramFolder(place, 02775);
        QVERIFY(!program.isEmpty());
        const QByteArray programName = QFile::encodeName(program);
        QList<RawEntry> entries{{"keep.txt", "new"}};
        for (int i = 0; i < 6000; ++i)
            entries.append({QStringLiteral("d%1/f%2.txt").arg(i % 7).arg(i).toUtf8(), "n"});
        const QString archive = place.filePath(QStringLiteral("many.zip"));
        WriteFile(archive, ziptest::Build(entries));
        const Tree before = ReadTree(program);

        QProcess helper;
        StartHelper(helper, {archive, program}, 0);
        QVERIFY(helper.waitForStarted());
        const QByteArray first = programName + "/d1/f1.txt";
        QElapsedTimer timer;
        timer.start();
        struct stat st = {};
        while (timer.elapsed() < 20000 && helper.state() == QProcess::Running &&
               ::stat(first.constData(), &st) != 0)
            ;
        ::kill(pid_t(helper.processId()), SIGKILL);
        QVERIFY(helper.waitForFinished(20000));
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        // st is filled only by a stat that found the file, so the file being member 0's also shows
        // that the wait ended on it and not on the timeout.
        QCOMPARE(st.st_uid, FMembers.Uid(0));

        QByteArray errors;
        // Member 1 settles through the helper's --settle: the files member 0 moved in, and the
        // folders d0 to d6, go again.
        QVERIFY2(UnpackAside({QStringLiteral("--settle"), program}, &errors, 1) == 0,
                 errors.constData());
        QCOMPARE(ReadTree(program), before);
        QCOMPARE(Listing(program), QStringList{"keep.txt"});
    }

    // Where the file system has no RENAME_NOREPLACE, each file moves in by a second name and the
    // removal of the first; an existing target is still never replaced.
    void movesWithoutNoReplace()
    {
        const QString archive = FDir.filePath(QStringLiteral("einval-%1.zip").arg(++FRuns));
        WriteFile(archive,
                  ziptest::Build({{"keep.txt", "new"}, {"top.txt", "t"}, {"sub/new.txt", "n"}}));
        const QString dest = FDir.filePath(QStringLiteral("einval-%1").arg(FRuns));
        WriteTree(dest, {{"keep.txt", "old"}});
        const QString log = dest + QStringLiteral(".log");
        QByteArray errors;
        // The shim makes RENAME_NOREPLACE fail with EINVAL, as such a file system would, and logs
        // calls into `log`.
        QVERIFY2(UnpackAside({archive, dest}, &errors, -1,
                             {QStringLiteral("CVL_SYNCSHIM_RENAME_NOREPLACE_EINVAL=1"),
                              QStringLiteral("CVL_SYNCSHIM_LOG=") + log}) == 0,
                 errors.constData());
        // keep.txt stays "old" on the fallback path as well.
        QCOMPARE(ReadTree(dest),
                 (Tree{{"keep.txt", "old"}, {"top.txt", "t"}, {"sub/new.txt", "n"}}));
        QCOMPARE(Listing(dest), (QStringList{"keep.txt", "sub", "top.txt"}));
        const QByteArray text = ReadFile(log);
        const QByteArray destName = QFile::encodeName(dest);
        // The log names both new files as targets.
        QVERIFY2(text.contains(" " + destName + "/top.txt\n") &&
                     text.contains(" " + destName + "/sub/new.txt\n"),
                 text.constData());
        // Exactly two link calls, one per new file; keep.txt, already there, gets none.
        QCOMPARE(text.count("\nlink "), 2);
    }

    // What an unpack puts in place survives a power cut: each file is on the disk before the move
    // that publishes it, the journal (in its folder, and that folder in the destination) before
    // the first move, and every folder that gained a name before the journal goes.
    void syncedBeforePublished()
    {
        const QString archive = FDir.filePath(QStringLiteral("sync-%1.zip").arg(++FRuns));
        // An existing folder (old), nested new folders and an empty folder entry, so both kinds of
        // destination folder occur.
        WriteFile(archive, ziptest::Build({{"top.txt", "t"},
                                           {"old/in-old.txt", "o"},
                                           {"new/deep/file.txt", "f"},
                                           {"new/f2.txt", "2"},
                                           {"empty/", ""}}));
        const QString dest = FDir.filePath(QStringLiteral("sync-%1").arg(FRuns));
        WriteTree(dest, {{"keep.txt", "k"}, {"old/x.txt", "x"}});
        const QString log = dest + QStringLiteral(".log");
        QByteArray errors;
        QVERIFY2(UnpackAside({archive, dest}, &errors, -1,
                             {QStringLiteral("CVL_SYNCSHIM_LOG=") + log}) == 0,
                 errors.constData());
        const QList<QByteArray> lines = ReadFile(log).split('\n');
        // Log paths are compared against dest's canonical path, with its links resolved.
        const QByteArray base = QFile::encodeName(QFileInfo(dest).canonicalFilePath());
        // The position of the first line `call path` at or after `from`, or -1.
        const auto find = [&](const QByteArray& call, const QByteArray& path, qsizetype from = 0) {
            for (qsizetype i = from; i < lines.size(); ++i)
                if (lines[i] == call + ' ' + path || lines[i].startsWith(call + ' ' + path + ' '))
                    return i;
            return qsizetype(-1);
        };
        // True when `path` is fsync'ed or fdatasync'ed strictly between lines `after` and
        // `before`; an `after` of -1 searches from the top.
        const auto synced = [&](const QByteArray& path, qsizetype after, qsizetype before) {
            for (qsizetype i = after + 1; i < before; ++i)
                if (lines[i] == "fsync " + path || lines[i] == "fdatasync " + path)
                    return true;
            return false;
        };
        QByteArray staging;
        // The staging folder comes from the three-field rename of its journal.new; moves of files
        // carry a fourth field, noreplace, so they do not end this way.
        for (const QByteArray& line : lines)
            if (line.startsWith("rename ") && line.endsWith("/journal.new " + line.split(' ')[2]))
                staging = line.split(' ')[1].chopped(int(qstrlen("/journal.new")));
        QVERIFY2(!staging.isEmpty(), lines.join('\n').constData());
        // `journal` is where the journal takes its name and `gone` where it is removed, which must
        // come later.
        const qsizetype journal = find("rename", staging + "/journal.new");
        const qsizetype gone = find("unlink", staging + "/journal");
        QVERIFY(journal >= 0 && gone > journal);
        // journal.new is on the disk before it is renamed.
        QVERIFY(synced(staging + "/journal.new", -1, journal));
        // firstMove starts at `gone` and drops to the earliest move below.
        qsizetype firstMove = gone;
        // Folders that gain a name: the three new ones, plus each move's destination folder added
        // below.
        QSet<QByteArray> destinations{base + "/new", base + "/new/deep", base + "/empty"};
        int moves = 0;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines[i].split(' ');
            // Only moves into place are renames of four fields ending in noreplace.
            if (f.size() != 4 || f[0] != "rename" || f[3] != "noreplace")
                continue;
            ++moves;
            firstMove = std::min(firstMove, i);
            // Each moved file is synced before its move, and its destination folder between the
            // move and the journal's removal.
            QVERIFY2(synced(f[1], -1, i), lines[i].constData());
            const QByteArray folder = f[2].left(f[2].lastIndexOf('/'));
            destinations.insert(folder);
            QVERIFY2(synced(folder, i, gone), lines[i].constData());
        }
        // Four moves, one per file: top.txt, in-old.txt, file.txt and f2.txt.
        QCOMPARE(moves, 4);
        // Between the journal's rename and the first move both the staging folder and dest are
        // synced.
        QVERIFY(synced(staging, journal, firstMove));
        QVERIFY(synced(base, journal, firstMove));
        for (const QByteArray& folder : std::as_const(destinations))
            QVERIFY2(synced(folder, firstMove, gone), folder.constData());
        // The journal's removal is on the disk before the unpack returns.
        QVERIFY(synced(staging, gone, lines.size()));
    }

    // A file the disk cannot take fails the unpack, with its name and the reason, however many
    // files were written after it, and nothing of the archive stays.
    void syncFailureFailsTheUnpack()
    {
        const QString archive = FDir.filePath(QStringLiteral("syncfail-%1.zip").arg(++FRuns));
        QList<ziptest::RawEntry> entries;
        // 300 entries, f0.txt to f299.txt; the shim fails the sync of f7.txt alone, so 292 files
        // after it are still written.
        for (int i = 0; i < 300; ++i)
            entries.append({"f" + QByteArray::number(i) + ".txt", QByteArray::number(i)});
        WriteFile(archive, ziptest::Build(entries));
        const QString dest = FDir.filePath(QStringLiteral("syncfail-%1").arg(FRuns));
        WriteTree(dest, {{"keep.txt", "k"}});
        QByteArray errors;
        // Any positive exit code counts as the refused unpack.
        QVERIFY(UnpackAside({archive, dest}, &errors, -1,
                            {QStringLiteral("CVL_SYNCSHIM_FAIL_SYNC=/f7.txt")}) > 0);
        // The message names dest/f7.txt and carries EIO's text.
        QVERIFY2(errors.contains("Cannot write \"" + QFile::encodeName(dest) + "/f7.txt\"") &&
                     errors.contains(std::strerror(EIO)),
                 errors.constData());
        QCOMPARE(ReadTree(dest), (Tree{{"keep.txt", "k"}}));
    }

    // A journal is read from a folder that every member may write into: whatever it names, the
    // settle removes nothing outside the folder and nothing but a file an unpack moved in. A
    // journal that is not whole and plain is not followed at all.
    void plantedJournalStaysInside_data()
    {
        QTest::addColumn<QByteArray>("lines"); // after the header
        QTest::addColumn<bool>("insideGoes");
        // Each row is the journal's body: D lines hold a folder number, its parent's number (-1
        // for the destination itself), a third field always 0 here, and a name; F lines hold a
        // folder number, an inode and a name, with %2F for a slash.
        QTest::newRow("file moved in") << QByteArray("D 0 -1 0 \nF 0 %INSIDE inside.txt") << true;
        // Killed between the two steps of a move without RENAME_NOREPLACE.
        QTest::newRow("file with its staged name too")
            << QByteArray("D 0 -1 0 \nF 0 %INSIDE inside.txt%LINKED") << true;
        // The folder .. and then the outside folder's name lead out of dest to victim.txt, named
        // with its real inode.
        QTest::newRow("parent folder")
            << QByteArray("D 0 -1 0 \nD 1 0 0 ..\nD 2 1 0 %OUT\nF 2 %VICTIM victim.txt") << false;
        // %2F puts slashes into a single name.
        QTest::newRow("name with a slash")
            << QByteArray("D 0 -1 0 \nF 0 %VICTIM ..%2F%OUT%2Fvictim.txt") << false;
        QTest::newRow("absolute name") << QByteArray("D 0 -1 0 \nF 0 %VICTIM %ABS") << false;
        QTest::newRow("absolute folder")
            << QByteArray("D 0 -1 0 \nD 1 0 0 %ABSDIR\nF 1 %VICTIM victim.txt") << false;
        QTest::newRow("link on the way")
            << QByteArray("D 0 -1 0 \nD 1 0 0 link\nF 1 %VICTIM victim.txt") << false;
        // The right inode of foreign.txt, a file another user owns.
        QTest::newRow("file of another owner")
            << QByteArray("D 0 -1 0 \nF 0 %FOREIGN foreign.txt") << false;
        // 200,000 more F lines make the journal too long, so none of it is followed, not even the
        // inside.txt line.
        QTest::newRow("too many lines")
            << QByteArray("D 0 -1 0 \nF 0 %INSIDE inside.txt%MANY") << false;
        // One line of an unknown kind refuses the whole journal.
        QTest::newRow("line of another kind")
            << QByteArray("D 0 -1 0 \nF 0 %INSIDE inside.txt\nR 0 victim.txt") << false;
    }
    void plantedJournalStaysInside()
    {
        QFETCH(QByteArray, lines);
        QFETCH(bool, insideGoes);
        const QString dest = FDir.filePath(QStringLiteral("planted-%1").arg(++FRuns));
        const QString outsideName = QStringLiteral("planted-%1-outside").arg(FRuns);
        const QString outside = FDir.filePath(outsideName);
        WriteTree(dest, {{"inside.txt", "i"}, {"foreign.txt", "f"}});
        WriteTree(outside, {{"victim.txt", "v"}});
        QVERIFY(QFile::link(outside, dest + QStringLiteral("/link")));
        // foreign.txt gets another owner when the test runs as root; otherwise the chown fails and
        // is accepted.
        QVERIFY(::chown(QFile::encodeName(dest + QStringLiteral("/foreign.txt")).constData(), 65534,
                        65534) == 0 ||
                ::geteuid() != 0);
        // Inode of `path` as decimal text; 0 when stat fails.
        const auto inode = [](const QString& path) {
            struct stat st = {};
            ::stat(QFile::encodeName(path).constData(), &st);
            return QByteArray::number(quint64(st.st_ino));
        };
        const QString victim = outside + QStringLiteral("/victim.txt");
        // %ABSDIR is replaced before %ABS, its prefix, which would otherwise eat the start of it.
        lines.replace("%INSIDE", inode(dest + QStringLiteral("/inside.txt")))
            .replace("%FOREIGN", inode(dest + QStringLiteral("/foreign.txt")))
            .replace("%VICTIM", inode(victim))
            .replace("%OUT", QFile::encodeName(outsideName))
            .replace("%ABSDIR", QFile::encodeName(outside).toPercentEncoding())
            .replace("%ABS", QFile::encodeName(victim).toPercentEncoding())
            .replace("%MANY", QByteArray("\nF 0 1 nothing.txt").repeated(200000));
        const QString staging = dest + QStringLiteral("/.cvl-unpack-planted");
        // Staging folder with a subfolder 0, where the LINKED row puts its second name.
        QVERIFY(QDir().mkpath(staging + QStringLiteral("/0")));
        // The LINKED row also keeps inside.txt under a second hard link in the staging folder, as
        // when a move without RENAME_NOREPLACE stopped between its two steps.
        if (lines.endsWith("%LINKED")) {
            lines.chop(int(qstrlen("%LINKED")));
            QVERIFY(
                ::link(QFile::encodeName(dest + QStringLiteral("/inside.txt")).constData(),
                       QFile::encodeName(staging + QStringLiteral("/0/inside.txt")).constData()) ==
                0);
        }
        // The journal begins with the header line and ends with a newline.
        WriteFile(staging + QStringLiteral("/journal"), "cvl-unpack 1\n" + lines + '\n');
        const int fd = ::open(QFile::encodeName(dest).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(fd >= 0);
        // This settle works on the folder's descriptor.
        SettleInterruptedUnpack(fd);
        ::close(fd);
        // victim.txt survives with its content, and nothing was added outside.
        QCOMPARE(ReadFile(victim), QByteArray("v"));
        QCOMPARE(Listing(outside), QStringList{"victim.txt"});
        // Whatever the journal held, the settle removes the staging folder; inside.txt goes only
        // in rows that name it properly.
        QStringList left{"foreign.txt", "inside.txt", "link"};
        if (insideGoes)
            left.removeOne(QStringLiteral("inside.txt"));
        QCOMPARE(Listing(dest), left);
    }

    // A settle leaves a staging folder alone while an unpack holds it, and settles it once free.
    void heldStagingSkipped()
    {
        const QString dest = FDir.filePath(QStringLiteral("held-%1").arg(++FRuns));
        WriteTree(dest, {{"moved.txt", "m"}});
        struct stat st = {};
        QVERIFY(::stat(QFile::encodeName(dest + QStringLiteral("/moved.txt")).constData(), &st) ==
                0);
        const QString staging = dest + QStringLiteral("/.cvl-unpack-held");
        // The journal names moved.txt by its real inode, so a settle that runs removes it.
        WriteFile(staging + QStringLiteral("/journal"), "cvl-unpack 1\nD 0 -1 0 \nF 0 " +
                                                            QByteArray::number(quint64(st.st_ino)) +
                                                            " moved.txt\n");
        // An exclusive flock on the staging folder stands for a running unpack.
        const int held = ::open(QFile::encodeName(staging).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);
        const int fd = ::open(QFile::encodeName(dest).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(fd >= 0);
        SettleInterruptedUnpack(fd);
        // While held, the staging folder and moved.txt both stay.
        QCOMPARE(Listing(dest), (QStringList{".cvl-unpack-held", "moved.txt"}));
        ::close(held);
        // Closing `held` released the lock, so this settle goes ahead.
        SettleInterruptedUnpack(fd);
        ::close(fd);
        // Both are gone and dest is empty.
        QCOMPARE(Listing(dest), QStringList());
    }

    // Large BZIP2 entries are decoded block by block on several cores: the same bytes come out,
    // for one stream or several in a row, and damage anywhere is still found.
    void largeBzip2Entry_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("7-Zip, encrypted") << "7z";
        QTest::newRow("several streams in a row") << "streams";
        QTest::newRow("damaged block") << "damaged";
    }
    void largeBzip2Entry()
    {
        QFETCH(QString, kind);
        QByteArray text;
        // qint64 for the product: about half a million numbers make 3 MiB, and 524,288 * 7919
        // already exceeds int; every 13th number ends a line.
        for (int i = 0; text.size() < (3 << 20); ++i)
            text += QByteArray::number(qint64(i) * 7919 % 100003) + (i % 13 ? ' ' : '\n');
        // Random bytes, text, then random again, about 8 MiB, so the entry spans many BZIP2
        // blocks.
        const QByteArray data = Noise(3 << 20) + text + Noise(2 << 20);
        const QString archive = FDir.filePath(QStringLiteral("large-%1.zip").arg(++FRuns));
        if (kind == "7z") {
            const QString folder = FDir.filePath(QStringLiteral("large-src"));
            QDir().mkpath(folder);
            WriteFile(folder + QStringLiteral("/big.bin"), data);
            QVERIFY(SevenZip(folder, archive,
                             {QStringLiteral("-mm=BZip2"), QStringLiteral("-mem=AES256"),
                              QStringLiteral("-p") + QString::fromLatin1(kPassword)},
                             {QStringLiteral("big.bin")}));
        } else {
            // Two BZIP2 streams, one per half, joined into one entry.
            const qsizetype half = data.size() / 2;
            QByteArray packed = Bzip2(data.left(half), 1) + Bzip2(data.mid(half), 3);
            if (kind == "damaged")
                packed[packed.size() / 2] = char(packed[packed.size() / 2] ^ 0x10);
            RawEntry big{"big.bin", packed};
            big.method = 12;
            // Size and CRC are declared true, so only the damage can fail the entry.
            big.declaredSize = data.size();
            big.declaredCrc = ziptest::Crc(data);
            WriteFile(archive, ziptest::Build({{"small.txt", "s"}, big}));
        }
        if (kind == "damaged") {
            try {
                Extract(archive);
                QFAIL("damaged data was unpacked");
            } catch (const ArchiveError& e) {
                QVERIFY2(QByteArray(e.what()).contains("big.bin has corrupt data"), e.what());
            }
            // small.txt goes again along with the damaged entry.
            QCOMPARE(Listing(FDir.filePath(QStringLiteral("out-%1").arg(FRuns))), QStringList());
        } else {
            QCOMPARE(ReadFile(Extract(archive) + QStringLiteral("/big.bin")), data);
        }
    }
};

// A QCoreApplication main; the moc output is included because the Q_OBJECT class lives in this
// .cpp.
QTEST_GUILESS_MAIN(TestZipArchive)
#include "tst_ziparchive.moc"
