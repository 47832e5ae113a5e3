// A sign-in from the Login click to the client program's start: the real launcher (run by
// cvl_signin_driver, which clicks Login once the form has been painted and its idle work has run,
// as after a user's typing) against the director test server and the stand-in client, beside the
// bare path, the same sign-in call on a new connection plus the start of the client program,
// alternately. Both time their own part inside their process. Rows:
// the first sign-in of a user (the form remembers company and user name) and a repeat sign-in,
// each on this disk and with every fsync and fdatasync delayed by 100 ms (the sync-recording
// library preloaded with CVL_SYNCSHIM_DELAY_MS=100 into both). Then the syncs of one sign-in,
// counted by the same library.
// Run: bench_signin [--pairs N] [--row TEXT]
#include "DirectorPeer.h"
#include "PairedRun.h"
#include "SignInFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>

namespace {

const QString kCompany = QStringLiteral("Plain Care");
const QString kUser = QStringLiteral("Bob");
const QString kPassword = QStringLiteral("Hunter2");

QString Bin()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/");
}

class SignInBench
{
public:
    bool Start(QString& why)
    {
        const QString accounts = FPeerDir.filePath(QStringLiteral("accounts.json"));
        if (!FPeerDir.isValid() || !FFolderDir.isValid() ||
            !DirectorPeer::WriteAccounts(
                accounts, QJsonArray{QJsonObject{
                              {QStringLiteral("company"), kCompany},
                              {QStringLiteral("user"), kUser},
                              {QStringLiteral("password"), kPassword},
                              {QStringLiteral("caption"), kCompany},
                              {QStringLiteral("addressInternal"), QStringLiteral("plain")},
                              {QStringLiteral("clientAddress"), QStringLiteral("127.0.0.1")},
                              {QStringLiteral("clientPort"), 9020}}})) {
            why = QStringLiteral("the private folders could not be made");
            return false;
        }
        if (!FPeer.Start(accounts)) {
            why = FPeer.ErrorText();
            return false;
        }
        QFile userCfg(Folder() + QStringLiteral("usercfg.ini"));
        if (!CopyLauncherFiles(Folder()) || !userCfg.open(QIODevice::WriteOnly) ||
            userCfg.write(UserCfgNamingDirector(QStringLiteral("127.0.0.1"), FPeer.Port())) <= 0) {
            why = QStringLiteral("the program folder could not be made");
            return false;
        }
        return true;
    }

    QString Folder() const { return FFolderDir.path() + QStringLiteral("/"); }

    // One launcher sign-in (a first one: the user's settings file is removed before) or one bare
    // path; the seconds the program measured, negative when it failed.
    double Run(bool launcher, bool first, int syncDelayMs, const QString& log = {})
    {
        if (first)
            QFile::remove(Folder() + QStringLiteral("carevale.ini"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), Folder() + QStringLiteral("xdg"));
        env.insert(QStringLiteral("CVL_CLIENT_REPORT"),
                   FPeerDir.filePath(QStringLiteral("report")));
        if (syncDelayMs > 0 || !log.isEmpty()) {
            env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(CVL_SYNCSHIM_PATH));
            env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
        }
        if (syncDelayMs > 0)
            env.insert(QStringLiteral("CVL_SYNCSHIM_DELAY_MS"), QString::number(syncDelayMs));
        if (!log.isEmpty())
            env.insert(QStringLiteral("CVL_SYNCSHIM_LOG"), log);
        QStringList arguments{Folder(), kCompany, kUser, kPassword};
        if (!launcher)
            arguments =
                QStringList{QStringLiteral("--bare")} + arguments + QStringList{FPeer.PortText()};
        QProcess driver;
        driver.setProcessEnvironment(env);
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        driver.start(Bin() + QStringLiteral("cvl_signin_driver"), arguments);
        if (!driver.waitForFinished(60000) || driver.exitStatus() != QProcess::NormalExit ||
            driver.exitCode() != 0)
            return -1;
        const QByteArray out = driver.readAllStandardOutput().trimmed();
        bool ok = false;
        const double seconds = out.startsWith("seconds=") ? out.mid(8).toDouble(&ok) : -1;
        return ok ? seconds : -1;
    }

    // The syncs of one launcher sign-in, from the click to its end; -1 when it failed.
    int SyncsOfOneSignIn(bool first)
    {
        const QString log = FPeerDir.filePath(QStringLiteral("calls.log"));
        QFile::remove(log);
        if (Run(true, first, 0, log) < 0)
            return -1;
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> lines = file.readAll().split('\n');
        const qsizetype click = lines.indexOf("mark click");
        int syncs = 0;
        for (qsizetype i = click + 1; click >= 0 && i < lines.size(); ++i) {
            if (lines[i].startsWith("fsync ") || lines[i].startsWith("fdatasync "))
                ++syncs;
        }
        return click < 0 ? -1 : syncs;
    }

private:
    QTemporaryDir FPeerDir;
    QTemporaryDir FFolderDir;
    DirectorPeer FPeer;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    cvl::bench::PairedRows rows(argc, argv);
    SignInBench bench;
    QString why;
    if (!bench.Start(why)) {
        rows.Fail(why);
        return rows.ExitCode();
    }
    for (const int delay : {0, 100}) {
        for (const bool first : {true, false}) {
            const QString name =
                QStringLiteral("%1 sign-in, %2 vs bare")
                    .arg(first ? QStringLiteral("first") : QStringLiteral("repeat"),
                         delay ? QStringLiteral("fsync +100 ms") : QStringLiteral("this disk"));
            rows.Run(
                name, [&] { return bench.Run(true, first, delay); },
                [&] { return bench.Run(false, false, delay); }, 11);
        }
    }
    if (rows.Wanted(QStringLiteral("syncs"))) {
        const int first = bench.SyncsOfOneSignIn(true);
        const int repeat = bench.SyncsOfOneSignIn(false);
        if (first < 0 || repeat < 0)
            rows.Fail(QStringLiteral("the syncs of a sign-in could not be counted"));
        else
            std::printf("syncs per sign-in: first %d, repeat %d\n", first, repeat);
    }
    return rows.ExitCode();
}
