#include "foundation/IniFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir FRoot;
    QString FPrefix;

private slots:
    void initTestCase()
    {
        QVERIFY(FRoot.isValid());
        FPrefix = FRoot.filePath("carevale");
        QProcess install;
        install.start(QStringLiteral(CVL_CMAKE_COMMAND),
                      {"--install", QStringLiteral(CVL_BINARY_DIR), "--prefix", FPrefix});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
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
