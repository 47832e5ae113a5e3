/*
 * Times text helpers and a process launch with Google Benchmark. DoNotOptimize keeps each result
 * alive so the call under test cannot be dropped by the optimiser.
 */
#include "foundation/RunAndWait.h"
#include "foundation/Utilities.h"
#include "platform/os/Process.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ProperCaseAddress(benchmark::State& state)
{
    const QString text =
        QStringLiteral("1234 north mcarthur blvd, apt 5b, po box 77, hartford, ct");
    for (auto _ : state)
        benchmark::DoNotOptimize(cvl::ProperCase(text));
}
BENCHMARK(BM_ProperCaseAddress);

void BM_ProperCaseLongText(benchmark::State& state)
{
    // Arg 10 and 1000 repeat the 22-character phrase, giving 220 and 22,000 characters of input.
    const QString text = QString(QStringLiteral("the lord of the rings ")).repeated(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(cvl::ProperCase(text));
    // QString holds UTF-16, so each character counts as two bytes; at Arg 1000 that is 44,000
    // bytes per iteration.
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_ProperCaseLongText)->Arg(10)->Arg(1000);

void BM_SplitCommandLine(benchmark::State& state)
{
    // The line mixes a quoted path, backslash-escaped quotes, doubled quotes and tripled quotes,
    // so one call passes through several quoting cases of the splitter.
    const QString line = QStringLiteral(
        "\"/usr/bin/traceroute\" -n -q 1 \"a b\\\\\\\"c\" x\"\"y 127.0.0.1 \"\"\"quoted\"\"\"");
    for (auto _ : state)
        benchmark::DoNotOptimize(cvl::os::Process::SplitCommandLine(line));
}
BENCHMARK(BM_SplitCommandLine);

// Start of /bin/true and the wait for its end: what RunAndWait adds beyond the program itself.
void BM_RunAndWaitTrue(benchmark::State& state)
{
    // Receives the exit code of each run; the loop never checks it.
    quint32 code = 0;
    for (auto _ : state)
        cvl::RunAndWait(QStringLiteral("/bin/true"), cvl::SW_HIDE, code,
                        cvl::NORMAL_PRIORITY_CLASS);
}
BENCHMARK(BM_RunAndWaitTrue)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
