/*
 * Times minisign verification of files of 1 KiB, 1 MiB and 64 MiB, and the parsing of one
 * signature, with Google Benchmark. One key, made on first use in a shared temporary folder, signs
 * each file the first time its size is asked for. The map keeps each file and its signature for
 * later runs.
 */
#include "MinisignTool.h"
#include "platform/net/Minisign.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>

namespace {

struct SignedFile
{
    QString Path;
    QByteArray Signature;
};

QTemporaryDir& Folder()
{
    static QTemporaryDir dir;
    return dir;
}

cvl::test::MinisignKey& Key()
{
    // A failed key generation is only reported on stderr; the key is still returned.
    static cvl::test::MinisignKey key = [] {
        cvl::test::MinisignKey k;
        if (!k.Generate(Folder().path(), QStringLiteral("bench")))
            std::fprintf(stderr, "minisign could not make a key\n");
        return k;
    }();
    return key;
}

// A file of `size` random bytes with its signature, made once per size.
const SignedFile& FileOf(qint64 size)
{
    static std::map<qint64, SignedFile> files;
    auto it = files.find(size);
    if (it != files.end())
        return it->second;
    SignedFile f;
    f.Path = Folder().filePath(QStringLiteral("release%1.fxc").arg(size));
    QByteArray data(size, Qt::Uninitialized);
    // Seed 1 gives the same bytes on every run, and size / 4 words fill the whole file for these
    // sizes, which are all multiples of four.
    QRandomGenerator(1).fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    QFile out(f.Path);
    if (out.open(QIODevice::WriteOnly))
        out.write(data);
    out.close();
    // The file is closed first, so the signature covers all the bytes written.
    f.Signature = Key().SignatureOf(f.Path);
    return files.emplace(size, f).first->second;
}

void BM_VerifyMinisign(benchmark::State& state)
{
    const SignedFile& f = FileOf(state.range(0));
    const QStringList keys{Key().PublicKeyLine()};
    const QString name = QFileInfo(f.Path).fileName();
    for (auto _ : state) {
        if (!cvl::net::VerifyMinisign(f.Path, f.Signature, keys, name)) {
            state.SkipWithError("signature refused");
            break;
        }
    }
    // Iterations times file size lets the report show throughput per size.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VerifyMinisign)->Arg(1024)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_ParseSignature(benchmark::State& state)
{
    // Takes the 1 KiB file's signature, which makes that file and the key if no verification ran
    // before.
    const QByteArray text = FileOf(1024).Signature;
    for (auto _ : state)
        benchmark::DoNotOptimize(cvl::net::ParseMinisignSignature(text));
}
BENCHMARK(BM_ParseSignature);

} // namespace

BENCHMARK_MAIN();
