// Unpacks the same 7-Zip-made release archive (BZIP2 entries, AES-256) with this pack and with
// `7z x`, alternately, on 1, 2 and 8 cores (both pinned to the last cores, as `taskset` does),
// and prints for each the medians of wall time and of CPU time and the median of the per-pair
// ratios (ours / 7z):
//   many: 2,000 entries of 100 KiB; small: 20,000 entries of 2 KiB; large: one entry of 300 MiB.
// The large entry is also measured against libbz2 decoding its one stream on one thread, halved
// (what two cores could at best make of it), and against each core decoding the stream at once,
// divided by the cores (what they make of it while sharing the memory caches), and the key
// derivation of an entry against the SHA-1 floor (the same SHA-1 work with plain state copies) and
// against OpenSSL's PBKDF2.
//   bench_unpack [--cores 1,2,8] [--pairs N] [--row TEXT]
// The archives are made once and kept in $CVL_BENCH_DATA (default /var/tmp/cvl-bench-unpack);
// each run unpacks into a fresh folder there. The program names that folder's file system: a
// practice's disk is ext4 with a journal (bench/ext4-image.sh makes one on a machine without).

#include "BenchFiles.h"
#include "PairedRun.h"
#include "platform/archive/Parallel.h"
#include "platform/archive/WinZipAes.h"
#include "platform/archive/WinZipPassword.h"
#include "platform/archive/ZipArchive.h"

#define OPENSSL_SUPPRESS_DEPRECATED // SHA1_Init and the rest: the floor needs plain state
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <bzlib.h>
#include <cstdio>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using cvl::bench::Median;
using cvl::bench::PairedRows;
using cvl::bench::TimeCall;
using cvl::bench::TimeProcess;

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

// Pins this thread, the threads it starts and the programs it runs to the last `cores` cores
// (the first ones are where other pinned work on a shared machine usually runs).
bool Pin(int cores)
{
    const int all = int(::sysconf(_SC_NPROCESSORS_ONLN));
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = std::max(0, all - cores); i < all; ++i)
        CPU_SET(i, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

// The archive of `c`, made by 7-Zip as release engineers make them, kept for later runs.
QString Prepare(const QString& data, const Case& c)
{
    const QString archive = data + QStringLiteral("/%1.fxc").arg(QString::fromLatin1(c.name));
    if (QFile::exists(archive))
        return archive;
    Pin(int(::sysconf(_SC_NPROCESSORS_ONLN))); // made on every core, whatever row comes next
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
    const QString partial = archive + QStringLiteral(".part.zip");
    QFile::remove(partial);
    const bool made =
        TimeProcess(QStringLiteral("7z"),
                    {"a", "-tzip", "-mm=BZip2", "-mem=AES256",
                     "-p" + QString::fromLatin1(kPassword), partial, source + QStringLiteral("/*")},
                    QProcessEnvironment::systemEnvironment(), 3600 * 1000) > 0;
    if (!made || !QFile::rename(partial, archive))
        return {};
    QDir(source).removeRecursively();
    return archive;
}

// CPU time of this process (all its threads) and of its waited-for children, in seconds.
double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString Load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readLine().trimmed())
                                          : QString();
}

// The decrypted BZIP2 data of the first entry of a 7-Zip-made AES archive.
QByteArray FirstEntryStream(const QString& archive)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray zip = file.readAll();
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(zip.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(zip.constData() + at); };
    const qsizetype central = qsizetype(u32(zip.size() - 22 + 16));
    const qsizetype compressed = qsizetype(u32(central + 20));
    const qsizetype local = qsizetype(u32(central + 42));
    const qsizetype data = local + 30 + u16(local + 26) + u16(local + 28);
    const int strength = 3;
    const int salt = cvl::archive::WinZipAes::SaltSize(strength);
    cvl::archive::WinZipAes aes(kPassword, strength, QByteArrayView(zip).sliced(data, salt),
                                QByteArrayView(zip).sliced(data + salt, 2));
    QByteArray stream = zip.mid(data + salt + 2, compressed - salt - 2 - 10);
    aes.Decrypt(stream.data(), std::size_t(stream.size()));
    return stream;
}

// libbz2 decoding `stream` (one stream or several in a row) on this thread, output thrown away.
bool Bunzip(const QByteArray& stream)
{
    static thread_local std::vector<char> out(64 * 1024); // as the unpack's own decoder
    bz_stream bz{};
    bz.next_in = const_cast<char*>(stream.constData());
    bz.avail_in = unsigned(stream.size());
    while (bz.avail_in > 0) {
        if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
            return false;
        int rc = BZ_OK;
        while (rc == BZ_OK) {
            bz.next_out = out.data();
            bz.avail_out = unsigned(out.size());
            rc = BZ2_bzDecompress(&bz);
        }
        BZ2_bzDecompressEnd(&bz);
        if (rc != BZ_STREAM_END)
            return false;
    }
    return true;
}

