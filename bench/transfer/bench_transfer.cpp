// A 50 MB release file fetched on loopback from the FTP and web test servers: by the bare clients,
// through the download routines with the progress window showing, and with a progress report
// after every network read (what the clients avoid). Needs no display (offscreen platform).
// Run: bench_transfer --benchmark_repetitions=5 (medians in the aggregate lines).

#include "BenchFiles.h"
#include "FtpPeer.h"
#include "WebPeer.h"
#include "foundation/gui/ccProgress.h"
#include "launcher/TransferFile.h"
#include "platform/net/FtpClient.h"
#include "platform/net/HttpClient.h"
#include "platform/os/Folders.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Decimal, so exactly 50,000,000 bytes; in the 1 KiB units used for progress that is 50,000,000 /
// 1024 = 48828 after integer division.
constexpr qint64 kFileSize = 50 * 1000 * 1000;

// Shared by Prepare, every benchmark and main; main resets them in a fixed order so both servers
// stop before the temporary folder they serve from is removed.
std::unique_ptr<QTemporaryDir> gFolder;
std::unique_ptr<FtpPeer> gFtp;
std::unique_ptr<WebPeer> gWeb;
QString gLocal;

// Builds served/release/cvlclient.fxc, which both servers publish from the "served" root as
// /release/cvlclient.fxc, plus a program folder and a local/ folder for the download target. It
// returns false if the random file cannot be written or either server fails to start, printing the
// server's error text.
bool Prepare()
{
    gFolder = std::make_unique<QTemporaryDir>();
    const QString served = gFolder->filePath(QStringLiteral("served/release/"));
    const QString program = gFolder->filePath(QStringLiteral("program/"));
    QDir().mkpath(served);
    QDir().mkpath(program);
    // Install settings of its own: no CA bundle, the system's store (only http is fetched).
    QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/install.ini"),
                program + QStringLiteral("install.ini"));
    // Set before any download routine runs, so the program folder they use is this temporary one
    // holding the copied install.ini.
    cvl::os::SetProgramFolderOverride(program);
    if (!cvl::bench::WriteRandomFile(served + QStringLiteral("cvlclient.fxc"), kFileSize))
        return false;
    // Every benchmark and every iteration downloads to this one path, overwriting the previous
    // copy.
    gLocal = gFolder->filePath(QStringLiteral("local/cvlclient.fxc"));
    QDir().mkpath(gFolder->filePath(QStringLiteral("local")));
    gFtp = std::make_unique<FtpPeer>();
    gWeb = std::make_unique<WebPeer>();
    const QString root = gFolder->filePath(QStringLiteral("served"));
    if (!gFtp->Start(root)) {
        std::fprintf(stderr, "FTP server: %s\n", qPrintable(gFtp->ErrorText()));
        return false;
    }
    if (!gWeb->Start(root)) {
        std::fprintf(stderr, "web server: %s\n", qPrintable(gWeb->ErrorText()));
        return false;
    }
    return true;
}

QString HttpUrl()
{
    return gWeb->HttpBase() + QStringLiteral("/release/cvlclient.fxc");
}

// Anonymous login to the loopback FTP peer on whatever port it was given; the other credential
// fields keep their defaults.
cvl::TFTPCredentials Credentials()
{
    cvl::TFTPCredentials c;
    c.FTPHost = QStringLiteral("127.0.0.1");
    c.FTPPort = gFtp->Port();
    c.FTPUser = QStringLiteral("anonymous");
    return c;
}

