// The login form end to end: the real form, typed into and clicked on the offscreen platform,
// signs in against the director test server running in its own process, and starts the stand-in
// client program, whose received command line is checked segment by segment.
#include "ClickClock.h"
#include "DialogRecorder.h"
#include "DirectorPeer.h"
#include "MinisignTool.h"
#include "SevenZip.h"
#include "SignInFolder.h"
#include "TestSupport.h"
#include "WebPeer.h"
#include "foundation/Globals.h"
#include "foundation/HostAddresses.h"
#include "foundation/InstallSettings.h"
#include "foundation/ccCrypt.h"
#include "foundation/gui/ccStandard.h"
#include "launcher/TransferFile.h"
#include "launcher/uConnecting.h"
#include "launcher/uLogin.h"
#include "platform/gui/DialogSeam.h"
#include "platform/gui/MainForm.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/Folders.h"
#include "platform/rpc/HttpClient.h"
#include "platform/rpc/HttpServer.h"
#include "platform/rpc/ServerModule.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <unistd.h>

using namespace cvl;

Q_DECLARE_METATYPE(cvl::rpc::Value)

namespace {

const QString kConnectFailure = QStringLiteral(
    "Could not connect to the Carevale servers. Please try again or check with your system "
    "administrator.");
// The message dialog shows a CR LF line break as a plain line break.
const QString kConnectErrorShown = kConnectFailure + QStringLiteral("\n\nException: ");
constexpr int kWait = 15000;

QJsonObject Account(const QString& company, const QString& user, const QString& password)
{
    return {{QStringLiteral("company"), company},
            {QStringLiteral("user"), user},
            {QStringLiteral("password"), password}};
}

QJsonArray Accounts()
{
    QJsonObject smith = Account(QStringLiteral("Smith Clinic"), QStringLiteral("Mary Ann"),
                                QStringLiteral("Secret1"));
    smith.insert(QStringLiteral("caption"), QStringLiteral("Smith Clinic"));
    smith.insert(QStringLiteral("addressInternal"), QStringLiteral("smith"));
    smith.insert(QStringLiteral("upgrade"), true);
    smith.insert(QStringLiteral("clientAddress"), QStringLiteral("127.0.0.1"));
    smith.insert(QStringLiteral("clientPort"), 9020);

    QJsonObject plain =
        Account(QStringLiteral("Plain Care"), QStringLiteral("Bob"), QStringLiteral("Hunter2"));
    plain.insert(QStringLiteral("addressInternal"), QStringLiteral("abc/"));
    plain.insert(QStringLiteral("clientAddress"), QStringLiteral("localhost"));

    QJsonObject locked = Account(QStringLiteral("Smith Clinic"), QStringLiteral("Locked"),
                                 QStringLiteral("Secret1"));
    locked.insert(QStringLiteral("lockedOut"), true);
    // Locked out wins over an accepted password.
    QJsonObject broken = Account(QStringLiteral("Smith Clinic"), QStringLiteral("Broken"),
                                 QStringLiteral("Secret1"));
    broken.insert(QStringLiteral("serverException"), QStringLiteral("Database offline"));
    // An upgrade that names one release file.
    QJsonObject release = Account(QStringLiteral("Smith Clinic"), QStringLiteral("Release"),
                                  QStringLiteral("Secret1"));
    release.insert(QStringLiteral("addressInternal"), QStringLiteral("smith"));
    release.insert(QStringLiteral("upgrade"), true);
    release.insert(QStringLiteral("files"),
                   QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Report.DLL")},
                                          {QStringLiteral("size"), 9}}});
    release.insert(QStringLiteral("clientAddress"), QStringLiteral("127.0.0.1"));
    release.insert(QStringLiteral("clientPort"), 9020);
    // An upgrade whose release archive renews the client program, spelt in lower case.
    QJsonObject renewal = Account(QStringLiteral("Smith Clinic"), QStringLiteral("Renewal"),
                                  QStringLiteral("Secret1"));
    renewal.insert(QStringLiteral("addressInternal"), QStringLiteral("smith"));
    renewal.insert(QStringLiteral("upgrade"), true);
    renewal.insert(QStringLiteral("files"),
                   QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("cvlclient.fxc")},
                                          {QStringLiteral("size"), 50000000}}});
    renewal.insert(QStringLiteral("clientAddress"), QStringLiteral("127.0.0.1"));
    renewal.insert(QStringLiteral("clientPort"), 9020);
    QJsonObject slow =
        Account(QStringLiteral("Smith Clinic"), QStringLiteral("Slow"), QStringLiteral("Secret1"));
    slow.insert(QStringLiteral("delayMs"), 7000);
    return {smith, plain, locked, broken, slow, release, renewal};
}

// The arguments the stand-in client received, once it has reported them.
QStringList ReceivedArguments(const QString& report)
{
    QFile f(report);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("argv["))
            arguments.append(QString::fromUtf8(line.mid(line.indexOf('=') + 1)));
    }
    return arguments;
}

// A director of this test on 127.0.0.1 that answers every sign-in with `answer`.
struct FixedAnswerServer
{
    explicit FixedAnswerServer(const rpc::Value& answer)
    {
        module.SetModuleFileName("/SocketDM");
        module.SetSecureKey(InstallHexKey(QStringLiteral("Keys"), QStringLiteral("KeyB"), 8));
        module.RegisterFunction(QStringLiteral("dmSocket.LoginAuthenticate"),
                                [answer](const rpc::Record&) { return answer; });
        module.Attach(server);
    }
    rpc::ServerModule module;
    rpc::HttpServer server;
};

} // namespace

class TestLogin : public QObject
{
    Q_OBJECT

    QTemporaryDir FPeerDir;
    DirectorPeer FPeer;
    QString FCallLog;
    std::unique_ptr<QTemporaryDir> FFolder;
    std::unique_ptr<GlobalsScope> FGlobals;
    std::unique_ptr<TfrmLogin> FForm;
    // Every dialog shown, answered with its first button.
    DialogRecorder FDialogs{DialogRecorder::EveryDialog, DialogRecorder::EveryDialog, 1};

    QString Folder() const { return FFolder->path() + QStringLiteral("/"); }
    QString Report() const { return Folder() + QStringLiteral("report.txt"); }

