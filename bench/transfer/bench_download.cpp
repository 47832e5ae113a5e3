// A 512 MiB release file fetched on loopback from the test servers (nginx for HTTP and HTTPS,
// pyftpdlib for FTP), ours against an anchor, alternately in one run (support/PairedRun.h). Every
// run writes a new file on both sides (the earlier output is removed first, outside the timing):
// writing over an earlier file, or renaming over it, makes ext4 flush the data at close.
//   - the download with the progress window shown (offscreen platform), as the update runs it,
//     syncs before it publishes: against `curl -o` followed by a sync of its file;
//   - our bare clients writing straight into a new file against `curl -o`;
//   - the temporary-file step alone: our download against our bare client;
//   - file, signature and check against the download alone, with the server at a practice's
//     link speed (100 MB/s, nginx limit_rate) and at full speed; against `curl` + `curl` +
//     `minisign -V`.
// The files go to a folder under $CVL_BENCH_DIR (default: the temporary folder); the program
// says which file system that is. Prints each row and, at the end, the peak resident memory.
// Run: bench_download [--pairs N] [--row TEXT] [--mib N]

#include "BenchFiles.h"
#include "FtpPeer.h"
#include "MinisignTool.h"
#include "PairedRun.h"
#include "WebPeer.h"
#include "foundation/InstallSettings.h"
#include "foundation/ReleaseAuthenticity.h"
#include "launcher/TransferFile.h"
#include "platform/net/FtpClient.h"
#include "platform/net/HttpClient.h"
#include "platform/net/TransferError.h"
#include "platform/os/Folders.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace cvl;

namespace {

const QString kName = QStringLiteral("cvlclient.fxc");
constexpr qint64 kPracticeLink = 100 * 1000 * 1000; // bytes a second

struct Setup
{
    QTemporaryDir folder{qEnvironmentVariable("CVL_BENCH_DIR", QDir::tempPath()) +
                         QStringLiteral("/cvl-bench-download-XXXXXX")};
    FtpPeer ftp;
    WebPeer web;
    WebPeer slowWeb; // at a practice's link speed
    test::MinisignKey key;
    QString local;      // our target
    QString curlFolder; // the anchor's outputs
    int runs = 0;
    qint64 size = 0;

    QString Remote() const { return QStringLiteral("/release/") + kName; }
    QString Http() const { return web.HttpBase() + Remote(); }
    QString Https() const { return web.HttpsBase() + Remote(); }
    QString Ftp() const { return QStringLiteral("ftp://127.0.0.1:%1").arg(ftp.Port()) + Remote(); }

    TFTPCredentials Credentials() const
    {
        TFTPCredentials c;
        c.FTPHost = QStringLiteral("127.0.0.1");
        c.FTPPort = ftp.Port();
        c.FTPUser = QStringLiteral("anonymous");
        return c;
    }

    bool Whole(const QString& path) const { return QFileInfo(path).size() == size; }

    // Empties the folder of `path`, so that the next run writes a new file there.
    static void Clear(const QString& path)
    {
        QDir folder(QFileInfo(path).path());
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
            folder.remove(name);
    }

