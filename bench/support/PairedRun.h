#pragma once

// Paired runs: ours and its anchor (the tool or bare program it is measured against) alternately
// in one process, so drift of a shared machine touches both alike. Each pair runs the two in
// turn, the first of the two swapping from pair to pair; one pair is run first unrecorded. The
// result holds both medians and the median of the per-pair ratios ours/anchor (lower is better).
//
//   cvl::bench::PairedRows rows(argc, argv);       // --pairs N, --row TEXT
//   rows.Run("sign-in call", [&] { return TimeCall(ours); }, [&] { return TimeCall(anchor); });
//   return rows.ExitCode();
//
// A run gives its wall time in seconds, or a negative value when it failed (the row then stops
// and reports the failure). Output, one line per row:
//   sign-in call  ours 1.234 ms  anchor 1.100 ms  ratio 1.12  (21 pairs)

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace cvl::bench {

using Run = std::function<double()>;

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Times a callable that says whether it succeeded; negative when it did not.
template <typename F> double TimeCall(F&& call)
{
    QElapsedTimer timer;
    timer.start();
    const bool ok = call();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    return ok ? seconds : -1;
}

// Runs a program to its end (output thrown away, errors passed through) and gives its wall time;
// negative when it could not start, ran over `timeoutMs` or ended with a non-zero exit code.
inline double TimeProcess(const QString& program, const QStringList& arguments,
                          const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                          int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return seconds;
}

struct PairedResult
{
    bool Ok = false;
    int Pairs = 0;
    double Ours = 0;   // median seconds
    double Anchor = 0; // median seconds
    double Ratio = 0;  // median of ours/anchor per pair
};

// Runs `pairs` recorded pairs (after one unrecorded pair).
inline PairedResult RunPaired(int pairs, const Run& ours, const Run& anchor)
{
    PairedResult result;
    std::vector<double> a, b, ratios;
    for (int i = -1; i < pairs; ++i) {
        double o, n;
        if (i % 2 == 0) {
            o = ours();
            n = o >= 0 ? anchor() : -1;
        } else {
            n = anchor();
            o = n >= 0 ? ours() : -1;
        }
        if (o < 0 || n <= 0)
            return result;
        if (i < 0)
            continue;
        a.push_back(o);
        b.push_back(n);
        ratios.push_back(o / n);
    }
    result.Ok = true;
    result.Pairs = pairs;
    result.Ours = Median(a);
    result.Anchor = Median(b);
    result.Ratio = Median(ratios);
    return result;
}

inline void PrintRow(const QString& name, const PairedResult& r)
{
    if (!r.Ok) {
        std::printf("%-40s FAILED\n", qPrintable(name));
    } else {
        const bool slow = r.Anchor >= 1;
        const double scale = slow ? 1 : 1000;
        const char* unit = slow ? "s" : "ms";
        std::printf("%-40s ours %9.3f %s  anchor %9.3f %s  ratio %5.2f  (%d pairs)\n",
                    qPrintable(name), r.Ours * scale, unit, r.Anchor * scale, unit, r.Ratio,
                    r.Pairs);
    }
    std::fflush(stdout);
}

// The rows of one benchmark program and its command line: "--pairs N" (recorded pairs per row,
// else the row's own default) and "--row TEXT" (only rows whose name holds TEXT).
class PairedRows
{
public:
    PairedRows(int argc, char** argv)
    {
        for (int i = 1; i + 1 < argc; ++i) {
            if (std::strcmp(argv[i], "--pairs") == 0)
                pairs_ = std::atoi(argv[++i]);
            else if (std::strcmp(argv[i], "--row") == 0)
                filter_ = QString::fromLocal8Bit(argv[++i]);
        }
    }

    // True when the row is selected on the command line.
    bool Wanted(const QString& name) const { return filter_.isEmpty() || name.contains(filter_); }

    // Runs and prints one row unless it is not wanted; `pairs` is the row's default count.
    PairedResult Run(const QString& name, const cvl::bench::Run& ours,
                     const cvl::bench::Run& anchor, int pairs = 11)
    {
        if (!Wanted(name))
            return {};
        const PairedResult result = RunPaired(pairs_ > 0 ? pairs_ : pairs, ours, anchor);
        PrintRow(name, result);
        failed_ = failed_ || !result.Ok;
        return result;
    }

    // A failure that happened outside a row (a server that did not start).
    void Fail(const QString& why)
    {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        failed_ = true;
    }

    int ExitCode() const { return failed_ ? 1 : 0; }

private:
    int pairs_ = 0;
    QString filter_;
    bool failed_ = false;
};

} // namespace cvl::bench