    void WriteUserCfg(const QString& address, int port)
    {
        WriteFile(Folder() + QStringLiteral("usercfg.ini"), UserCfgNamingDirector(address, port));
    }

    // The settings object and the login form, shown and active, as the program entry makes them.
    void Open(const QStringList& switches = {})
    {
        FGlobals = std::make_unique<GlobalsScope>(QStringList{QStringLiteral("carevale-login")} +
                                                  switches);
        FForm = std::make_unique<TfrmLogin>();
        os::SetApplicationMainForm(FForm.get());
        FForm->show();
        FForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
    }

    template <class T> T* Child(const char* name)
    {
        T* child = FForm->findChild<T*>(QString::fromLatin1(name));
        if (!child)
            qFatal("no child %s", name);
        return child;
    }

    // Types as a user does: into the focused field, which proper-cases its text when left.
    void Type(const char* field, const QString& text)
    {
        auto* edit = Child<TccEdit>(field);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }

    void PressLogin(const QString& company, const QString& user, const QString& password)
    {
        Type("edCompany", company);
        Type("edUser", user);
        Type("edPassword", password);
        auto* login = Child<TccButton>("btnLogin");
        PassDoubleClickTime();
        QTest::mouseClick(login, Qt::LeftButton);
    }

    // Whether the launcher started the client: its report is there (the stand-in writes it
    // before it ends), or a child of this process runs it or is on its way to it (a copy of this
    // process that has not yet loaded the program). No moment of a start is missed.
    bool ClientStarted() const
    {
        if (QFile::exists(Report()))
            return true;
        const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        const QString folder = QFileInfo(Folder()).canonicalFilePath() + QLatin1Char('/');
        const QByteArray parent = QByteArray::number(::getpid());
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (name) state ppid ...": the name may hold blanks, so count from its ')'.
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() < 2 || fields[1] != parent)
                continue;
            const QString exe =
                QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget();
            if (exe == self || exe.startsWith(folder))
                return true;
        }
        return false;
    }

    int CallCount() const
    {
        QFile f(FCallLog);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    }

    QJsonObject LastCall() const
    {
        QFile f(FCallLog);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    }

    static TfrmConnecting* Splash()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* splash = qobject_cast<TfrmConnecting*>(w))
                return splash;
        }
        return nullptr;
    }

    bool SplashShown() const
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->inherits("cvl::TfrmConnecting") && w->isVisible())
                return true;
        }
        return false;
    }

    // The login form is idle again: splash gone, Login and Advanced usable.
    void VerifyIdle()
    {
        QVERIFY(FForm->isVisible());
        QVERIFY(!SplashShown());
        QVERIFY(Child<TccButton>("btnLogin")->isEnabled());
        QVERIFY(Child<TccButton>("btnDiagnostic")->isEnabled());
        QVERIFY(!FForm->TerminateRequested());
    }

    // With an earlier "report.dll" in the program folder and these download settings added to
    // install.ini, signs in the account whose update names "Report.DLL"; waits for the client.
    void SignInWithRelease(const QString& installSettings,
                           const QString& user = QStringLiteral("Release"))
    {
        WriteFile(Folder() + QStringLiteral("report.dll"), "old build");
        QFile install(Folder() + QStringLiteral("install.ini"));
        QVERIFY(install.open(QIODevice::Append));
        install.write(installSettings.toUtf8());
        install.close();
        Open();
        PressLogin(QStringLiteral("Smith Clinic"), user, QStringLiteral("Secret1"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Report()), kWait);
    }