    // A new name for curl's next output, in an emptied folder.
    QString NewCurlOutput()
    {
        Clear(curlFolder + QStringLiteral("/x"));
        return curlFolder + QStringLiteral("/%1-").arg(++runs) + kName;
    }
};

bool Prepare(Setup& s, qint64 mib, QString& why)
{
    s.size = mib * 1024 * 1024;
    if (!s.folder.isValid())
        return (why = QStringLiteral("no folder for the files")), false;
    const QString served = s.folder.filePath(QStringLiteral("served/release/"));
    const QString program = s.folder.filePath(QStringLiteral("program/"));
    QDir().mkpath(served);
    QDir().mkpath(program);
    if (!bench::WriteRandomFile(served + kName, s.size))
        return (why = QStringLiteral("cannot write the served file")), false;
    if (!s.key.Generate(s.folder.path(), QStringLiteral("release")) || !s.key.Sign(served + kName))
        return (why = QStringLiteral("minisign failed")), false;
    if (!s.ftp.Start(s.folder.filePath(QStringLiteral("served"))))
        return (why = s.ftp.ErrorText()), false;
    if (!s.web.Start(s.folder.filePath(QStringLiteral("served"))))
        return (why = s.web.ErrorText()), false;
    if (!s.slowWeb.Start(s.folder.filePath(QStringLiteral("served")), kPracticeLink))
        return (why = s.slowWeb.ErrorText()), false;
    QFile ini(program + QStringLiteral("install.ini"));
    if (!QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/install.ini"),
                     ini.fileName()) ||
        !ini.open(QIODevice::Append))
        return (why = QStringLiteral("no install.ini beside the benchmark")), false;
    // Both servers' certificates come from their own throw-away CA: trust both.
    const QString cas = s.folder.filePath(QStringLiteral("cas.pem"));
    QFile bundle(cas);
    if (!bundle.open(QIODevice::WriteOnly))
        return (why = QStringLiteral("cannot write the CA bundle")), false;
    for (const QString& ca : {s.web.CaFile(), s.slowWeb.CaFile()}) {
        QFile file(ca);
        if (!file.open(QIODevice::ReadOnly))
            return (why = QStringLiteral("cannot read ") + ca), false;
        bundle.write(file.readAll());
    }
    bundle.close();
    ini.write("\r\n[Release]\r\nPublicKeys=" + s.key.PublicKeyLine().toLatin1() +
              "\r\n[Download]\r\nCaBundle=" + QFile::encodeName(cas) + "\r\n");
    ini.close();
    os::SetProgramFolderOverride(program);
    s.local = s.folder.filePath(QStringLiteral("local/")) + kName;
    s.curlFolder = s.folder.filePath(QStringLiteral("curl"));
    QDir().mkpath(QFileInfo(s.local).path());
    QDir().mkpath(s.curlFolder);
    return true;
}

double Curl(const Setup& s, const QString& url, const QString& output)
{
    QStringList args{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), output};
    if (url.startsWith(QLatin1String("https")))
        args << QStringLiteral("--cacert") << s.web.CaFile();
    return bench::TimeProcess(QStringLiteral("curl"), args << url);
}