// PBKDF2-HMAC-SHA1 with 1000 iterations, written with OpenSSL's SHA-1 on plain state copies: the
// least SHA-1 work the derivation can be done with.
void FloorDerive(const QByteArray& password, const QByteArray& salt, unsigned char* out,
                 std::size_t size)
{
    unsigned char key[64] = {};
    std::memcpy(key, password.constData(), std::size_t(password.size())); // at most 64 bytes
    SHA_CTX inner, outer;
    unsigned char pad[64];
    for (const auto& [ctx, x] : {std::pair{&inner, 0x36}, {&outer, 0x5c}}) {
        for (int i = 0; i < 64; ++i)
            pad[i] = static_cast<unsigned char>(key[i] ^ x);
        SHA1_Init(ctx);
        SHA1_Update(ctx, pad, 64);
    }
    const auto hmac = [&](const unsigned char* a, std::size_t an, const unsigned char* b,
                          std::size_t bn, unsigned char* digest) {
        SHA_CTX ctx = inner;
        SHA1_Update(&ctx, a, an);
        if (bn)
            SHA1_Update(&ctx, b, bn);
        SHA1_Final(digest, &ctx);
        ctx = outer;
        SHA1_Update(&ctx, digest, 20);
        SHA1_Final(digest, &ctx);
    };
    for (quint32 block = 1; size > 0; ++block) {
        const unsigned char index[4] = {0, 0, 0, static_cast<unsigned char>(block)};
        unsigned char u[20], t[20];
        hmac(reinterpret_cast<const unsigned char*>(salt.constData()), std::size_t(salt.size()),
             index, 4, u);
        std::memcpy(t, u, 20);
        for (int i = 1; i < 1000; ++i) {
            hmac(u, 20, nullptr, 0, u);
            for (int k = 0; k < 20; ++k)
                t[k] ^= u[k];
        }
        const std::size_t n = std::min<std::size_t>(size, 20);
        std::memcpy(out, t, n);
        out += n;
        size -= n;
    }
}

// Seconds per derivation of an AES-256 entry's 66 bytes of keys, over `count` derivations.
template <typename F> double PerDerivation(int count, F&& derive)
{
    const QByteArray salt = QByteArray("0123456789abcdef");
    unsigned char keys[66];
    const double total = TimeCall([&] {
        for (int i = 0; i < count; ++i)
            derive(salt, keys);
        return true;
    });
    return total / count;
}

void KeyDerivation(PairedRows& rows)
{
    const cvl::archive::WinZipPassword password(kPassword);
    const auto ours = [&] {
        return PerDerivation(200, [&](const QByteArray& salt, unsigned char* keys) {
            password.Derive(salt, keys, 66);
        });
    };
    rows.Run(QStringLiteral("key derivation vs SHA-1 floor"), ours, [&] {
        return PerDerivation(200, [&](const QByteArray& salt, unsigned char* keys) {
            FloorDerive(kPassword, salt, keys, 66);
        });
    });
    rows.Run(QStringLiteral("key derivation vs OpenSSL PBKDF2"), ours, [&] {
        return PerDerivation(200, [&](const QByteArray& salt, unsigned char* keys) {
            PKCS5_PBKDF2_HMAC(kPassword.constData(), int(kPassword.size()),
                              reinterpret_cast<const unsigned char*>(salt.constData()),
                              int(salt.size()), 1000, EVP_sha1(), 66, keys);
        });
    });
}