private slots:
    void initTestCase()
    {
        cvl::os::SetApplicationTitle(QStringLiteral("Carevale Login"));
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(FPeerDir.isValid());
        const QString accounts = FPeerDir.filePath(QStringLiteral("accounts.json"));
        QVERIFY(DirectorPeer::WriteAccounts(accounts, Accounts()));
        FCallLog = FPeerDir.filePath(QStringLiteral("calls.jsonl"));
        QVERIFY2(FPeer.Start(accounts, {QStringLiteral("--calls"), FCallLog}),
                 qPrintable(FPeer.ErrorText()));
    }
    void cleanupTestCase() { FPeer.Stop(); }

    void init()
    {
        FFolder = std::make_unique<QTemporaryDir>();
        QVERIFY(FFolder->isValid());
        QVERIFY(CopyLauncherFiles(Folder()));
        WriteUserCfg(QStringLiteral("127.0.0.1"), FPeer.Port());
        os::SetProgramFolderOverride(Folder());
        qputenv("CVL_CLIENT_REPORT", QFile::encodeName(Report()));
        FDialogs.Shown.clear();
    }
    void cleanup()
    {
        os::SetApplicationMainForm(nullptr);
        FForm.reset();
        FGlobals.reset();
        os::SetProgramFolderOverride({});
        qunsetenv("CVL_CLIENT_REPORT");
        FFolder.reset();
    }

    // Blank fields, checked company first, each with its own warning; nothing reaches the server.
    void fieldWarnings_data()
    {
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        const QString c = QStringLiteral("Smith Clinic");
        const QString u = QStringLiteral("Mary Ann");
        const QString p = QStringLiteral("Secret1");
        QTest::newRow("all empty")
            << QString() << QString() << QString() << QStringLiteral("You must key in a company.")
            << QStringLiteral("edCompany");
        QTest::newRow("company of blanks")
            << QStringLiteral("   ") << u << p << QStringLiteral("You must key in a company.")
            << QStringLiteral("edCompany");
        QTest::newRow("no user name")
            << c << QStringLiteral("  ") << p << QStringLiteral("You must key in a user name.")
            << QStringLiteral("edUser");
        QTest::newRow("no password") << c << u << QStringLiteral("  ")
                                     << QStringLiteral("Username and password are incorrect.")
                                     << QStringLiteral("edPassword");
    }
    void fieldWarnings()
    {
        QFETCH(QString, company);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        Open();
        const int calls = CallCount();
        PressLogin(company, user, password);
        QCOMPARE(FDialogs.Shown.size(), 1);
        QCOMPARE(FDialogs.Shown[0].text, message);
        QCOMPARE(FDialogs.Shown[0].title, QStringLiteral("Warning"));
        QCOMPARE(FDialogs.Shown[0].icon, QMessageBox::Warning);
        QCOMPARE(FForm->focusWidget()->objectName(), focus);
        // A sign-in waits for its call's answer, which the server logs before it answers.
        QCOMPARE(CallCount(), calls);
        VerifyIdle();
    }

    void noServers()
    {
        // A label longer than 63 characters: the resolver refuses the name without asking anyone.
        WriteUserCfg(QString(64, u'x') + QStringLiteral(".test"), FPeer.Port());
        Open();
        PressLogin(QStringLiteral("Smith Clinic"), QStringLiteral("Mary Ann"),
                   QStringLiteral("Secret1"));
        QTRY_COMPARE_WITH_TIMEOUT(FDialogs.Shown.size(), 1, kWait);
        QCOMPARE(FDialogs.Shown[0].text, QStringLiteral("No Servers"));
        QCOMPARE(FDialogs.Shown[0].title, QStringLiteral("Carevale Login"));
        QCOMPARE(FDialogs.Shown[0].icon, QMessageBox::NoIcon);
        QVERIFY(FForm->ServerList().isEmpty());
        VerifyIdle();
    }

    // Nothing listens on the port: the connect fails; company and user are saved all the same.
    void connectFailure()
    {
        WriteUserCfg(QStringLiteral("127.0.0.1"), ClosedPort());
        Open();
        PressLogin(QStringLiteral("Smith Clinic"), QStringLiteral("Mary Ann"),
                   QStringLiteral("Secret1"));
        QTRY_COMPARE_WITH_TIMEOUT(FDialogs.Shown.size(), 1, kWait);
        QCOMPARE(FDialogs.Shown[0].text, kConnectFailure);
        QCOMPARE(FDialogs.Shown[0].title, QStringLiteral("Error"));
        QCOMPARE(Global->LoginCompany(), QStringLiteral("Smith Clinic"));
        QCOMPARE(Global->LoginUser(), QStringLiteral("Mary Ann"));
        VerifyIdle();
    }

    // A port that cannot be connected to at all, the server's own error and a server that never
    // answers are all reported as a connection error with the reason.
    void connectionError_data()
    {
        QTest::addColumn<int>("port"); // 0: the test server's
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("retry"); // another sign-in on the same form then goes through
        QTest::newRow("invalid port")
            << 70000 << QStringLiteral("Mary Ann") << QStringLiteral("Invalid port") << false;
        QTest::newRow("server error")
            << 0 << QStringLiteral("Broken") << QStringLiteral("Database offline") << true;
        QTest::newRow("no answer")
            << 0 << QStringLiteral("Slow") << QStringLiteral("timed out") << true;
    }
    void connectionError()
    {
        QFETCH(int, port);
        QFETCH(QString, user);
        QFETCH(QString, reason);
        QFETCH(bool, retry);
        // The slow account keeps its server busy: it gets a server of its own.
        DirectorPeer own;
        if (port == 0)
            port = FPeer.Port();
        if (user == u"Slow") {
            const QString accounts = FFolder->filePath(QStringLiteral("accounts.json"));
            QVERIFY(DirectorPeer::WriteAccounts(accounts, Accounts()));
            QVERIFY2(own.Start(accounts), qPrintable(own.ErrorText()));
            port = own.Port();
        }
        WriteUserCfg(QStringLiteral("127.0.0.1"), port);
        Open();
        PressLogin(QStringLiteral("Smith Clinic"), user, QStringLiteral("Secret1"));
        // While the call waits (inside its own loop, so looked at from a timer): the splash names
        // the server, Login and Advanced are off, and Exit ignores its click.
        struct
        {
            bool looked = false, busy = false, loginOn = true, advancedOn = true, ended = true;
            QString splash;
        } during;
        if (user == u"Slow") {
            QTimer::singleShot(2000, FForm.get(), [this, &during] {
                during.looked = true;
                during.busy = bRtcCallBusy;
                during.splash = Splash() ? Splash()->StatusText() : QString();
                during.loginOn = Child<TccButton>("btnLogin")->isEnabled();
                during.advancedOn = Child<TccButton>("btnDiagnostic")->isEnabled();
                Child<TccButton>("btnExit")->Click();
                during.ended = !FForm->isVisible() || FForm->TerminateRequested();
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(FDialogs.Shown.size(), 1, 30000);
        if (user == u"Slow") {
            QVERIFY(during.looked);
            QVERIFY(during.busy);
            QCOMPARE(during.splash,
                     QStringLiteral("Connecting to 127.0.0.1:") + QString::number(port));
            QVERIFY(!during.loginOn);
            QVERIFY(!during.advancedOn);
            QVERIFY(!during.ended);
        }
        QVERIFY2(FDialogs.Shown[0].text.startsWith(kConnectErrorShown),
                 qPrintable(FDialogs.Shown[0].text));
        QVERIFY2(FDialogs.Shown[0].text.contains(reason), qPrintable(FDialogs.Shown[0].text));
        QCOMPARE(FDialogs.Shown[0].title, QStringLiteral("Error"));
        VerifyIdle();
        QVERIFY(!QFile::exists(Report()));
        if (retry) {
            PressLogin(QStringLiteral("Smith Clinic"), QStringLiteral("Mary Ann"),
                       QStringLiteral("Secret1"));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Report()), kWait);
            QCOMPARE(FDialogs.Shown.size(), 1);
        }
    }

    // Closing the form while the call waits (the window manager's close; Exit ignores its click
    // then): the close query takes the splash down and gives Login and Advanced back before the
    // form goes. No client starts when the call then ends.
    void closeWhileConnecting()
    {
        const QString accounts = FFolder->filePath(QStringLiteral("accounts.json"));
        QVERIFY(DirectorPeer::WriteAccounts(accounts, Accounts()));
        DirectorPeer own; // the slow account keeps its server busy
        QVERIFY2(own.Start(accounts), qPrintable(own.ErrorText()));
        WriteUserCfg(QStringLiteral("127.0.0.1"), own.Port());
        Open();
        PressLogin(QStringLiteral("Smith Clinic"), QStringLiteral("Slow"),
                   QStringLiteral("Secret1"));
        struct
        {
            bool looked = false, busy = false, splashBefore = false, closed = false;
            bool visible = true, splashAfter = true, loginOn = false, advancedOn = false;
        } seen;
        QTimer::singleShot(2000, FForm.get(), [this, &seen] {
            seen.looked = true;
            seen.busy = bRtcCallBusy;
            seen.splashBefore = SplashShown();
            seen.closed = FForm->close();
            seen.visible = FForm->isVisible();
            seen.splashAfter = SplashShown();
            seen.loginOn = Child<TccButton>("btnLogin")->isEnabled();
            seen.advancedOn = Child<TccButton>("btnDiagnostic")->isEnabled();
        });
        // The timer fires inside the call's own wait, so this returns once the call has ended.
        QTRY_VERIFY_WITH_TIMEOUT(seen.looked, 30000);
        QVERIFY(seen.busy);
        QVERIFY(seen.splashBefore);
        QVERIFY(seen.closed);
        QVERIFY(!seen.visible);
        QVERIFY(!seen.splashAfter);
        QVERIFY(seen.loginOn);
        QVERIFY(seen.advancedOn);
        QVERIFY(!SplashShown());
        QVERIFY(!ClientStarted());
    }

    // An installation without the session key still opens the form (its Advanced menu needs no
    // key); a sign-in then names the missing setting and sends nothing.
    void sessionKeyMissing()
    {
        const QString install = Folder() + QStringLiteral("install.ini");
        QByteArray kept;
        for (const QByteArray& line : ReadFile(install).split('\n'))
            if (!line.trimmed().startsWith("KeyB"))
                kept += line + '\n';
        WriteFile(install, kept);
        Open();
        const int calls = CallCount();
        PressLogin(QStringLiteral("Smith Clinic"), QStringLiteral("Mary Ann"),
                   QStringLiteral("Secret1"));
        QTRY_COMPARE_WITH_TIMEOUT(FDialogs.Shown.size(), 1, kWait);
        QVERIFY2(FDialogs.Shown[0].text.contains(QStringLiteral("[Keys] KeyB")),
                 qPrintable(FDialogs.Shown[0].text));
        QCOMPARE(CallCount(), calls);
        VerifyIdle();
    }

    // The settings file refuses the last company and user: the reason is shown, the form is usable.
    void settingsFileReadOnly()
    {
        Open();
        const QString local = Folder() + QStringLiteral("carevale.ini");
        QVERIFY(QFile::exists(local));
        QVERIFY(
            QFile::setPermissions(local, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        PressLogin(QStringLiteral("Smith Clinic"), QStringLiteral("Mary Ann"),
                   QStringLiteral("Secret1"));
        QTRY_COMPARE_WITH_TIMEOUT(FDialogs.Shown.size(), 1, kWait);
        QVERIFY2(FDialogs.Shown[0].text.contains(QStringLiteral("Unable to write to ")),
                 qPrintable(FDialogs.Shown[0].text));
        VerifyIdle();
        QVERIFY(QFile::setPermissions(local, QFile::ReadOwner | QFile::WriteOwner));
    }

    // A refused sign-in leaves the form usable; the next try with the right password goes through.
    void refused_data()
    {
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        QTest::newRow("company not on file")
            << QStringLiteral("Jones Care") << QStringLiteral("Secret1")
            << QStringLiteral("The company you entered is not on file.")
            << QStringLiteral("edCompany");
        QTest::newRow("wrong password")
            << QStringLiteral("Smith Clinic") << QStringLiteral("Wrong1")
            << QStringLiteral("Invalid user name or password.") << QStringLiteral("edUser");
    }
    void refused()
    {
        QFETCH(QString, company);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        Open();
        PressLogin(company, QStringLiteral("Mary Ann"), password);
        QTRY_COMPARE_WITH_TIMEOUT(FDialogs.Shown.size(), 1, kWait);
        QCOMPARE(FDialogs.Shown[0].text, message);
        QCOMPARE(FDialogs.Shown[0].title, QStringLiteral("Warning"));
        QCOMPARE(FForm->focusWidget()->objectName(), focus);
        VerifyIdle();
        // Saved before the server judged them; the password never is.
        QCOMPARE(Global->LoginCompany(), company);
        QCOMPARE(Global->LoginUser(), QStringLiteral("Mary Ann"));
        QFile local(Folder() + QStringLiteral("carevale.ini"));
        QVERIFY(local.open(QIODevice::ReadOnly));
        QVERIFY(!local.readAll().contains(password.toLatin1()));

        PressLogin(QStringLiteral("Smith Clinic"), QStringLiteral("Mary Ann"),
                   QStringLiteral("Secret1"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Report()), kWait);
        QCOMPARE(FDialogs.Shown.size(), 1);
    }

    void lockedOut()
    {
        Open();
        PressLogin(QStringLiteral("Smith Clinic"), QStringLiteral("Locked"),
                   QStringLiteral("Secret1"));
        QTRY_COMPARE_WITH_TIMEOUT(FDialogs.Shown.size(), 1, kWait);
        QCOMPARE(FDialogs.Shown[0].text,
                 QStringLiteral("You have been locked out of Carevale due to an invalid number of "
                                "logins.  Please see a Carevale administrator to get your login "
                                "restored."));
        QCOMPARE(FDialogs.Shown[0].title, QStringLiteral("Error"));
        QTRY_VERIFY(!FForm->isVisible());
        QVERIFY(FForm->TerminateRequested());
        QVERIFY(!SplashShown());
        QVERIFY(!ClientStarted());
    }

    // The whole road: the server's answers stored, the data folder's caches cleared, the client
    // started with a credential that deciphers with the token left for it, and the launcher ending.
    void acceptedWithUpgrade()
    {
        QDir data(Folder());
        for (const QString& file :
             {QStringLiteral("Cache/lib/a.dll"), QStringLiteral("EXCEPTIONS/e.log"),
              QStringLiteral("keep/k.txt"), QStringLiteral("elsewhere/t.dat")}) {
            QVERIFY(data.mkpath(QFileInfo(file).path()));
            WriteFile(data.filePath(file), "x");
        }
        // A link in place of a folder is removed; what it points to is not.
        QVERIFY(QFile::link(data.filePath(QStringLiteral("elsewhere")),
                            data.filePath(QStringLiteral("taskdata"))));
        Open();
        // The password is typed in lower case: leaving its field proper-cases it, as the server
        // expects.
        PressLogin(QStringLiteral("Smith Clinic"), QStringLiteral("Mary Ann"),
                   QStringLiteral("secret1"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Report()), kWait);
        QVERIFY2(FDialogs.Shown.isEmpty(),
                 FDialogs.Shown.isEmpty() ? "" : qPrintable(FDialogs.Shown[0].text));

        QCOMPARE(Global->ClientCaption(), QStringLiteral("Smith Clinic"));
        QCOMPARE(Global->WEBClientPath(), QStringLiteral("/release/smith/"));
        QCOMPARE(Global->FTPClientPath(), QStringLiteral("/release/smith/"));
        QCOMPARE(cvl::os::ApplicationTitle(), QStringLiteral("Carevale Login - Smith Clinic"));
        // Qt's display name stays unset: X11 would append it to every window's title.
        QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
        QCOMPARE(Child<QWidget>("pnlLogin")->y(), 92);
        QCOMPARE(Global->Company, QStringLiteral("Smith Clinic"));
        QVERIFY(!data.exists(QStringLiteral("Cache")));
        QVERIFY(!data.exists(QStringLiteral("taskdata")));
        QVERIFY(!data.exists(QStringLiteral("EXCEPTIONS")));
        QVERIFY(data.exists(QStringLiteral("keep/k.txt")));
        QVERIFY(!QFileInfo(data.filePath(QStringLiteral("taskdata"))).isSymLink());
        QVERIFY(data.exists(QStringLiteral("elsewhere/t.dat")));
        QVERIFY(!FForm->isVisible());
        QVERIFY(FForm->TerminateRequested());

        // The eight parameters as the server received them.
        const QJsonObject call = LastCall();
        QCOMPARE(call.value(QStringLiteral("username")).toString(), QStringLiteral("Mary Ann"));
        QCOMPARE(call.value(QStringLiteral("company")).toString(), QStringLiteral("Smith Clinic"));
        QCOMPARE(call.value(QStringLiteral("IP")).toString(), Global->IPAddress);
        QCOMPARE(call.value(QStringLiteral("MacAddress")).toString(), Global->MACAddress);
        QCOMPARE(call.value(QStringLiteral("ComputerName")).toString(), Global->ComputerUser);
        QCOMPARE(call.value(QStringLiteral("Version")).toString(), QStringLiteral("Unknown"));
        QVERIFY(call.value(QStringLiteral("passwordMatches")).toBool());
        const QDateTime sent = QDateTime::fromString(
            call.value(QStringLiteral("LocalTime")).toString(), Qt::ISODateWithMs);
        QVERIFY(qAbs(sent.secsTo(QDateTime::currentDateTime())) < 120);

        // The command line, segment by segment as the client received it.
        const QStringList args = ReceivedArguments(Report());
        QCOMPARE(args.size(), 6);
        QCOMPARE(args[0], Folder() + QStringLiteral("CVLCLIENT.EXE"));
        QVERIFY(args[1].startsWith(QStringLiteral("-user:")));
        QCOMPARE(args[2], QStringLiteral("-addr:127.0.0.1"));
        QCOMPARE(args[3], QStringLiteral("-port:9020"));
        QCOMPARE(args[4], QStringLiteral("-Caption:Smith"));
        QCOMPARE(args[5], QStringLiteral("Clinic"));
        const QByteArray key =
            DecryptFromHex(os::ToAnsi(Global->LastAccess()), DailyKeyText(QDate::currentDate()));
        QCOMPARE(key.size(), 29);
        QCOMPARE(DecryptFromHex(args[1].mid(6).toLatin1(), key), QByteArray("Mary Ann;Secret1"));
    }

    // No caption, no update, a host name for the client's server, no port.
    void acceptedPlain()
    {
        QDir data(Folder());
        QVERIFY(data.mkpath(QStringLiteral("cache")));
        Open();
        // Blanks around each field, the password's included, are removed before they are sent.
        PressLogin(QStringLiteral(" Plain Care "), QStringLiteral("  Bob"),
                   QStringLiteral("  Hunter2  "));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Report()), kWait);
        QVERIFY(FDialogs.Shown.isEmpty());
        QVERIFY(LastCall().value(QStringLiteral("passwordMatches")).toBool());
        QCOMPARE(LastCall().value(QStringLiteral("username")).toString(), QStringLiteral("Bob"));
        QCOMPARE(Global->LoginCompany(), QStringLiteral("Plain Care"));
        QCOMPARE(Global->ClientCaption(), QString());
        QCOMPARE(Global->FTPClientPath(), QStringLiteral("/release/abc/"));
        QCOMPARE(cvl::os::ApplicationTitle(), QStringLiteral("Carevale Login"));
        QCOMPARE(Child<QWidget>("pnlLogin")->y(), 80);
        QVERIFY(data.exists(QStringLiteral("cache")));
        const QStringList args = ReceivedArguments(Report());
        QCOMPARE(args.size(), 4);
        QVERIFY(args[1].startsWith(QStringLiteral("-user:")));
        QCOMPARE(args[2], QStringLiteral("-addr:127.0.0.1"));
        QCOMPARE(args[3], QStringLiteral("-port:"));
    }

    // The "localhost" switch: the plain user name, the local server, no token.
    void localHostForm()
    {
        Open({QStringLiteral("/LOCALHOST")});
        PressLogin(QStringLiteral("Smith Clinic"), QStringLiteral("Mary Ann"),
                   QStringLiteral("Secret1"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Report()), kWait);
        QVERIFY(FDialogs.Shown.isEmpty());
        const QStringList args = ReceivedArguments(Report());
        QCOMPARE(args.mid(1),
                 (QStringList{QStringLiteral("-user:Mary~Ann"), QStringLiteral("-addr:127.0.0.1"),
                              QStringLiteral("-localhost"), QStringLiteral("-port:9020"),
                              QStringLiteral("-Caption:Smith"), QStringLiteral("Clinic")}));
        QCOMPARE(Global->LastAccess(), QString());
    }

    void missingClientProgram()
    {
        QVERIFY(QFile::remove(Folder() + QStringLiteral("CVLCLIENT.EXE")));
        Open();
        QCOMPARE(FDialogs.Shown.size(), 1);
        QCOMPARE(FDialogs.Shown[0].text,
                 QStringLiteral("Invalid Installation: CVLCLIENT.EXE could not be "
                                "found in ") +
                     Folder() +
                     QStringLiteral("CVLCLIENT.EXE\n\nProgram will "
                                    "terminate."));
        QCOMPARE(FDialogs.Shown[0].icon, QMessageBox::NoIcon);
        QVERIFY(FForm->TerminateRequested());
        QCOMPARE(Child<QLabel>("lblVer")->text(),
                 QStringLiteral("Client: Unknown - Launcher: 10.0.1.0"));
    }

    // A client program gone after the form showed is reported by the sign-in call's "Version"
    // too, which still goes out as "Unknown"; the launcher ends after the server's answer.
    void missingClientProgramAtSignIn()
    {
        Open();
        QVERIFY(FDialogs.Shown.isEmpty());
        QVERIFY(QFile::remove(Folder() + QStringLiteral("CVLCLIENT.EXE")));
        const int calls = CallCount();
        PressLogin(QStringLiteral("Smith Clinic"), QStringLiteral("Mary Ann"),
                   QStringLiteral("Wrong1"));
        QTRY_COMPARE_WITH_TIMEOUT(FDialogs.Shown.size(), 2, kWait);
        QCOMPARE(FDialogs.Shown[0].text,
                 QStringLiteral("Invalid Installation: CVLCLIENT.EXE could not be found in ") +
                     Folder() + QStringLiteral("CVLCLIENT.EXE\n\nProgram will terminate."));
        QCOMPARE(FDialogs.Shown[1].text, QStringLiteral("Invalid user name or password."));
        QVERIFY(FForm->TerminateRequested());
        QCOMPARE(CallCount(), calls + 1);
        QCOMPARE(LastCall().value(QStringLiteral("Version")).toString(), QStringLiteral("Unknown"));
    }

    // What the form writes and deletes when it is made and shown, and what it fills in.
    void settingsAtCreateAndShow()
    {
        WriteFile(Folder() + QStringLiteral("carevale.ini"),
                  "[CryptINI]\r\nVersion=2\r\n[Carevale]\r\nCompany=Smith Clinic\r\n"
                  "UserName=Mary Ann\r\n[Server]\r\nTaskFTPIP=1.2.3.4\r\nTaskFTPPort=21\r\n"
                  "TaskFTPUser=task\r\nTaskFTPPwd=pw\r\nOther=kept\r\n[SearchAcct]\r\nA=1\r\n");
        WriteFile(Folder() + QStringLiteral("usercfg.ini"),
                  QStringLiteral("[CryptINI]\r\nVersion=2\r\n[Carevale]\r\nDirectorIP=127.0.0.1\r\n"
                                 "DirectorPort=%1\r\nClientDownloadProtocol=WEB\r\n"
                                 "ClientDownloadAddressFTP=ftp.example.com\r\n"
                                 "ClientDownloadPortFTP=2121\r\n"
                                 "ClientDownloadAddressWEB=https://web.example.com/\r\n")
                      .arg(FPeer.Port())
                      .toLatin1());
        Open();
        QVERIFY(FDialogs.Shown.isEmpty());
        for (const QString& key : {QStringLiteral("TaskFTPIP"), QStringLiteral("TaskFTPPort"),
                                   QStringLiteral("TaskFTPUser"), QStringLiteral("TaskFTPPwd")})
            QVERIFY(!LocalIni->ValueExists(QStringLiteral("Server"), key));
        QCOMPARE(LocalIni->ReadString(QStringLiteral("Server"), QStringLiteral("Other"), {}),
                 QStringLiteral("kept"));
        QVERIFY(!LocalIni->SectionExists(QStringLiteral("SearchAcct")));
        QCOMPARE(Global->ClientDownloadProtocol(), QStringLiteral("FTP"));
        QCOMPARE(Global->ClientDownloadAddressFTP(), DefaultFtpHost());
        QCOMPARE(Global->ClientDownloadPortFTP(), 21);
        QCOMPARE(Global->ClientDownloadAddressWEB(), QStringLiteral("https://web.example.com/"));

        QCOMPARE(Child<TccEdit>("edCompany")->text(), QStringLiteral("Smith Clinic"));
        QCOMPARE(Child<TccEdit>("edUser")->text(), QStringLiteral("Mary Ann"));
        QCOMPARE(Child<TccEdit>("edPassword")->text(), QString());
        QCOMPARE(FForm->focusWidget()->objectName(), QStringLiteral("edPassword"));
        QCOMPARE(Child<QLabel>("lblVer")->text(),
                 QStringLiteral("Client: Unknown - Launcher: 10.0.1.0"));
        QCOMPARE(FForm->ExePath(), Folder() + QStringLiteral("CVLCLIENT.EXE"));
        QVERIFY(Child<TccButton>("btnLogin")->isDefault());
        QCOMPARE(FForm->size(), QSize(365, 301));
    }

    // Exit by its button and by Escape, the cancel key of the form.
    void exit_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("button") << false;
        QTest::newRow("escape") << true;
    }
    void exit()
    {
        QFETCH(bool, escape);
        Open();
        if (escape)
            QTest::keyClick(Child<TccEdit>("edCompany"), Qt::Key_Escape);
        else
            QTest::mouseClick(Child<TccButton>("btnExit"), Qt::LeftButton);
        QTRY_VERIFY(!FForm->isVisible());
        QVERIFY(FForm->TerminateRequested());
        QVERIFY(FDialogs.Shown.isEmpty());
    }

    // The three edits first, then Login, Exit, Advanced.
    void tabOrder()
    {
        Open();
        QStringList order;
        QWidget* w = Child<TccEdit>("edCompany");
        for (int i = 0; i < 6; ++i) {
            order << w->objectName();
            w = w->nextInFocusChain();
            while (!(w->focusPolicy() & Qt::TabFocus))
                w = w->nextInFocusChain();
        }
        QCOMPARE(order, (QStringList{QStringLiteral("edCompany"), QStringLiteral("edUser"),
                                     QStringLiteral("edPassword"), QStringLiteral("btnLogin"),
                                     QStringLiteral("btnExit"), QStringLiteral("btnDiagnostic")}));
    }

    // An upgrade on the whole road: FTP is tried first, as the form stores it at every start, and
    // finds no server; the web server over HTTPS has the file and its signature, which checks out
    // against the installation's key; then the client starts.
    void acceptedUpgradeFetchesRelease()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("release/smith")));
        const QString served = root.filePath(QStringLiteral("release/smith/report.dll"));
        WriteFile(served, "new build");
        test::MinisignKey key;
        QVERIFY(key.Generate(root.path(), QStringLiteral("release")));
        QVERIFY(key.Sign(served));
        WebPeer web;
        QVERIFY2(web.Start(root.path()), qPrintable(web.ErrorText()));

        SignInWithRelease(
            QStringLiteral("[Hosts]\r\nDirectorAddress=127.0.0.1\r\nWebAddress=%1/\r\n"
                           "[Release]\r\nPublicKeys=%2\r\n[Download]\r\nCaBundle=%3\r\n")
                .arg(web.HttpsBase(), key.PublicKeyLine(), web.CaFile()));
        QVERIFY2(FDialogs.Shown.isEmpty(),
                 FDialogs.Shown.isEmpty() ? "" : qPrintable(FDialogs.Shown[0].text));
        QFile fetched(Folder() + QStringLiteral("report.dll"));
        QVERIFY(fetched.open(QIODevice::ReadOnly));
        QCOMPARE(fetched.readAll(), QByteArray("new build"));
        QVERIFY(!QFile::exists(Folder() + QStringLiteral("report.ooo")));
    }

    // A release archive that spells the client program in lower case leaves only that spelling:
    // the program is found again after the update and started. The update ran off the socket's
    // event handler, from the message loop.
    void acceptedUpgradeRenewsClientProgram()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString source = root.filePath(QStringLiteral("source"));
        QVERIFY(QDir().mkpath(source));
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("release/smith")));
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() +
                                QStringLiteral("/cvl_client_standin"),
                            source + QStringLiteral("/cvlclient.exe")));
        const QString archive = root.filePath(QStringLiteral("release/smith/cvlclient.fxc"));
        QVERIFY(Run7z(source, {QStringLiteral("a"), QStringLiteral("-tzip"),
                               QStringLiteral("-mm=BZip2"), QStringLiteral("-mem=AES256"),
                               QStringLiteral("-p") + QString::fromLatin1(MakeArchivePassword(
                                                          QStringLiteral("cvlclient.fxc"))),
                               archive, QStringLiteral("cvlclient.exe")}));
        test::MinisignKey key;
        QVERIFY(key.Generate(root.path(), QStringLiteral("release")));
        QVERIFY(key.Sign(archive));
        WebPeer web;
        QVERIFY2(web.Start(root.path()), qPrintable(web.ErrorText()));

        QList<bool> inSocketHandler;
        SetTransferObserver([&](const TTransferAttempt&) {
            inSocketHandler << rpc::HttpClient::InSocketHandler();
        });
        const auto observerGone = qScopeGuard([] { SetTransferObserver({}); });
        SignInWithRelease(
            QStringLiteral("[Hosts]\r\nDirectorAddress=127.0.0.1\r\nWebAddress=%1/\r\n"
                           "[Release]\r\nPublicKeys=%2\r\n[Download]\r\nCaBundle=%3\r\n")
                .arg(web.HttpsBase(), key.PublicKeyLine(), web.CaFile()),
            QStringLiteral("Renewal"));
        QVERIFY2(FDialogs.Shown.isEmpty(),
                 FDialogs.Shown.isEmpty() ? "" : qPrintable(FDialogs.Shown[0].text));
        QVERIFY(!inSocketHandler.isEmpty());
        QVERIFY(!inSocketHandler.contains(true));
        QCOMPARE(ReceivedArguments(Report()).value(0), Folder() + QStringLiteral("cvlclient.exe"));
        QCOMPARE(QDir(Folder()).entryList({QStringLiteral("cvlclient.*")}, QDir::Files),
                 QStringList{QStringLiteral("cvlclient.exe")});
        QVERIFY(QFileInfo(Folder() + QStringLiteral("cvlclient.exe")).isExecutable());
        QVERIFY(FForm->TerminateRequested());
    }

    // A client program that cannot be started is reported with the system's reason, and the
    // launcher ends all the same.
    void clientProgramThatCannotStart()
    {
        const QString program = Folder() + QStringLiteral("CVLCLIENT.EXE");
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner));
        Open();
        PressLogin(QStringLiteral("Plain Care"), QStringLiteral("Bob"), QStringLiteral("Hunter2"));
        QTRY_VERIFY_WITH_TIMEOUT(FForm->TerminateRequested(), kWait);
        QCOMPARE(FDialogs.Shown.size(), 1);
        QCOMPARE(FDialogs.Shown[0].text,
                 QStringLiteral("The client program could not be started: ") + program +
                     QStringLiteral("\n\nPermission denied"));
        QCOMPARE(FDialogs.Shown[0].icon, QMessageBox::Critical);
        QVERIFY(!QFile::exists(Report()));
    }

    // An upgrade whose file no server has: nothing listens for FTP, and the web server answers
    // that it has no such file. The update names the file's remote location and stops, the copy
    // already there stays, the data folder's caches are cleared all the same and the client
    // still starts.
    void acceptedUpgradeFileMissing()
    {
        QTemporaryDir root; // serves no release at all
        QVERIFY(root.isValid());
        WebPeer web;
        QVERIFY2(web.Start(root.path()), qPrintable(web.ErrorText()));
        QDir data(Folder());
        for (const QString& file :
             {QStringLiteral("cache/lib/a.dll"), QStringLiteral("taskdata/t.dat"),
              QStringLiteral("exceptions/e.log")}) {
            QVERIFY(data.mkpath(QFileInfo(file).path()));
            WriteFile(data.filePath(file), "x");
        }
        SignInWithRelease(
            QStringLiteral("[Hosts]\r\nDirectorAddress=127.0.0.1\r\nWebAddress=%1/\r\n")
                .arg(web.HttpBase()));
        QCOMPARE(FDialogs.Shown.size(), 1);
        QCOMPARE(FDialogs.Shown[0].text,
                 QStringLiteral("File could not be found on remote server. File: "
                                "/release/smith/report.dll"));
        QCOMPARE(FDialogs.Shown[0].title, QStringLiteral("Error"));
        QCOMPARE(FDialogs.Shown[0].icon, QMessageBox::Critical);
        QVERIFY(ReadFile(web.AccessLog()).contains("GET /release/smith/report.dll "));
        QCOMPARE(ReadFile(Folder() + QStringLiteral("report.dll")), QByteArray("old build"));
        for (const QString& folder :
             {QStringLiteral("cache"), QStringLiteral("taskdata"), QStringLiteral("exceptions")})
            QVERIFY2(!data.exists(folder), qPrintable(folder));
        QCOMPARE(ReceivedArguments(Report()).mid(2),
                 (QStringList{QStringLiteral("-addr:127.0.0.1"), QStringLiteral("-port:9020")}));
        // The form, the splash and the update's progress window are all gone.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(!w->isVisible(), w->metaObject()->className());
        QVERIFY(FForm->TerminateRequested());
    }

    // A stored legacy director address, blanks around it, leads to the default director host,
    // here named "localhost" by the installation, which resolves to the test server.
    void legacyDirectorAddress()
    {
        QFile install(Folder() + QStringLiteral("install.ini"));
        QVERIFY(install.open(QIODevice::Append));
        install.write("[Hosts]\r\nDirectorAddress=localhost\r\nLegacyDirectorAddress=10.255.0.9\r\n"
                      "RetiredDirectorAddresses=192.0.2.1\r\n");
        install.close();
        WriteUserCfg(QStringLiteral(" 10.255.0.9 "), FPeer.Port());
        Open();
        PressLogin(QStringLiteral("Smith Clinic"), QStringLiteral("Mary Ann"),
                   QStringLiteral("Secret1"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Report()), kWait);
        QCOMPARE(FForm->ServerList(), QStringList{QStringLiteral("127.0.0.1")});
        QVERIFY(FDialogs.Shown.isEmpty());
    }

    // Answers that break the protocol's record: a server of this test, on 127.0.0.1, sends them.
    void malformedResults_data()
    {
        QTest::addColumn<rpc::Value>("answer");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("shown");
        rpc::Record nested;
        nested.NewRecord(QStringLiteral("LoginVerified"));
        rpc::Record both;
        both.SetBoolean(QStringLiteral("LockedOut"), true);
        both.SetBoolean(QStringLiteral("LoginVerified"), true);
        rpc::Record port;
        port.SetBoolean(QStringLiteral("LoginVerified"), true);
        port.SetString(QStringLiteral("Address"), QStringLiteral("127.0.0.1"));
        port.NewArray(QStringLiteral("Port"));
        QTest::newRow("no record") << rpc::Value::Text(QStringLiteral("yes"))
                                   << QStringLiteral("idle") << kConnectErrorShown;
        QTest::newRow("verdict that is a record")
            << rpc::Value(nested) << QStringLiteral("idle") << kConnectErrorShown;
        // Absent fields read as false and empty: a refusal without a reason.
        QTest::newRow("empty record")
            << rpc::Value(rpc::Record()) << QStringLiteral("idle") << QString();
        QTest::newRow("locked out wins over verified")
            << rpc::Value(both) << QStringLiteral("ended")
            << QStringLiteral("You have been locked out of Carevale");
        // Inside the accepted branch: the reason is shown, the launcher ends, no client starts.
        QTest::newRow("accepted, port that is a list")
            << rpc::Value(port) << QStringLiteral("ended") << QStringLiteral("Port");
    }
    void malformedResults()
    {
        QFETCH(rpc::Value, answer);
        QFETCH(QString, outcome);
        QFETCH(QString, shown);
        FixedAnswerServer director(answer);
        QVERIFY(director.server.Listen(0));
        WriteUserCfg(QStringLiteral("127.0.0.1"), director.server.Port());
        Open();
        PressLogin(QStringLiteral("Smith Clinic"), QStringLiteral("Mary Ann"),
                   QStringLiteral("Secret1"));
        QTRY_COMPARE_WITH_TIMEOUT(FDialogs.Shown.size(), 1, kWait);
        QVERIFY2(shown.isEmpty() ? FDialogs.Shown[0].text.isEmpty()
                                 : FDialogs.Shown[0].text.contains(shown),
                 qPrintable(FDialogs.Shown[0].text));
        if (outcome == u"idle")
            VerifyIdle();
        else
            QTRY_VERIFY(FForm->TerminateRequested());
        QVERIFY(!ClientStarted());
    }

    // A server less strict about kinds: the verdict as text, the port as an integer, the update
    // flag as "0". The sign-in is accepted and the client gets the port's digits.
    void resultFieldsOfOtherKinds()
    {
        rpc::Record answer;
        answer.SetString(QStringLiteral("LockedOut"), QStringLiteral("False"));
        answer.SetString(QStringLiteral("LoginVerified"), QStringLiteral("True"));
        answer.SetInteger(QStringLiteral("AddressInternal"), 42);
        answer.SetString(QStringLiteral("Upgrade"), QStringLiteral("0"));
        answer.SetString(QStringLiteral("Address"), QStringLiteral("127.0.0.1"));
        answer.SetInteger(QStringLiteral("Port"), 9020);
        FixedAnswerServer director{rpc::Value(answer)};
        QVERIFY(director.server.Listen(0));
        WriteUserCfg(QStringLiteral("127.0.0.1"), director.server.Port());
        Open();
        PressLogin(QStringLiteral("Smith Clinic"), QStringLiteral("Mary Ann"),
                   QStringLiteral("Secret1"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Report()), kWait);
        QVERIFY(FDialogs.Shown.isEmpty());
        QCOMPARE(Global->FTPClientPath(), QStringLiteral("/release/42/"));
        const QStringList args = ReceivedArguments(Report());
        QCOMPARE(args.size(), 4);
        QCOMPARE(args[2], QStringLiteral("-addr:127.0.0.1"));
        QCOMPARE(args[3], QStringLiteral("-port:9020"));
    }
};

QTEST_MAIN(TestLogin)
#include "tst_login.moc"
