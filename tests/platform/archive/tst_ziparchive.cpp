#include "ZipBytes.h"
#include "platform/archive/ArchiveError.h"
#include "platform/archive/ZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using cvl::archive::ArchiveError;
using cvl::archive::ZipArchive;
using ziptest::RawEntry;

namespace {

const QByteArray kPassword = "017025C753ABA52F1234235F50F092225658";

// File contents by relative path; a path ending in '/' is an empty folder.
using Tree = QMap<QString, QByteArray>;

Tree SampleTree()
{
    QByteArray big;
    for (int i = 0; i < 40000; ++i) // several read chunks and key-stream batches
        big += QByteArray::number(i * 7919 % 100003) + ' ';
    return {{QStringLiteral("a.txt"), "alpha\r\n"},
            {QStringLiteral("empty.txt"), QByteArray()},
            {QStringLiteral("docs/readme.txt"), "read me first"},
            {QStringLiteral("docs/deep/data.bin"), big},
            {QStringLiteral("docs/hollow/"), QByteArray()}};
}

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
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(QStringLiteral("7z"), QStringList{QStringLiteral("a"), QStringLiteral("-tzip")} +
                                      switches + QStringList{archive} + paths);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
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
    zip.replace(ae2, ae1);
    const qsizetype central = zip.indexOf("PK\x01\x02");
    qToLittleEndian(crc, zip.data() + central + 16);
    return zip;
}

} // namespace

class TestZipArchive : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    QString FSource;

    // Opens and extracts `archive` into a fresh folder; returns that folder.
    QString Extract(const QString& archive, const QByteArray& password = kPassword)
    {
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
    int FRuns = 0;

    // A one-file 7-Zip AES-256 BZIP2 archive of `data`.
    QString OneFileArchive(const QString& name, const QByteArray& data)
    {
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
        QVERIFY(FDir.isValid());
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty(),
                 "7z (Debian package p7zip-full) is needed");
        FSource = FDir.filePath(QStringLiteral("source"));
        WriteTree(FSource, SampleTree());
    }

    void roundTrip_data()
    {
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
        const QString archive =
            FDir.filePath(QStringLiteral("rt-%1.fxc").arg(QTest::currentDataTag()));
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
        const QString archive = OneFileArchive(QStringLiteral("ae1-%1").arg(rightCrc), data);
        QVERIFY(!archive.isEmpty());
        WriteFile(archive, AsAe1(ReadFile(archive), ziptest::Crc(data) ^ (rightCrc ? 0 : 1)));
        if (rightCrc) {
            QCOMPARE(ReadFile(Extract(archive) + QStringLiteral("/f.txt")), data);
        } else {
            QVERIFY_THROWS_EXCEPTION(ArchiveError, Extract(archive));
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
        if (flipAt != 0) {
            QByteArray bytes = ReadFile(archive);
            const qsizetype dataEnd = bytes.indexOf("PK\x01\x02");
            bytes[dataEnd - flipAt] = char(bytes[dataEnd - flipAt] ^ 0x40);
            WriteFile(archive, bytes);
        }
        try {
            Extract(archive, password);
            QFAIL("extracted despite damage");
        } catch (const ArchiveError& e) {
            QVERIFY2(QByteArray(e.what()).contains("f.txt"), e.what());
        }
        QVERIFY(ReadTree(FDir.filePath(QStringLiteral("out-%1").arg(FRuns))).isEmpty());
    }

    void truncatedArchiveRefused_data()
    {
        QTest::addColumn<int>("keep"); // bytes kept from the start
        QTest::newRow("nothing") << 0;
        QTest::newRow("cut in data") << 100;
        QTest::newRow("cut in directory") << -30;
    }
    void truncatedArchiveRefused()
    {
        QFETCH(int, keep);
        const QString archive = OneFileArchive(QStringLiteral("cut%1").arg(keep), "x");
        QVERIFY(!archive.isEmpty());
        const QByteArray bytes = ReadFile(archive);
        WriteFile(archive, bytes.left(keep >= 0 ? keep : bytes.size() + keep));
        ZipArchive zip;
        zip.SetFileName(archive);
        QVERIFY_THROWS_EXCEPTION(ArchiveError, zip.OpenArchive());
        QVERIFY(!zip.Active());
    }

    void missingArchiveRefused()
    {
        ZipArchive zip;
        zip.SetFileName(FDir.filePath(QStringLiteral("absent.fxc")));
        QVERIFY_THROWS_EXCEPTION(ArchiveError, zip.OpenArchive());
        QVERIFY(!QFile::exists(zip.FileName()));
    }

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
        QTest::newRow("folder made by an earlier entry")
            << Tree{}
            << QList<RawEntry>{{"Help/a.txt", "a"}, {"HELP/IMG/b.txt", "b"}, {"help/Img/", ""}}
            << Tree{{"Help/a.txt", "a"}, {"Help/IMG/b.txt", "b"}};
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
        QTest::newRow("empty archive") << QList<RawEntry>{} << true << Tree{};
        QTest::newRow("plain stored") << QList<RawEntry>{ok} << true << Tree{{"ok.txt", "fine"}};
        QTest::newRow("dot dot") << QList<RawEntry>{ok, {"a/../../evil.txt", "x"}} << false
                                 << Tree{};
        QTest::newRow("leading dot dot")
            << QList<RawEntry>{{"../evil.txt", "x"}} << false << Tree{};
        QTest::newRow("backslash dot dot")
            << QList<RawEntry>{{"a\\..\\..\\evil.txt", "x"}} << false << Tree{};
        QTest::newRow("absolute") << QList<RawEntry>{{"/tmp/evil.txt", "x"}} << false << Tree{};
        QTest::newRow("drive") << QList<RawEntry>{{"C:/evil.txt", "x"}} << false << Tree{};
        RawEntry link{"link", "/etc/passwd"};
        link.unixMode = 0120777;
        QTest::newRow("symbolic link") << QList<RawEntry>{ok, link} << false << Tree{};
        RawEntry longer{"long.txt", "more than declared"};
        longer.declaredSize = 4;
        QTest::newRow("larger than declared") << QList<RawEntry>{longer} << true << Tree{};
        RawEntry badCrc{"crc.txt", "data"};
        badCrc.declaredCrc = 0x12345678;
        QTest::newRow("wrong crc")
            << QList<RawEntry>{ok, badCrc} << true << Tree{{"ok.txt", "fine"}};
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
            QVERIFY(!QFile::exists(dest));
            return;
        }
        zip.OpenArchive();
        QCOMPARE(zip.Entries().size(), entries.size());
        bool entriesWhole = true;
        for (const RawEntry& e : entries)
            entriesWhole = entriesWhole && e.declaredCrc < 0 && e.declaredSize < 0;
        if (entriesWhole)
            zip.ExtractFiles();
        else
            QVERIFY_THROWS_EXCEPTION(ArchiveError, zip.ExtractFiles());
        QCOMPARE(ReadTree(dest), result);
    }
};

QTEST_GUILESS_MAIN(TestZipArchive)
#include "tst_ziparchive.moc"
