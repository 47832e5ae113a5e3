// The sign-in journey as a user takes it, each launcher in a process of its own: the demo's
// accounts and release (the files scripts/demo.sh serves) through an "Upgrade" sign-in, and the
// errors of an accepted sign-in, after each of which the launcher must end.
#include "DirectorPeer.h"
#include "TestSupport.h"
#include "WebPeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDemoPassword = QStringLiteral("Carevale2026");
const QString kDemoCompany = QStringLiteral("Demo Clinic");
// Longest a launcher may take from its start to its end here.
constexpr int kRunMs = 30000;
// A settings file may not grow past this in the run whose settings write must fail.
constexpr rlim_t kFileSizeLimit = 16 * 1024;

bool Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

ino_t Inode(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

struct RunOptions
{
    bool LimitFileSize = false;    // settings files may not grow past kFileSizeLimit
    bool UntilFirstDialog = false; // stop the launcher once it showed a dialog
    uid_t User = 0;                // run as this user (root only; 0: as the test)
    gid_t Group = 0;
};

} // namespace

class TestJourney : public QObject
{
    Q_OBJECT

    QTemporaryDir FWork;
    WebPeer FWeb;
    DirectorPeer FDemoDirector;
    DirectorPeer FDirector;

    QString Work(const QString& name) const { return FWork.filePath(name); }

    // A program folder as the demo makes one: the launcher, the build's install.ini with the
    // demo's release key, certificate authority and director, the stand-in client program, and
    // usercfg.ini pointing at the director and the web server.
    QString MakeProgramFolder(const QString& name, quint16 directorPort)
    {
        const QString app = Work(name) + u'/';
        QDir().mkpath(app);
        const QString bin = QStringLiteral(CVL_JOURNEY_LAUNCHER);
        if (!QFile::copy(bin, app + "carevale-login") ||
            !QFile::copy(QFileInfo(bin).absolutePath() + "/install.ini", app + "install.ini") ||
            !QFile::copy(QStringLiteral(CVL_CLIENT_STANDIN), app + "CVLCLIENT.EXE"))
            return {};
        QFile::setPermissions(app + "carevale-login", QFile::permissions(bin));
        QFile::setPermissions(app + "CVLCLIENT.EXE",
                              QFile::permissions(QStringLiteral(CVL_CLIENT_STANDIN)));
        const QByteArray publicKey = ReadFile(Work("release.pub")).split('\n').value(1);
        QFile install(app + "install.ini");
        if (!install.open(QIODevice::Append))
            return {};
        install.write("[Release]\r\nPublicKeys=" + publicKey +
                      "\r\n[Download]\r\nCaBundle=" + QFile::encodeName(FWeb.CaFile()) +
                      "\r\n[Hosts]\r\nDirectorAddress=127.0.0.1\r\n");
        install.close();
        QFile usercfg(app + "usercfg.ini");
        if (!usercfg.open(QIODevice::WriteOnly))
            return {};
        usercfg.write(QStringLiteral("[CryptINI]\r\nVersion=2\r\n[Carevale]\r\nDirectorIP=127.0.0.1"
                                     "\r\nDirectorPort=%1\r\nClientDownloadAddressWEB=%2/\r\n")
                          .arg(directorPort)
                          .arg(FWeb.HttpsBase())
                          .toLatin1());
        return app;
    }