// Wall and CPU time of ours and of `7z x` on `cores` cores for one archive; for one large entry
// (its stream in `largeStream`), also ours against libbz2 decoding that stream on one thread,
// divided by the cores.
void Unpack(PairedRows& rows, const QString& data, const Case& c, int cores,
            const QByteArray& largeStream)
{
    const QString name = QStringLiteral("%1, %2 core%3")
                             .arg(QString::fromLatin1(c.name))
                             .arg(cores)
                             .arg(cores > 1 ? "s" : "");
    const QString versus = name + QStringLiteral(" vs libbz2 / %1").arg(cores);
    if (!rows.Wanted(name) && !(!largeStream.isEmpty() && rows.Wanted(versus)))
        return;
    const QString archive = Prepare(data, c);
    if (archive.isEmpty() || !Pin(cores)) {
        rows.Fail(name + QStringLiteral(": cannot make the archive or pin the cores"));
        return;
    }
    const QString out = data + QStringLiteral("/out-%1").arg(::getpid());
    std::vector<double> ourCpu, theirCpu;
    const auto ours = [&] {
        QDir(out).removeRecursively();
        const double cpu = CpuSeconds(RUSAGE_SELF);
        const double wall = TimeCall([&] {
            cvl::archive::ZipArchive zip;
            zip.SetFileName(archive);
            zip.SetPassword(kPassword);
            zip.SetBaseDir(out);
            zip.OpenArchive();
            zip.ExtractFiles();
            zip.CloseArchive();
            return true;
        });
        ourCpu.push_back(CpuSeconds(RUSAGE_SELF) - cpu);
        return wall;
    };
    const auto sevenZip = [&] {
        QDir(out).removeRecursively();
        const double cpu = CpuSeconds(RUSAGE_CHILDREN);
        const double wall =
            TimeProcess(QStringLiteral("7z"),
                        {"x", "-y", "-p" + QString::fromLatin1(kPassword), "-o" + out, archive},
                        QProcessEnvironment::systemEnvironment(), 3600 * 1000);
        theirCpu.push_back(CpuSeconds(RUSAGE_CHILDREN) - cpu);
        return wall;
    };
    const int pairs = c.files == 1 || c.size * c.files > (100 << 20) ? 5 : 7;
    const auto cpuLine = [&](const char* anchor, const QString& before) {
        std::printf("%-40s cpu  %9.3f s  %-6s %9.3f s  ratio %5.2f  load %s .. %s\n", "",
                    Median(ourCpu), anchor, Median(theirCpu), Median(ourCpu) / Median(theirCpu),
                    qPrintable(before.section(u' ', 0, 2)), qPrintable(Load().section(u' ', 0, 2)));
        ourCpu.clear();
        theirCpu.clear();
    };
    if (rows.Wanted(name)) {
        const QString before = Load();
        rows.Run(name, ours, sevenZip, pairs);
        cpuLine("7z x", before);
    }
    if (!largeStream.isEmpty() && rows.Wanted(versus)) {
        // The anchor's CPU time is that of the one decoding thread, not halved.
        const QString before = Load();
        rows.Run(
            versus, ours,
            [&] {
                const double cpu = CpuSeconds(RUSAGE_SELF);
                const double wall = TimeCall([&] { return Bunzip(largeStream); });
                theirCpu.push_back(CpuSeconds(RUSAGE_SELF) - cpu);
                return wall / cores;
            },
            pairs);
        cpuLine("libbz2", before);
        // The same, with each core decoding the whole stream at once: what the cores make of
        // libbz2 when they share the memory caches, as ours does.
        if (cores > 1)
            rows.Run(
                name + QStringLiteral(" vs libbz2 x%1 at once / %1").arg(cores), ours,
                [&] {
                    return TimeCall([&] {
                               std::vector<std::thread> threads;
                               std::atomic<bool> ok{true};
                               for (int i = 0; i < cores; ++i)
                                   threads.emplace_back([&] {
                                       if (!Bunzip(largeStream))
                                           ok = false;
                                   });
                               for (std::thread& thread : threads)
                                   thread.join();
                               return ok.load();
                           }) /
                           cores;
                },
                pairs);
    }
    QDir(out).removeRecursively();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PairedRows rows(argc, argv);
    QList<int> coreCounts{1, 2, 8};
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--cores") == 0) {
            coreCounts.clear();
            for (const QString& n : QString::fromLatin1(argv[i + 1]).split(u','))
                coreCounts.append(n.toInt());
        }
    const QString data = qEnvironmentVariable("CVL_BENCH_DATA", "/var/tmp/cvl-bench-unpack");
    QDir().mkpath(data);
    std::printf("files in %s: %s\n", qPrintable(data), qPrintable(cvl::bench::FileSystem(data)));
    const Case cases[] = {
        {"many", 2000, 100 * 1024}, {"small", 20000, 2 * 1024}, {"large", 1, qint64(300) << 20}};
    try {
        if (rows.Wanted(QStringLiteral("key derivation vs ")))
            KeyDerivation(rows);
        QByteArray largeStream;
        for (const int cores : coreCounts)
            for (const Case& c : cases) {
                if (c.files == 1 && largeStream.isEmpty() &&
                    rows.Wanted(QStringLiteral("large, %1 core%2 vs libbz2 / %1")
                                    .arg(cores)
                                    .arg(cores > 1 ? "s" : ""))) {
                    const QString archive = Prepare(data, c);
                    largeStream = archive.isEmpty() ? QByteArray() : FirstEntryStream(archive);
                }
                Unpack(rows, data, c, cores, c.files == 1 ? largeStream : QByteArray());
            }
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "peak memory (ours, this process): %ld MiB; blocks decoded apart %llu, entries "
        "given back to one thread %llu\n",
        usage.ru_maxrss / 1024,
        static_cast<unsigned long long>(cvl::archive::ForcedDecodingThreads::BlocksDecoded()),
        static_cast<unsigned long long>(cvl::archive::ForcedDecodingThreads::GaveUp()));
    return rows.ExitCode();
}
