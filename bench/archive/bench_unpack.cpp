// Unpacks the same 7-Zip-made release archive (BZIP2 entries, AES-256) with this pack and with
// `7z x`, alternately, and prints both medians and the median of the per-pair ratios (ours / 7z).
//   bench_unpack [many|small|large|all] [runs]
// many: 2,000 entries of 100 KiB; small: 20,000 entries of 2 KiB; large: one entry of 300 MiB.
// The archives are made once and kept in $CVL_BENCH_DATA (default /var/tmp/cvl-bench-unpack);
// each run unpacks into a fresh folder there. Run it pinned too: taskset -c 0,1 bench_unpack.

#include "platform/archive/ZipArchive.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

const QByteArray kPassword = "BenchPrefix0000/Bench-Suffix-000";

struct Case
{
    const char* name;
    int files;
    qint64 size;
};

// Text-like content that BZIP2 shrinks about as much as program files: words drawn at random.
QByteArray Content(qint64 size, quint32 seed)
{
    static const QList<QByteArray> words = [] {
        QList<QByteArray> list;
        QRandomGenerator g(1);
        for (int i = 0; i < 4096; ++i) {
            QByteArray w;
            for (int n = 2 + int(g.bounded(9)); n > 0; --n)
                w += char('a' + g.bounded(26));
            list.append(w);
        }
        return list;
    }();
    QRandomGenerator g(seed);
    QByteArray out;
    out.reserve(size + 16);
    while (out.size() < size) {
        out += words[int(g.bounded(words.size()))];
        out += g.bounded(12) == 0 ? '\n' : ' ';
    }
    out.truncate(size);
    return out;
}

bool Run(const QString& program, const QStringList& args, const QString& folder)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The archive of `c`, made by 7-Zip as release engineers make them, kept for later runs.
QString Prepare(const QString& data, const Case& c)
{
    const QString archive = data + QStringLiteral("/%1.fxc").arg(QString::fromLatin1(c.name));
    if (QFile::exists(archive))
        return archive;
    const QString source = data + QStringLiteral("/%1.src").arg(QString::fromLatin1(c.name));
    QDir(source).removeRecursively();
    QDir().mkpath(source);
    for (int i = 0; i < c.files; ++i) {
        QFile f(source + QStringLiteral("/f%1.dat").arg(i, 5, 10, QChar(u'0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(Content(c.size, quint32(i))) != c.size)
            return {};
    }
    std::printf("making %s ...\n", c.name);
    std::fflush(stdout);
    const QString partial = archive + QStringLiteral(".part");
    QFile::remove(partial);
    if (!Run(QStringLiteral("7z"),
             {"a", "-tzip", "-mm=BZip2", "-mem=AES256", "-p" + QString::fromLatin1(kPassword),
              partial, "."},
             source) ||
        !QFile::rename(partial, archive))
        return {};
    QDir(source).removeRecursively();
    return archive;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void Bench(const QString& data, const Case& c, int runs)
{
    const QString archive = Prepare(data, c);
    if (archive.isEmpty()) {
        std::printf("%s: cannot make the archive\n", c.name);
        return;
    }
    const QString out = data + QStringLiteral("/out");
    std::vector<double> ours, theirs, ratios;
    for (int run = 0; run < runs; ++run) {
        QDir(out).removeRecursively();
        QElapsedTimer timer;
        timer.start();
        cvl::archive::ZipArchive zip;
        zip.SetFileName(archive);
        zip.SetPassword(kPassword);
        zip.SetBaseDir(out);
        zip.OpenArchive();
        zip.ExtractFiles();
        zip.CloseArchive();
        ours.push_back(double(timer.nsecsElapsed()) / 1e6);
        QDir(out).removeRecursively();
        timer.restart();
        if (!Run(QStringLiteral("7z"),
                 {"x", "-y", "-p" + QString::fromLatin1(kPassword), "-o" + out, archive}, data)) {
            std::printf("%s: 7z failed\n", c.name);
            return;
        }
        theirs.push_back(double(timer.nsecsElapsed()) / 1e6);
        ratios.push_back(ours.back() / theirs.back());
    }
    QDir(out).removeRecursively();
    std::printf(
        "%-6s %5d x %9lld B: ours %8.1f ms, 7z x %8.1f ms, ratio %.2f (median of %d pairs)\n",
        c.name, c.files, static_cast<long long>(c.size), Median(ours), Median(theirs),
        Median(ratios), runs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const QString data = qEnvironmentVariable("CVL_BENCH_DATA", "/var/tmp/cvl-bench-unpack");
    QDir().mkpath(data);
    const Case cases[] = {
        {"many", 2000, 100 * 1024}, {"small", 20000, 2 * 1024}, {"large", 1, qint64(300) << 20}};
    try {
        for (const Case& c : cases)
            if (which == u"all" || which == QLatin1String(c.name))
                Bench(data, c, runs);
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory (ours, this process): %ld MiB\n", usage.ru_maxrss / 1024);
    return 0;
}
