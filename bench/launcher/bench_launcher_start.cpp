// Start-up time of the launcher until its login form is painted, beside a minimal Qt Widgets
// program showing one window of the same kind (the anchor), alternately. Each program runs as a
// whole process, on Qt's offscreen platform unless CVL_BENCH_PLATFORM names another, and ends at
// its first paint: the launcher as bench_launcher_first_paint, the launcher's own start with an
// end at the login form's first paint. It runs from a private program folder with its
// installation settings and a stand-in client program, so it finds what it needs at start.
// Run: bench_launcher_start [--pairs N]
#include "PairedRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QString BinFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/");
}

// A program folder holding the launcher, install.ini and the client stand-in as CVLCLIENT.EXE.
class LauncherFolder
{
public:
    LauncherFolder()
    {
        const QString dir = FDir.path() + QStringLiteral("/");
        FOk = QFile::copy(BinFolder() + QStringLiteral("bench_launcher_first_paint"),
                          dir + QStringLiteral("carevale-login")) &&
              QFile::copy(BinFolder() + QStringLiteral("install.ini"),
                          dir + QStringLiteral("install.ini")) &&
              QFile::copy(BinFolder() + QStringLiteral("cvl_client_standin"),
                          dir + QStringLiteral("CVLCLIENT.EXE")) &&
              QDir().mkpath(dir + QStringLiteral("data"));
        FLauncher = dir + QStringLiteral("carevale-login");
        FDataHome = dir + QStringLiteral("data");
    }
    bool Ok() const { return FOk; }
    QString Launcher() const { return FLauncher; }
    QString DataHome() const { return FDataHome; }
    // The temporary folder itself, which only its owner may enter, as the runtime folder must be.
    QString RuntimeDir() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
    bool FOk = false;
    QString FLauncher;
    QString FDataHome;
};

LauncherFolder& Folder()
{
    static LauncherFolder folder;
    return folder;
}

// Runs the program (to its first paint) and gives the wall time in seconds; negative when it
// failed.
double RunOnce(const QString& program)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               qEnvironmentVariable("CVL_BENCH_PLATFORM", QStringLiteral("offscreen")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), Folder().DataHome());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Folder().RuntimeDir());
    return cvl::bench::TimeProcess(program, {}, env, 30000);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    cvl::bench::PairedRows rows(argc, argv);
    if (!Folder().Ok()) {
        rows.Fail(QStringLiteral("the private program folder could not be made"));
        return rows.ExitCode();
    }
    rows.Run(
        QStringLiteral("start to login form vs minimal window"),
        [] { return RunOnce(Folder().Launcher()); },
        [] { return RunOnce(BinFolder() + QStringLiteral("bench_minimal_window")); }, 21);
    return rows.ExitCode();
}
