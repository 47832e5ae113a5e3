// A 16 MiB file moved on loopback through the SSH test server (needs root, see
// tests/peers/ssh/README.md): uploaded in 64 KiB writes, downloaded with 2 MiB read requests and,
// for comparison, with 64 KiB ones; and the login itself (key exchange, host key check, password).
// Run: bench_sftp --benchmark_repetitions=5 (medians in the aggregate lines).

#include "SshPeer.h"
#include "launcher/cvlSFTP.h"
#include "platform/os/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

namespace {

constexpr qint64 kFileSize = 16 * 1048576;

std::unique_ptr<QTemporaryDir> gFolder;
std::unique_ptr<SshPeer> gPeer;
QString gLocal;

std::unique_ptr<cvl::TCarevaleSFTP> Client()
{
    auto sftp = std::make_unique<cvl::TCarevaleSFTP>();
    sftp->SetTargetHost(gPeer->Host());
    sftp->SetTargetPort(gPeer->Port());
    sftp->SetUsername(gPeer->User());
    sftp->SetPassword(gPeer->Password());
    return sftp;
}

bool Prepare()
{
    if (const QString why = SshPeer::Unavailable(); !why.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return false;
    }
    gFolder = std::make_unique<QTemporaryDir>();
    cvl::os::SetProgramFolderOverride(cvl::os::WithTrailingSlash(gFolder->path()));
    gLocal = gFolder->filePath(QStringLiteral("payload.bin"));
    QFile file(gLocal);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, '\0');
    QRandomGenerator generator(7);
    for (qint64 written = 0; written < kFileSize; written += block.size()) {
        for (char& c : block)
            c = static_cast<char>(generator.generate() & 0xFF);
        file.write(block);
    }
    file.close();
    gPeer = std::make_unique<SshPeer>();
    if (!gPeer->Start()) {
        std::fprintf(stderr, "SSH server: %s\n", qPrintable(gPeer->ErrorText()));
        return false;
    }
    if (!gPeer->WriteKnownHosts(gFolder->filePath(QStringLiteral("known_hosts"))))
        return false;
    auto sftp = Client();
    return sftp->Login() && sftp->StoreFileEx(gLocal, QStringLiteral("payload.bin"), true);
}

void BM_Login(benchmark::State& state)
{
    for (auto _ : state) {
        auto sftp = Client();
        if (!sftp->Login())
            state.SkipWithError(qPrintable(sftp->ErrorMessage));
    }
}
BENCHMARK(BM_Login)->Unit(benchmark::kMillisecond);

void BM_Upload(benchmark::State& state)
{
    auto sftp = Client();
    if (!sftp->Login())
        state.SkipWithError(qPrintable(sftp->ErrorMessage));
    for (auto _ : state) {
        if (!sftp->StoreFileEx(gLocal, QStringLiteral("upload.bin"), true))
            state.SkipWithError(qPrintable(sftp->ErrorMessage));
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Download(benchmark::State& state)
{
    auto sftp = Client();
    if (!sftp->Login())
        state.SkipWithError(qPrintable(sftp->ErrorMessage));
    sftp->ftp->ReadBlockSize = static_cast<int>(state.range(0));
    const QString target = gFolder->filePath(QStringLiteral("back/payload.bin"));
    for (auto _ : state) {
        if (!sftp->RetrieveFile(QStringLiteral("payload.bin"), target))
            state.SkipWithError(qPrintable(sftp->ErrorMessage));
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_Download)->Arg(2097152)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!Prepare())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gPeer.reset();
    return 0;
}