    // Runs the launcher of `app` signed in as `user` until it ends (or the time is up); returns
    // the dialogs it ran, one text each.
    QStringList SignIn(const QString& app, const QString& user, const RunOptions& options = {})
    {
        QProcess launcher;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_DATA_HOME", app + "xdg");
        env.insert("CVL_CLIENT_REPORT", app + "client.txt");
        env.insert("CVL_JOURNEY_COMPANY", kDemoCompany);
        env.insert("CVL_JOURNEY_USER", user);
        env.insert("CVL_JOURNEY_PASSWORD", kDemoPassword);
        launcher.setProcessEnvironment(env);
        launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launcher.setChildProcessModifier([options] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (options.LimitFileSize) {
                // A write past the limit fails with EFBIG instead of ending the process.
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{kFileSizeLimit, kFileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (options.User != 0 && (::setgroups(0, nullptr) != 0 ||
                                      ::setgid(options.Group) != 0 || ::setuid(options.User) != 0))
                ::_exit(126);
        });
        launcher.start(app + "carevale-login");
        if (!launcher.waitForStarted())
            return {QStringLiteral("not started")};
        const auto stop = qScopeGuard([&launcher] {
            if (launcher.state() != QProcess::NotRunning) {
                launcher.kill();
                launcher.waitForFinished();
            }
        });
        QByteArray output;
        if (options.UntilFirstDialog) {
            [&] {
                QTRY_VERIFY_WITH_TIMEOUT((output += launcher.readAllStandardOutput(),
                                          output.contains("dialog:") && output.endsWith('\n')),
                                         kRunMs);
            }();
        } else {
            [&] { QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), QProcess::NotRunning, kRunMs); }();
            if (!QTest::currentTestFailed()) {
                [&] {
                    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
                    QCOMPARE(launcher.exitCode(), 0);
                }();
            }
            output += launcher.readAllStandardOutput();
        }
        QStringList dialogs;
        for (const QByteArray& line : output.split('\n')) {
            if (line.startsWith("dialog:"))
                dialogs << QString::fromLocal8Bit(line.mid(7));
        }
        return dialogs;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FWork.isValid());
        // The demo's release, made by the demo's own script.
        QVERIFY(
            Run(QStringLiteral("/bin/bash"),
                {QStringLiteral(CVL_SOURCE_DIR "/scripts/demo/release.sh"),
                 QStringLiteral(CVL_CLIENT_STANDIN),
                 QFileInfo(QStringLiteral(CVL_JOURNEY_LAUNCHER)).absolutePath() + "/install.ini",
                 FWork.path()}));
        // A signed file by the archive's name that is no archive: its unpack fails.
        const QString broken = Work("www/release/broken/cvlclient.fxc");
        WriteFile(broken, "signed, but no archive");
        QVERIFY(Run(QStringLiteral("minisign"), {"-S", "-s", Work("release.key"), "-m", broken}));
        QVERIFY2(FWeb.Start(Work("www")), qPrintable(FWeb.ErrorText()));
        QVERIFY2(FDemoDirector.Start(QStringLiteral(CVL_SOURCE_DIR "/scripts/demo/accounts.json")),
                 qPrintable(FDemoDirector.ErrorText()));

        // Accounts of the demo's company whose accepted sign-in fails on its way to the client.
        const auto account = [](const QString& user) {
            return QJsonObject{{"company", kDemoCompany},
                               {"user", user},
                               {"password", kDemoPassword},
                               {"clientAddress", "127.0.0.1"},
                               {"clientPort", 9020}};
        };
        QJsonObject unpack = account("Unpack");
        unpack.insert("addressInternal", "broken");
        unpack.insert("upgrade", true);
        unpack.insert("files", QJsonArray{QJsonObject{{"name", "cvlclient.fxc"}, {"size", 0}}});
        QJsonObject caption = account("Caption");
        // Past the file size limit of its run once stored.
        caption.insert("caption", QString(int(kFileSizeLimit), u'C'));
        QVERIFY(DirectorPeer::WriteAccounts(Work("accounts.json"),
                                            {account("Start"), unpack, caption}));
        QVERIFY2(FDirector.Start(Work("accounts.json")), qPrintable(FDirector.ErrorText()));
    }

    // The demo's "Upgrade" sign-in: the release archive and the text file arrive over HTTPS (the
    // accounts announce size 0 for both), the archive renews the client program, which starts.
    void demoUpgrade()
    {
        const QString app = MakeProgramFolder(QStringLiteral("demo"), FDemoDirector.Port());
        QVERIFY(!app.isEmpty());
        const ino_t before = Inode(app + "CVLCLIENT.EXE");
        const QStringList dialogs = SignIn(app, QStringLiteral("Upgrade"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(dialogs, QStringList());
        QCOMPARE(ReadFile(app + "whatsnew.txt"), ReadFile(Work("stage/whatsnew.txt")));
        QCOMPARE(ReadFile(app + "CVLCLIENT.EXE"), ReadFile(Work("stage/CVLCLIENT.EXE")));
        QVERIFY(Inode(app + "CVLCLIENT.EXE") != before);
        QVERIFY(QFileInfo(app + "CVLCLIENT.EXE").isExecutable());
        const QStringList left = QDir(app).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : left)
            QVERIFY2(!name.endsWith(".fxc") && !name.endsWith(".old") && !name.endsWith(".part"),
                     qPrintable(name));
        // The launcher does not wait for the client program, which reports a moment later.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(app + "client.txt"), 10000);
        const QByteArray report = ReadFile(app + "client.txt");
        QVERIFY2(report.contains("-port:9020 -Caption:Demo Clinic"), report.constData());
        QVERIFY2(report.contains("argv[0]=" + QFile::encodeName(app) + "CVLCLIENT.EXE"),
                 report.constData());
    }

    // Each error of an accepted sign-in is shown, and the launcher ends without the client.
    void acceptedSignInErrorsEnd_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("message"); // the start of the one dialog shown
        QTest::newRow("unpack failure") << "Unpack"
                                        << "Archive \"";
        QTest::newRow("settings write failure") << "Caption"
                                                << "Unable to write to ";
        QTest::newRow("client start failure") << "Start"
                                              << "The client program could not be started: ";
    }
    void acceptedSignInErrorsEnd()
    {
        QFETCH(QString, user);
        QFETCH(QString, message);
        const QString app = MakeProgramFolder(user, FDirector.Port());
        QVERIFY(!app.isEmpty());
        if (user == "Start")
            QVERIFY(
                QFile::setPermissions(app + "CVLCLIENT.EXE", QFile::ReadOwner | QFile::WriteOwner));
        const QStringList dialogs = SignIn(app, user, {.LimitFileSize = user == "Caption"});
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(dialogs.size(), 1);
        QVERIFY2(dialogs[0].startsWith(message), qPrintable(dialogs[0]));
        QVERIFY(!QFileInfo::exists(app + "client.txt"));
    }

    // An installation settings file the user may not read: the launcher says so, with the
    // system's reason, instead of naming a setting as missing.
    void unreadableInstallationSettings()
    {
        const QString app = MakeProgramFolder(QStringLiteral("unreadable"), FDemoDirector.Port());
        QVERIFY(!app.isEmpty());
        RunOptions options;
        options.UntilFirstDialog = true;
        if (::geteuid() == 0) {
            // Root reads any file: the launcher runs as an unprivileged user, who may use the
            // program folder but not read install.ini.
            const passwd* nobody = ::getpwnam("nobody");
            QVERIFY(nobody != nullptr);
            options.User = nobody->pw_uid;
            options.Group = nobody->pw_gid;
            QVERIFY(QFile::setPermissions(FWork.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                            QFile::ExeOwner | QFile::ReadOther |
                                                            QFile::ExeOther));
            QVERIFY(::chmod(QFile::encodeName(app).constData(), 0777) == 0);
            for (const QString& name : QDir(app).entryList(QDir::Files))
                QVERIFY(::chmod(QFile::encodeName(app + name).constData(), 0666) == 0);
            QVERIFY(::chmod(QFile::encodeName(app + "carevale-login").constData(), 0755) == 0);
        }
        QVERIFY(::chmod(QFile::encodeName(app + "install.ini").constData(), 0) == 0);
        const QStringList dialogs = SignIn(app, QStringLiteral("Demo"), options);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(dialogs.size(), 1);
        QVERIFY2(dialogs[0].contains(QStringLiteral("The installation settings file ") + app +
                                     QStringLiteral("install.ini cannot be read: ")),
                 qPrintable(dialogs[0]));
        QVERIFY2(dialogs[0].contains(u"Permission denied"), qPrintable(dialogs[0]));
    }
};

QTEST_GUILESS_MAIN(TestJourney)
#include "tst_journey.moc"