// `curl -o` into a new file, then a sync of that file: what our download with its sync does.
double CurlAndSync(Setup& s, const QString& url)
{
    const QString output = s.NewCurlOutput();
    const double fetch = Curl(s, url, output);
    if (fetch < 0)
        return -1;
    const double sync = bench::TimeCall([&] {
        const int fd = ::open(QFile::encodeName(output).constData(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        return synced;
    });
    return sync < 0 ? -1 : fetch + sync;
}

// The anchor of the checked download: the file, its signature, then minisign's verdict.
double CurlAndVerify(Setup& s, const QString& url)
{
    const QString output = s.NewCurlOutput();
    const double file = Curl(s, url, output);
    const double sig =
        file < 0 ? -1
                 : Curl(s, url + QStringLiteral(".minisig"), output + QStringLiteral(".minisig"));
    const double check =
        sig < 0
            ? -1
            : bench::TimeProcess(QStringLiteral("minisign"),
                                 {QStringLiteral("-V"), QStringLiteral("-q"), QStringLiteral("-P"),
                                  s.key.PublicKeyLine(), QStringLiteral("-m"), output});
    return check < 0 ? -1 : file + sig + check;
}

double OursHttp(const Setup& s, const QString& url, const TAuthenticityCheck& check = {},
                bool window = true)
{
    Setup::Clear(s.local);
    return bench::TimeCall([&] {
        return TransferFileHTTP(s.local, url, window, QString(),
                                {.Check = check, .FileName = kName}) &&
               s.Whole(s.local);
    });
}

double OursFtp(const Setup& s, const TAuthenticityCheck& check = {}, bool window = true)
{
    Setup::Clear(s.local);
    return bench::TimeCall([&] {
        return TransferFileFTP(s.Credentials(), s.local, s.Remote(), window, QString(),
                               {.Check = check, .FileName = kName}) &&
               s.Whole(s.local);
    });
}

// Our clients writing straight into a new target, without a temporary file, rename or sync.
double BareHttp(const Setup& s, const QString& url)
{
    Setup::Clear(s.local);
    return bench::TimeCall([&] {
        QFile file(s.local);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return false;
        net::TransportOptions options;
        options.CaBundle = s.web.CaFile();
        net::HttpClient http(options);
        try {
            http.Get(url, file);
        } catch (const net::TransferError&) {
            return false;
        }
        return s.Whole(s.local);
    });
}

double BareFtp(const Setup& s)
{
    Setup::Clear(s.local);
    return bench::TimeCall([&] {
        net::FtpClient ftp;
        ftp.SetTargetHost(QStringLiteral("127.0.0.1"));
        ftp.SetTargetPort(QString::number(s.ftp.Port()));
        ftp.SetUserName(QStringLiteral("anonymous"));
        ftp.SetDirectFileName(s.local);
        ftp.SetDirectFile(true);
        // The same requests as ours: log in, ask the size, fetch.
        return ftp.Login() && ftp.FileSize(s.Remote()) == s.size &&
               ftp.RetrieveFile(s.Remote(), false) && s.Whole(s.local);
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qint64 mib = 512;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--mib") == 0)
            mib = std::atoll(argv[i + 1]);
    }
    bench::PairedRows rows(argc, argv);
    Setup s;
    QString why;
    if (!Prepare(s, mib, why)) {
        rows.Fail(why);
        return rows.ExitCode();
    }
    std::printf("%lld MiB; files in %s: %s\n", static_cast<long long>(mib),
                qPrintable(s.folder.path()), qPrintable(bench::FileSystem(s.folder.path())));
    const TAuthenticityCheck check = ReleaseAuthenticityCheck();
    const int pairs = 7;

    const QList<std::pair<QString, QString>> web{{QStringLiteral("HTTP"), s.Http()},
                                                 {QStringLiteral("HTTPS"), s.Https()}};
    for (const auto& [protocol, url] : web)
        rows.Run(
            QStringLiteral("%1 download+sync vs curl -o, sync").arg(protocol),
            [&] { return OursHttp(s, url); }, [&] { return CurlAndSync(s, url); }, pairs);
    rows.Run(
        QStringLiteral("FTP download+sync vs curl -o, sync"), [&] { return OursFtp(s); },
        [&] { return CurlAndSync(s, s.Ftp()); }, pairs);
    for (const auto& [protocol, url] : web)
        rows.Run(
            QStringLiteral("%1 bare download vs curl -o").arg(protocol),
            [&] { return BareHttp(s, url); }, [&] { return Curl(s, url, s.NewCurlOutput()); },
            pairs);
    rows.Run(
        QStringLiteral("FTP bare download vs curl -o"), [&] { return BareFtp(s); },
        [&] { return Curl(s, s.Ftp(), s.NewCurlOutput()); }, pairs);
    // Without the window on either side: the temporary file, its rename and the sync differ.
    rows.Run(
        QStringLiteral("HTTP temporary-file step vs bare client"),
        [&] { return OursHttp(s, s.Http(), {}, false); }, [&] { return BareHttp(s, s.Http()); },
        pairs);
    rows.Run(
        QStringLiteral("FTP temporary-file step vs bare client"),
        [&] { return OursFtp(s, {}, false); }, [&] { return BareFtp(s); }, pairs);
    const QList<std::pair<QString, QString>> slow{
        {QStringLiteral("HTTP"), s.slowWeb.HttpBase() + s.Remote()},
        {QStringLiteral("HTTPS"), s.slowWeb.HttpsBase() + s.Remote()}};
    for (const auto& [protocol, url] : slow)
        rows.Run(
            QStringLiteral("%1 checked vs download, 100 MB/s").arg(protocol),
            [&] { return OursHttp(s, url, check); }, [&] { return OursHttp(s, url); }, 5);
    rows.Run(
        QStringLiteral("HTTP file+signature+check vs download alone"),
        [&] { return OursHttp(s, s.Http(), check); }, [&] { return OursHttp(s, s.Http()); }, pairs);
    rows.Run(
        QStringLiteral("FTP file+signature+check vs download alone"),
        [&] { return OursFtp(s, check); }, [&] { return OursFtp(s); }, pairs);
    rows.Run(
        QStringLiteral("HTTP file+signature+check vs curl+minisign"),
        [&] { return OursHttp(s, s.Http(), check); }, [&] { return CurlAndVerify(s, s.Http()); },
        pairs);
    rows.Run(
        QStringLiteral("FTP file+signature+check vs curl+minisign"),
        [&] { return OursFtp(s, check); }, [&] { return CurlAndVerify(s, s.Ftp()); }, pairs);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory of ours: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    os::SetProgramFolderOverride({});
    return rows.ExitCode();
}