// Ok carries the result of every iteration, but the size check only sees the file left by the last
// one. Bytes processed is iterations times 50,000,000; for example, 5 iterations report
// 250,000,000, so the output shows throughput.
void Finish(benchmark::State& state, bool ok)
{
    if (!ok || QFileInfo(gLocal).size() != kFileSize)
        state.SkipWithError("the download failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}

// A file that reports progress to the shared window after every write, i.e. every network read.
class ReportEveryRead : public QFile
{
public:
    using QFile::QFile;

protected:
    // Called for each block QFile writes, so the window is updated once per network read. For
    // example, after 65,536 bytes it reports 64 of 48828.
    qint64 writeData(const char* data, qint64 size) override
    {
        const qint64 written = QFile::writeData(data, size);
        total_ += written;
        cvl::SetProgress(0, static_cast<int>(total_ / 1024), static_cast<int>(kFileSize / 1024));
        return written;
    }

private:
    // Starts at zero because each iteration constructs a new file object.
    qint64 total_ = 0;
};

// The bare client fetching into File (emptied first).
bool HttpGet(QFile& file)
{
    // Truncate empties the previous iteration's copy, so a failed download cannot leave a
    // full-size file behind to pass the size check.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    cvl::net::HttpClient http;
    // Any exception from Get counts as a failed download; the file stays open until the caller
    // closes or destroys it.
    try {
        http.Get(HttpUrl(), file);
    } catch (...) {
        return false;
    }
    return true;
}

void BM_HttpBareClient(benchmark::State& state)
{
    bool ok = true;
    for (auto _ : state) {
        QFile file(gLocal);
        // HttpGet is evaluated before ok, so every iteration still downloads after an earlier
        // failure.
        ok = HttpGet(file) && ok;
    }
    Finish(state, ok);
}

void BM_HttpDownloadWithProgress(benchmark::State& state)
{
    bool ok = true;
    // Same loop shape as BM_HttpBareClient, so the gap between the two timings is what the
    // download routine adds over the bare client.
    for (auto _ : state)
        ok = cvl::TransferFileHTTP(gLocal, HttpUrl(), true, QString()) && ok;
    Finish(state, ok);
}

void BM_HttpProgressEveryRead(benchmark::State& state)
{
    bool ok = true;
    for (auto _ : state) {
        // Shown and hidden inside each iteration so SetProgress always has a window to update;
        // both steps are part of the timed work.
        cvl::ShowProgress(QStringLiteral("Downloading file... cvlclient.fxc"));
        ReportEveryRead file(gLocal);
        ok = HttpGet(file) && ok;
        // Closing flushes the file before the window goes away and before Finish reads its size.
        file.close();
        cvl::HideProgress();
    }
    Finish(state, ok);
}

void BM_FtpBareClient(benchmark::State& state)
{
    bool ok = true;
    for (auto _ : state) {
        // A new client per iteration, so login and logout are timed with the transfer; direct-file
        // mode writes straight into gLocal.
        cvl::net::FtpClient ftp;
        ftp.SetTargetHost(QStringLiteral("127.0.0.1"));
        ftp.SetTargetPort(QString::number(gFtp->Port()));
        ftp.SetUserName(QStringLiteral("anonymous"));
        ftp.SetDirectFileName(gLocal);
        ftp.SetDirectFile(true);
        // RetrieveFile is skipped when Login fails; Logout runs in either case.
        ok = ftp.Login() && ftp.RetrieveFile(QStringLiteral("/release/cvlclient.fxc"), false) && ok;
        ftp.Logout();
    }
    Finish(state, ok);
}

void BM_FtpDownloadWithProgress(benchmark::State& state)
{
    bool ok = true;
    for (auto _ : state)
        ok = cvl::TransferFileFTP(Credentials(), gLocal, QStringLiteral("/release/cvlclient.fxc"),
                                  true, QString()) &&
             ok;
    Finish(state, ok);
}

} // namespace

// Real time is measured because the transfers mostly wait on sockets, which CPU time would not
// count.
BENCHMARK(BM_HttpBareClient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpDownloadWithProgress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpProgressEveryRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FtpBareClient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FtpDownloadWithProgress)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Must happen before QApplication is constructed; a platform already chosen by the caller is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Unknown flags end the run with status 1 before any server starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!Prepare())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Servers go first, then the program-folder override is cleared, and only then is the folder
    // deleted.
    gFtp.reset();
    gWeb.reset();
    cvl::os::SetProgramFolderOverride({});
    gFolder.reset();
    return 0;
}
