// Start-up time of the launcher until its login form is painted, beside a minimal Qt Widgets
// program showing one window of the same kind. Each program runs as a whole process, on Qt's
// offscreen platform unless CVL_BENCH_PLATFORM names another, and ends at its first paint
// (CVL_BENCH_EXIT_ON_SHOW). The launcher runs from a private program folder with its
// installation settings and a stand-in client program, so it finds what it needs at start.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <vector>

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
        FOk = QFile::copy(BinFolder() + QStringLiteral("carevale-login"),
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

// Runs the program to its end and gives the wall time in seconds; negative when it failed.
double RunOnce(const QString& program)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CVL_BENCH_EXIT_ON_SHOW"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               qEnvironmentVariable("CVL_BENCH_PLATFORM", QStringLiteral("offscreen")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), Folder().DataHome());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Folder().RuntimeDir());
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void TimeProgram(benchmark::State& state, const QString& program)
{
    for (auto _ : state) {
        const double seconds = RunOnce(program);
        if (seconds < 0) {
            state.SkipWithError("the program did not end cleanly");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_MinimalWindowStart(benchmark::State& state)
{
    TimeProgram(state, BinFolder() + QStringLiteral("bench_minimal_window"));
}

void BM_LauncherStart(benchmark::State& state)
{
    if (!Folder().Ok()) {
        state.SkipWithError("the private program folder could not be made");
        return;
    }
    TimeProgram(state, Folder().Launcher());
}

// Both programs in turn, so that drift of the machine touches both alike; the counters hold the
// two medians in milliseconds and the launcher's median over the minimal program's.
void BM_LauncherOverMinimal(benchmark::State& state)
{
    if (!Folder().Ok()) {
        state.SkipWithError("the private program folder could not be made");
        return;
    }
    std::vector<double> minimal;
    std::vector<double> launcher;
    for (auto _ : state) {
        const double a = RunOnce(BinFolder() + QStringLiteral("bench_minimal_window"));
        const double b = RunOnce(Folder().Launcher());
        if (a < 0 || b < 0) {
            state.SkipWithError("a program did not end cleanly");
            return;
        }
        minimal.push_back(a);
        launcher.push_back(b);
        state.SetIterationTime(a + b);
    }
    const double m = Median(minimal);
    const double l = Median(launcher);
    state.counters["minimal_ms"] = m * 1000;
    state.counters["launcher_ms"] = l * 1000;
    state.counters["ratio"] = l / m;
}

} // namespace

BENCHMARK(BM_MinimalWindowStart)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LauncherStart)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LauncherOverMinimal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(41);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
