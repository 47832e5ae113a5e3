#include "foundation/IniFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <elf.h>

using cvl::TIniFile;

namespace {

// Every installation setting, by section.
const QList<std::pair<QString, QStringList>> kSettings{
    {"Keys", {"KeyA", "KeyB"}},
    {"Archive", {"PasswordPrefix", "PasswordSuffix"}},
    {"Support", {"OverrideCode"}},
    {"SFTPTest", {"Account", "KnownHosts"}},
    {"Release", {"PublicKeys"}},
    {"Download", {"CaBundle"}},
    {"Hosts",
     {"DirectorAddress", "LegacyDirectorAddress", "RetiredDirectorAddresses", "WebAddress"}},
};

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The install command of the README's installation section, split into words (its comment left
// out), or nothing.
QStringList ReadmeInstallCommand()
{
    const QString readme = QString::fromUtf8(ReadAll(QStringLiteral(CVL_SOURCE_DIR "/README.md")));
    const qsizetype section = readme.indexOf(QLatin1String("\n## Installing for a practice\n"));
    if (section < 0)
        return {};
    const qsizetype next = readme.indexOf(QLatin1String("\n## "), section + 1);
    const QStringList lines = readme.mid(section, next < 0 ? -1 : next - section).split(u'\n');
    for (const QString& line : lines) {
        const QString command = line.section(u'#', 0, 0).trimmed();
        if (command.startsWith(QLatin1String("cmake --install ")))
            return command.split(u' ', Qt::SkipEmptyParts);
    }
    return {};
}

// Reads a record of the file at `offset`.
template <class T> bool ReadAt(QFile& file, quint64 offset, T& record)
{
    return file.seek(qint64(offset)) &&
           file.read(reinterpret_cast<char*>(&record), sizeof record) == qint64(sizeof record);
}

// The names of an ELF file's sections.
QStringList SectionNames(const QString& path)
{
    QFile file(path);
    Elf64_Ehdr header;
    if (!file.open(QIODevice::ReadOnly) || !ReadAt(file, 0, header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return {};
    const auto section = [&](int index, Elf64_Shdr& out) {
        return ReadAt(file, header.e_shoff + quint64(index) * header.e_shentsize, out);
    };
    Elf64_Shdr names;
    if (!section(header.e_shstrndx, names) || !file.seek(qint64(names.sh_offset)))
        return {};
    const QByteArray table = file.read(qint64(names.sh_size));
    QStringList found;
    for (int i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr s;
        if (!section(i, s) || s.sh_name >= quint64(table.size()))
            return {};
        const QByteArray rest = table.mid(qsizetype(s.sh_name));
        found << QString::fromLatin1(rest.left(rest.indexOf('\0')));
    }
    return found;
}

// Symbol tables and debugging information: what stripping removes.
QStringList SymbolSections(const QString& path)
{
    QStringList symbols;
    for (const QString& name : SectionNames(path)) {
        if (name == QLatin1String(".symtab") || name.startsWith(QLatin1String(".debug")))
            symbols << name;
    }
    return symbols;
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir FRoot;
    QString FPrefix;

private slots:
    // The README's own install command, on this build and into a temporary program folder.
    void initTestCase()
    {
        QVERIFY(FRoot.isValid());
        FPrefix = FRoot.filePath("carevale");
        QStringList command = ReadmeInstallCommand();
        QVERIFY2(command.size() >= 3 && command[1] == "--install", qPrintable(command.join(' ')));
        command[0] = QStringLiteral(CVL_CMAKE_COMMAND);
        command[2] = QStringLiteral(CVL_BINARY_DIR);
        const qsizetype prefix = command.indexOf("--prefix");
        if (prefix > 0 && prefix + 1 < command.size())
            command[prefix + 1] = FPrefix;
        else
            command << "--prefix" << FPrefix;
        QProcess install;
        install.start(command[0], command.mid(1));
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
    }

    // The installed launcher carries no symbols, unlike the one the build made.
    void installedProgramIsStripped()
    {
        QVERIFY(!SymbolSections(QStringLiteral(CVL_BINARY_DIR "/bin/carevale-login")).isEmpty());
        const QString installed = FPrefix + "/carevale-login";
        QVERIFY(SectionNames(installed).contains(".text"));
        QCOMPARE(SymbolSections(installed), QStringList());
    }

    // The program folder holds the launcher and the example settings, nothing of the build.
    void programFolderLayout()
    {
        QCOMPARE(QDir(FPrefix).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"carevale-login", "install.ini.example"}));
        QVERIFY(QFileInfo(FPrefix + "/carevale-login").isExecutable());
    }

    // Each setting is named, below a comment, with no value: no secret ships.
    void exampleNamesEverySetting()
    {
        const QString example = FPrefix + "/install.ini.example";
        const QList<QByteArray> lines = ReadAll(example).split('\n');
        TIniFile ini(example);
        int named = 0;
        for (const auto& [section, keys] : kSettings) {
            QCOMPARE(ini.ReadSection(section), keys);
            for (const QString& key : keys) {
                QCOMPARE(ini.ReadString(section, key, "absent"), QString());
                const qsizetype at = lines.indexOf((key + "=").toLatin1());
                QVERIFY2(at > 0 && lines[at - 1].startsWith(';'), qPrintable(key));
                ++named;
            }
        }
        QCOMPARE(ini.ReadSections().size(), kSettings.size());
        QCOMPARE(named, 13);
    }

    // With install.ini filled in and the client program beside it, the installed launcher starts
    // and shows its login form, which records the download settings in usercfg.ini as it shows.
    void installedLauncherShowsItsForm()
    {
        QVERIFY(QFile::copy(QStringLiteral(CVL_BINARY_DIR "/bin/install.ini"),
                            FPrefix + "/install.ini"));
        QFile client(FPrefix + "/CVLCLIENT.EXE");
        QVERIFY(client.open(QIODevice::WriteOnly));
        client.close();
        QProcess launcher;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_DATA_HOME", FRoot.filePath("xdg"));
        env.remove("CVL_BENCH_EXIT_ON_SHOW");
        launcher.setProcessEnvironment(env);
        launcher.setProcessChannelMode(QProcess::ForwardedChannels);
        launcher.start(FPrefix + "/carevale-login");
        QVERIFY(launcher.waitForStarted());
        const QString usercfg = FPrefix + "/usercfg.ini";
        // The port is the last of the three.
        QTRY_COMPARE_WITH_TIMEOUT(
            TIniFile(usercfg).ReadInteger("Carevale", "ClientDownloadPortFTP", 0), 21, 60000);
        QCOMPARE(TIniFile(usercfg).ReadString("Carevale", "ClientDownloadProtocol", ""), "FTP");
        QVERIFY(QFileInfo::exists(FPrefix + "/carevale.ini"));
        // Still waiting for a sign-in.
        QCOMPARE(launcher.state(), QProcess::Running);
        launcher.terminate();
        QVERIFY(launcher.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
