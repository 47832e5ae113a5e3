#include "SevenZip.h"
#include "foundation/HostAddresses.h"
#include "platform/archive/ZipArchive.h"
#include "platform/os/Folders.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

using namespace cvl;

namespace {

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// 7-Zip as release engineers run it: BZIP2 entries, stored *.zip and *.tif, AES-256.
bool MakeRelease(const QString& folder, const QString& archive, const QByteArray& password)
{
    const QString pw = QStringLiteral("-p") + QString::fromLatin1(password);
    return Run7z(folder, {"a", "-tzip", "-mm=BZip2", "-mem=AES256", pw, archive, "-x!*.tif",
                          "-x!*.zip", "CVLCLIENT.EXE", "help"}) &&
           Run7z(folder,
                 {"a", "-tzip", "-mm=Copy", "-mem=AES256", pw, archive, "scan.tif", "forms.zip"});
}

// The release archive of every file beneath `folder`, written as CreateClientArchive sets it up.
void WriteRelease(const QString& folder, const QString& archive, int files)
{
    const auto zip = CreateClientArchive(archive);
    zip->OpenArchive(archive::TOpenMode::fmCreate);
    zip->SetBaseDir(folder);
    QCOMPARE(zip->AddFiles(QStringLiteral("*.*")), files);
    zip->CloseArchive();
}

} // namespace

class TestClientArchive : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    QString FSource;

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
        os::SetProgramFolderOverride(program);
        FSource = FDir.filePath(QStringLiteral("source"));
        for (auto it = FFiles.begin(); it != FFiles.end(); ++it)
            QVERIFY(WriteFile(FSource + u'/' + it.key(), it.value()));
        QVERIFY(
            QFile::setPermissions(FSource + QStringLiteral("/CVLCLIENT.EXE"),
                                  QFile::permissions(FSource + QStringLiteral("/CVLCLIENT.EXE")) |
                                      QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    }
    void cleanupTestCase() { os::SetProgramFolderOverride({}); }

    void createdArchiveCarriesPassword()
    {
        const auto zip = CreateClientArchive(QStringLiteral("/x/9/client10.0.2.fxc"));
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
        QCOMPARE(methods.value(QStringLiteral("CVLCLIENT.EXE")), 12);
        QCOMPARE(methods.value(QStringLiteral("scan.tif")), 0);
        QCOMPARE(methods.value(QStringLiteral("forms.zip")), 0);
        const QString dest = FDir.filePath(name + QStringLiteral(".out"));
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
        files.insert(QStringLiteral("help/img/PHOTO.TIF"), QByteArray("MM\0*", 4).repeated(300));
        for (auto it = files.begin(); it != files.end(); ++it)
            QVERIFY(WriteFile(source + u'/' + it.key(), it.value()));
        QVERIFY(QFile::setPermissions(source + QStringLiteral("/CVLCLIENT.EXE"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString archive = FDir.filePath(QStringLiteral("client_10.0.3.fxc"));
        WriteRelease(source, archive, int(files.size()));
        if (QTest::currentTestFailed())
            return;

        QMap<QString, QByteArray> flat;
        for (auto it = files.begin(); it != files.end(); ++it)
            flat.insert(it.key().mid(it.key().lastIndexOf(u'/') + 1), it.value());
        const auto zip = CreateClientArchive(archive);
        zip->OpenArchive();
        QMap<QString, int> methods;
        for (const auto& entry : zip->Entries()) {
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
        QVERIFY(Run7z(FDir.path(), {"t", pw, archive}));
        QVERIFY(Run7z(FDir.path(), {"x", pw, "-o" + by7z, archive}));
        const QString dest = FDir.filePath(QStringLiteral("written.out"));
        ExtractClientArchive(archive, dest);
        for (auto it = flat.begin(); it != flat.end(); ++it) {
            QCOMPARE(ReadFile(by7z + u'/' + it.key()), it.value());
            QCOMPARE(ReadFile(dest + u'/' + it.key()), it.value());
        }
        QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), flat.size());
        QVERIFY(QFileInfo(dest + QStringLiteral("/CVLCLIENT.EXE")).isExecutable());
        QVERIFY(!QFileInfo(dest + QStringLiteral("/index.html")).isExecutable());
    }

    // The password follows the digits of the name: under another name the archive is refused.
    void writtenReleaseNeedsItsPassword()
    {
        const QString archive = FDir.filePath(QStringLiteral("client12.fxc"));
        WriteRelease(FSource, archive, int(FFiles.size()));
        const QString renamed = FDir.filePath(QStringLiteral("client13.fxc"));
        QVERIFY(QFile::copy(archive, renamed));
        const QString dest = FDir.filePath(QStringLiteral("renamed.out"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ExtractClientArchive(renamed, dest));
        QCOMPARE(QDir(dest).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void wrongPasswordThrows()
    {
        const QString archive = FDir.filePath(QStringLiteral("client77.fxc"));
        QVERIFY(MakeRelease(FSource, archive, "AAAABBBBCCCCDDDD78EEEEFFFFGGGGHHHH"));
        const QString dest = FDir.filePath(QStringLiteral("wrong.out"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ExtractClientArchive(archive, dest));
        QVERIFY(!QFile::exists(dest + QStringLiteral("/CVLCLIENT.EXE")));
    }
};

QTEST_GUILESS_MAIN(TestClientArchive)
#include "tst_clientarchive.moc"
