// Cost of one settings read and one write (the whole file is read, or rewritten and renamed, at
// every call) and of the text cipher. Run: bench_settings --benchmark_repetitions=10

#include "foundation/IniFiles.h"
#include "foundation/ccCrypt.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// A carevale.ini of a long-used installation: a few hundred window positions and options.
QString MakeFile(const QTemporaryDir& dir, int keys)
{
    const QString path = dir.path() + QStringLiteral("/carevale.ini");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(
        "[CryptINI]\r\nVersion=2\r\n[Carevale]\r\nCompany=Acme\r\nUserName=jo\r\n[layout]\r\n");
    for (int i = 0; i < keys; ++i)
        file.write(QByteArray("frmWindow") + QByteArray::number(i) +
                   "formtop=" + QByteArray::number(i * 7) + "\r\n");
    file.write("[imaging]\r\nseparatewindow=0\r\n");
    return path;
}

void BM_ReadString(benchmark::State& state)
{
    QTemporaryDir dir;
    const cvl::TIniFile ini(MakeFile(dir, int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ini.ReadString(QStringLiteral("imaging"), QStringLiteral("separatewindow"), {}));
}
BENCHMARK(BM_ReadString)->Arg(10)->Arg(300);

void BM_WriteString(benchmark::State& state)
{
    QTemporaryDir dir;
    cvl::TIniFile ini(MakeFile(dir, int(state.range(0))));
    int i = 0;
    for (auto _ : state)
        ini.WriteString(QStringLiteral("Carevale"), QStringLiteral("Company"),
                        QString::number(++i));
}
BENCHMARK(BM_WriteString)->Arg(10)->Arg(300);

void BM_EncryptToHex(benchmark::State& state)
{
    const QByteArray text(state.range(0), 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(cvl::EncryptToHex(text, "20261217035300000000001A2B3C4"));
}
BENCHMARK(BM_EncryptToHex)->Arg(29)->Arg(1024);

} // namespace

BENCHMARK_MAIN();
