/*
 * Tests the client archive functions against archives made by the 7z command-line tool and by the
 * project's own writer. initTestCase points the program-folder override at a temporary folder that
 * holds an install.ini with the password prefix and suffix, and writes a source tree whose program
 * file is executable. Each test builds its own archive under the temporary folder, since the
 * password depends on the digits in the archive's name. The tests then check compression methods,
 * AES fields, unpacked contents and file modes, and that a failed unpack leaves the destination
 * unchanged. Two helpers patch archive bytes in place: one makes an archive look Windows-made, the
 * other damages the last entry.
 */
#include "SevenZip.h"
#include "foundation/HostAddresses.h"
#include "platform/archive/ZipArchive.h"
#include "platform/os/Folders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <stdexcept>
#include <sys/stat.h>

using namespace cvl;

namespace {

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    // Returns empty when the file cannot be opened, so a missing file never equals non-empty
    // expected contents.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& data)
{
    // Creates the parent folders first, so that nested keys such as "help/img/logo.txt" can be
    // written.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// 7-Zip as release engineers run it: BZIP2 entries, stored *.zip and *.tif, AES-256.
bool MakeRelease(const QString& folder, const QString& archive, const QByteArray& password,
                 const QStringList& files = {"CVLCLIENT.EXE", "help"})
{
    const QString pw = QStringLiteral("-p") + QString::fromLatin1(password);
    // The first run compresses the listed files with BZip2, skipping *.tif and *.zip. The second
    // run adds those two files stored into the same archive. The second run happens only when
    // "help" is in the list, so the file list used by programFileExecutable needs just one run.
    return Run7z(folder, QStringList{"a", "-tzip", "-mm=BZip2", "-mem=AES256", pw, archive,
                                     "-x!*.tif", "-x!*.zip"} +
                             files) &&
           (files.contains(QStringLiteral("help"))
                ? Run7z(folder, {"a", "-tzip", "-mm=Copy", "-mem=AES256", pw, archive, "scan.tif",
                                 "forms.zip"})
                : true);
}

// The release archive of every file beneath `folder`, written as CreateClientArchive sets it up.
void WriteRelease(const QString& folder, const QString& archive, int files)
{
    const auto zip = CreateClientArchive(archive);
    zip->OpenArchive(archive::TOpenMode::fmCreate);
    zip->SetBaseDir(folder);
    // When QCOMPARE fails inside this helper, it returns only from the helper, which is why
    // callers check currentTestFailed afterwards.
    QCOMPARE(zip->AddFiles(QStringLiteral("*.*")), files);
    zip->CloseArchive();
}

// The archive as if made on Windows: host byte 0 in "version made by" and no Unix modes.
QByteArray AsMadeOnWindows(QByteArray zip)
{
    // This assumes an archive with no comment, so the end-of-central-directory record is the last
    // 22 bytes. Its offset 16 holds the central directory's start and its offset 10 holds the
    // total entry count.
    const qsizetype end = zip.size() - 22;
    qsizetype at = qFromLittleEndian<quint32>(zip.constData() + end + 16);
    for (int i = qFromLittleEndian<quint16>(zip.constData() + end + 10); i > 0; --i) {
        // Byte 5 of a central header is the high byte of "version made by", which is the host
        // system. Offset 38 holds the external attributes, where the Unix mode would sit in the
        // upper half.
        zip[at + 5] = 0;
        qToLittleEndian<quint32>(0x20, zip.data() + at + 38); // the archive attribute
        // Each central header is 46 fixed bytes plus the lengths of its name (offset 28), extra
        // field (30) and comment (32).
        at += 46 + qFromLittleEndian<quint16>(zip.constData() + at + 28) +
              qFromLittleEndian<quint16>(zip.constData() + at + 30) +
              qFromLittleEndian<quint16>(zip.constData() + at + 32);
    }
    return zip;
}

int Mode(const QString& path)
{
    struct stat st = {};
    // Uses lstat, so a symlink reports its own mode. Returns -1 for a missing path, which makes a
    // vanished file show up in State comparisons.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Contents and mode of every file and folder beneath `root`, hidden ones too.
QMap<QString, QByteArray> State(const QString& root)
{
    QMap<QString, QByteArray> state;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are paths relative to root. Values are the octal mode, ':' and the contents, so a
        // change in either one makes two states unequal.
        state.insert(QDir(root).relativeFilePath(path),
                     QByteArray::number(Mode(path), 8) + ':' + ReadFile(path));
    }
    return state;
}

} // namespace

class TestClientArchive : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    QString FSource;

    // The *.tif and *.zip names are the ones MakeRelease stores uncompressed. The keys under
    // "help/" give 7-Zip folders to add.
    const QMap<QString, QByteArray> FFiles{
        {"CVLCLIENT.EXE", QByteArray("MZ client ").repeated(3000)},
        {"help/index.html", "<html>help</html>"},
        {"help/img/logo.txt", "logo"},
        {"scan.tif", QByteArray("II*\0", 4) + QByteArray("\x01\x02\x03", 3).repeated(500)},
        {"forms.zip", QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0')}};

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        const QString program = FDir.filePath(QStringLiteral("program"));
        QVERIFY(WriteFile(program + QStringLiteral("/install.ini"),
                          "[Archive]\r\nPasswordPrefix=AAAABBBBCCCCDDDD\r\n"
                          "PasswordSuffix=EEEEFFFFGGGGHHHH\r\n"));
        // CreateClientArchive takes its password parts from this folder's install.ini. For
        // "client10.0.2.fxc", the prefix, the digits "1002" and the suffix are joined, as the next
        // test checks.
        os::SetProgramFolderOverride(program);
        FSource = FDir.filePath(QStringLiteral("source"));
        for (auto it = FFiles.begin(); it != FFiles.end(); ++it)
            QVERIFY(WriteFile(FSource + u'/' + it.key(), it.value()));
        // Execute bits are added so that 7-Zip on Unix records the program as executable.
        QVERIFY(
            QFile::setPermissions(FSource + QStringLiteral("/CVLCLIENT.EXE"),
                                  QFile::permissions(FSource + QStringLiteral("/CVLCLIENT.EXE")) |
                                      QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    }
    void cleanupTestCase() { os::SetProgramFolderOverride({}); }

    void createdArchiveCarriesPassword()
    {
        const auto zip = CreateClientArchive(QStringLiteral("/x/9/client10.0.2.fxc"));
        // The archive is not opened, so the path does not need to exist.
        QCOMPARE(zip->FileName(), QStringLiteral("/x/9/client10.0.2.fxc"));
        QCOMPARE(zip->Password(), QByteArray("AAAABBBBCCCCDDDD1002EEEEFFFFGGGGHHHH"));
        QVERIFY(!zip->Active());
    }

    // The password depends on the digits of the name, so each name is made with its own.
    void extractsRelease_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("digits") << QStringLiteral("client_10.0.1.7.fxc");
        QTest::newRow("no digits") << QStringLiteral("client.fxc");
    }
    void extractsRelease()
    {
        QFETCH(QString, name);
        const QString archive = FDir.filePath(name);
        QVERIFY(MakeRelease(FSource, archive, MakeArchivePassword(archive)));
        const auto zip = CreateClientArchive(archive);
        zip->OpenArchive();
        QMap<QString, int> methods; // the release layout, as 7-Zip made it
        for (const auto& entry : zip->Entries())
            methods.insert(entry.name, entry.method);
        // In the ZIP method numbers, 12 is BZIP2 and 0 is stored.
        QCOMPARE(methods.value(QStringLiteral("CVLCLIENT.EXE")), 12);
        QCOMPARE(methods.value(QStringLiteral("scan.tif")), 0);
        QCOMPARE(methods.value(QStringLiteral("forms.zip")), 0);
        const QString dest = FDir.filePath(name + QStringLiteral(".out"));
        // The destination folder does not exist beforehand, so the unpack has to create it.
        ExtractClientArchive(archive, dest);
        for (auto it = FFiles.begin(); it != FFiles.end(); ++it)
            QCOMPARE(ReadFile(dest + u'/' + it.key()), it.value());
        // The program can be run; the other files are data.
        QVERIFY(QFileInfo(dest + QStringLiteral("/CVLCLIENT.EXE")).isExecutable());
        QVERIFY(!QFileInfo(dest + QStringLiteral("/help/index.html")).isExecutable());
    }

    // Written with the release options: no folder paths, "*.zip" and "*.TIF" in any case stored,
    // the rest BZIP2, all AES-256 (AE-2); 7-Zip and ExtractClientArchive both unpack it.
    void writesRelease()
    {
        const QString source = FDir.filePath(QStringLiteral("written"));
        QMap<QString, QByteArray> files = FFiles;
        // An uppercase ".TIF" inside a subfolder checks that the store rule ignores both case and
        // folders.
        files.insert(QStringLiteral("help/img/PHOTO.TIF"), QByteArray("MM\0*", 4).repeated(300));
        for (auto it = files.begin(); it != files.end(); ++it)
            QVERIFY(WriteFile(source + u'/' + it.key(), it.value()));
        // Owner-only bits, so that the executable check below does not depend on group or other
        // bits.
        QVERIFY(QFile::setPermissions(source + QStringLiteral("/CVLCLIENT.EXE"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString archive = FDir.filePath(QStringLiteral("client_10.0.3.fxc"));
        // Six files: the five in FFiles plus PHOTO.TIF.
        WriteRelease(source, archive, int(files.size()));
        // Stops early because a QCOMPARE failure inside WriteRelease returns only from the helper.
        if (QTest::currentTestFailed())
            return;

        QMap<QString, QByteArray> flat;
        for (auto it = files.begin(); it != files.end(); ++it)
            flat.insert(it.key().mid(it.key().lastIndexOf(u'/') + 1), it.value());
        const auto zip = CreateClientArchive(archive);
        zip->OpenArchive();
        QMap<QString, int> methods;
        for (const auto& entry : zip->Entries()) {
            // Strength 3 is the WinZip AES code for 256-bit keys.
            QVERIFY2(entry.aesVersion == 2 && entry.aesStrength == 3, qPrintable(entry.name));
            methods.insert(entry.name, entry.method);
        }
        QCOMPARE(methods, (QMap<QString, int>{{"CVLCLIENT.EXE", 12},
                                              {"index.html", 12},
                                              {"logo.txt", 12},
                                              {"PHOTO.TIF", 0},
                                              {"scan.tif", 0},
                                              {"forms.zip", 0}}));
        zip->CloseArchive();

        const QString pw = QStringLiteral("-p") + QString::fromLatin1(MakeArchivePassword(archive));
        const QString by7z = FDir.filePath(QStringLiteral("written.7z"));
        // 7z "t" first tests every entry against the password. "x" then unpacks the files with
        // folders kept.
        QVERIFY(Run7z(FDir.path(), {"t", pw, archive}));
        QVERIFY(Run7z(FDir.path(), {"x", pw, "-o" + by7z, archive}));
        const QString dest = FDir.filePath(QStringLiteral("written.out"));
        ExtractClientArchive(archive, dest);
        for (auto it = flat.begin(); it != flat.end(); ++it) {
            QCOMPARE(ReadFile(by7z + u'/' + it.key()), it.value());
            QCOMPARE(ReadFile(dest + u'/' + it.key()), it.value());
        }
        // The count must match, so the unpack creates no folders and no extra files.
        QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), flat.size());
        QVERIFY(QFileInfo(dest + QStringLiteral("/CVLCLIENT.EXE")).isExecutable());
        QVERIFY(!QFileInfo(dest + QStringLiteral("/index.html")).isExecutable());
    }

    // The password follows the digits of the name: under another name the archive is refused.
    void writtenReleaseNeedsItsPassword()
    {
        // The digits become "12" and then "13", so the copy under the new name gets a different
        // password.
        const QString archive = FDir.filePath(QStringLiteral("client12.fxc"));
        WriteRelease(FSource, archive, int(FFiles.size()));
        const QString renamed = FDir.filePath(QStringLiteral("client13.fxc"));
        QVERIFY(QFile::copy(archive, renamed));
        const QString dest = FDir.filePath(QStringLiteral("renamed.out"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ExtractClientArchive(renamed, dest));
        // Nothing may be left in the destination, hidden files included.
        QCOMPARE(QDir(dest).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void wrongPasswordThrows()
    {
        const QString archive = FDir.filePath(QStringLiteral("client77.fxc"));
        // The digits in the password, 78, differ from the name's 77, so the password is wrong for
        // this archive.
        QVERIFY(MakeRelease(FSource, archive, "AAAABBBBCCCCDDDD78EEEEFFFFGGGGHHHH"));
        const QString dest = FDir.filePath(QStringLiteral("wrong.out"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ExtractClientArchive(archive, dest));
        QVERIFY(!QFile::exists(dest + QStringLiteral("/CVLCLIENT.EXE")));
    }

    // The client program can be run after the unpack whoever made the archive; other files are
    // 0644 unless a Unix-made archive marks them executable.
    void programFileExecutable_data()
    {
        QTest::addColumn<QString>("madeBy");
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("scriptMode");
        // The Windows-made archive carries no Unix modes, so run.sh gets 0644. The mixed-case
        // "CvlClient.exe" shows the program is recognized in any case and still becomes 0755.
        QTest::newRow("this writer, as if on Windows") << "windows"
                                                       << "CvlClient.exe" << 0644;
        QTest::newRow("7-Zip on Unix") << "7z"
                                       << "CVLCLIENT.EXE" << 0755;
    }
    void programFileExecutable()
    {
        QFETCH(QString, madeBy);
        QFETCH(QString, program);
        QFETCH(int, scriptMode);
        const QString source = FDir.filePath(QStringLiteral("modes-") + madeBy);
        const QMap<QString, int> sourceModes{
            {program, 0755}, {"run.sh", 0755}, {"notes.txt", 0644}};
        for (auto it = sourceModes.begin(); it != sourceModes.end(); ++it) {
            QVERIFY(WriteFile(source + u'/' + it.key(), it.key().toUtf8()));
            QVERIFY(::chmod(QFile::encodeName(source + u'/' + it.key()).constData(),
                            mode_t(it.value())) == 0);
        }
        const QString archive = FDir.filePath(QStringLiteral("modes-%1.fxc").arg(madeBy));
        if (madeBy == "7z") {
            // Passing the keys list leaves out "help", so MakeRelease does only its first 7z run.
            QVERIFY(MakeRelease(source, archive, MakeArchivePassword(archive), sourceModes.keys()));
        } else {
            WriteRelease(source, archive, 3);
            // The writer's archive is rewritten in place with its host bytes and attributes
            // replaced.
            QVERIFY(WriteFile(archive, AsMadeOnWindows(ReadFile(archive))));
        }
        const QString dest = FDir.filePath(QStringLiteral("modes-%1.out").arg(madeBy));
        ExtractClientArchive(archive, dest);
        QCOMPARE(Mode(dest + u'/' + program), 0755);
        QCOMPARE(Mode(dest + QStringLiteral("/run.sh")), scriptMode);
        QCOMPARE(Mode(dest + QStringLiteral("/notes.txt")), 0644);
    }

    // An unpack that fails on the archive's last entry leaves the program folder exactly as it
    // was: earlier files untouched, none added, no staging folder.
    void failedUnpackChangesNothing()
    {
        const QString archive = FDir.filePath(QStringLiteral("client_damaged.fxc"));
        QVERIFY(MakeRelease(FSource, archive, MakeArchivePassword(archive)));
        const auto zip = CreateClientArchive(archive);
        zip->OpenArchive();
        // Captured before damaging the file, for checking the error text below.
        const QString last = zip->Entries().back().name;
        zip->CloseArchive();
        // The last entry's data ends where the central directory starts.
        QByteArray bytes = ReadFile(archive);
        const qsizetype dirStart =
            qFromLittleEndian<quint32>(bytes.constData() + bytes.size() - 22 + 16);
        // Flips one bit a few bytes before the central directory, inside the last entry's stored
        // data, so that only that entry fails its authentication check.
        bytes[dirStart - 15] = char(bytes[dirStart - 15] ^ 0x01);
        QVERIFY(WriteFile(archive, bytes));

        const QString dest = FDir.filePath(QStringLiteral("damaged.out"));
        // Files already in the destination, one with mode 0600 and one to be replaced by the
        // archive, must come through the failure with their contents and modes unchanged.
        QVERIFY(WriteFile(dest + QStringLiteral("/usercfg.ini"), "[Carevale]\r\n"));
        QVERIFY(WriteFile(dest + QStringLiteral("/help/index.html"), "old help"));
        QVERIFY(::chmod(QFile::encodeName(dest + QStringLiteral("/usercfg.ini")).constData(),
                        0600) == 0);
        const auto before = State(dest);
        try {
            ExtractClientArchive(archive, dest);
            // Reached only if the unpack returns without throwing.
            QFAIL("a damaged archive was unpacked");
        } catch (const std::runtime_error& e) {
            // The message must name the entry that failed.
            QVERIFY2(QString::fromUtf8(e.what()).contains(
                         last + QStringLiteral(" fails its authentication check")),
                     e.what());
        }
        // State covers modes, contents and hidden files, so a leftover staging folder or a changed
        // mode fails this comparison.
        QCOMPARE(State(dest), before);
    }
};

// Runs without a GUI. The moc include supplies the Q_OBJECT code for the class defined in this
// file.
QTEST_GUILESS_MAIN(TestClientArchive)
#include "tst_clientarchive.moc"
