// A 512 MiB release file fetched on loopback from the test servers (nginx for HTTP and HTTPS,
// pyftpdlib for FTP), ours against `curl -o`, alternately in one run (support/PairedRun.h):
//   - the download with the progress window shown (offscreen platform), as the update runs it;
//   - the temporary-file step alone: our download against our bare client writing straight into
//     the target;
//   - file, signature and check: ours with the release check against our download alone, and
//     against `curl` + `curl` + `minisign -V`.
// Prints each row and, at the end, the peak resident memory of this process.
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
#include <sys/resource.h>

using namespace cvl;

namespace {

const QString kName = QStringLiteral("cvlclient.fxc");

struct Setup
{
    QTemporaryDir folder;
    FtpPeer ftp;
    WebPeer web;
    test::MinisignKey key;
    QString local;      // our target
    QString curlOutput; // the anchor's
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
};

bool Prepare(Setup& s, qint64 mib, QString& why)
{
    s.size = mib * 1024 * 1024;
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
    QFile ini(program + QStringLiteral("install.ini"));
    if (!QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/install.ini"),
                     ini.fileName()) ||
        !ini.open(QIODevice::Append))
        return (why = QStringLiteral("no install.ini beside the benchmark")), false;
    ini.write("\r\n[Release]\r\nPublicKeys=" + s.key.PublicKeyLine().toLatin1() +
              "\r\n[Download]\r\nCaBundle=" + QFile::encodeName(s.web.CaFile()) + "\r\n");
    ini.close();
    os::SetProgramFolderOverride(program);
    s.local = s.folder.filePath(QStringLiteral("local/")) + kName;
    s.curlOutput = s.folder.filePath(QStringLiteral("curl/")) + kName;
    QDir().mkpath(QFileInfo(s.local).path());
    QDir().mkpath(QFileInfo(s.curlOutput).path());
    return true;
}

double Curl(const Setup& s, const QString& url, const QString& output)
{
    QStringList args{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), output};
    if (url.startsWith(QLatin1String("https")))
        args << QStringLiteral("--cacert") << s.web.CaFile();
    return bench::TimeProcess(QStringLiteral("curl"), args << url);
}

// The anchor of the checked download: the file, its signature, then minisign's verdict.
double CurlAndVerify(const Setup& s, const QString& url)
{
    const double file = Curl(s, url, s.curlOutput);
    const double sig = file < 0 ? -1
                                : Curl(s, url + QStringLiteral(".minisig"),
                                       s.curlOutput + QStringLiteral(".minisig"));
    const double check =
        sig < 0
            ? -1
            : bench::TimeProcess(QStringLiteral("minisign"),
                                 {QStringLiteral("-V"), QStringLiteral("-q"), QStringLiteral("-P"),
                                  s.key.PublicKeyLine(), QStringLiteral("-m"), s.curlOutput});
    return check < 0 ? -1 : file + sig + check;
}

double OursHttp(const Setup& s, const QString& url, const TAuthenticityCheck& check = {},
                bool window = true)
{
    return bench::TimeCall([&] {
        return TransferFileHTTP(s.local, url, window, QString(), check, kName) && s.Whole(s.local);
    });
}

double OursFtp(const Setup& s, const TAuthenticityCheck& check = {}, bool window = true)
{
    return bench::TimeCall([&] {
        return TransferFileFTP(s.Credentials(), s.local, s.Remote(), window, QString(), check,
                               kName) &&
               s.Whole(s.local);
    });
}

// Our clients writing straight into the target, without the temporary file and its rename.
double BareHttp(const Setup& s)
{
    return bench::TimeCall([&] {
        QFile file(s.local);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return false;
        net::HttpClient http;
        try {
            http.Get(s.Http(), file);
        } catch (const net::TransferError&) {
            return false;
        }
        return s.Whole(s.local);
    });
}

double BareFtp(const Setup& s)
{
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
    const TAuthenticityCheck check = ReleaseAuthenticityCheck();
    const QString size = QStringLiteral("%1 MiB").arg(mib);
    const int pairs = 7;

    rows.Run(
        QStringLiteral("HTTP %1 vs curl -o").arg(size), [&] { return OursHttp(s, s.Http()); },
        [&] { return Curl(s, s.Http(), s.curlOutput); }, pairs);
    rows.Run(
        QStringLiteral("HTTPS %1 vs curl -o").arg(size), [&] { return OursHttp(s, s.Https()); },
        [&] { return Curl(s, s.Https(), s.curlOutput); }, pairs);
    rows.Run(
        QStringLiteral("FTP %1 vs curl -o").arg(size), [&] { return OursFtp(s); },
        [&] { return Curl(s, s.Ftp(), s.curlOutput); }, pairs);
    // Without the window on either side: only the temporary file and its rename differ.
    rows.Run(
        QStringLiteral("HTTP temporary-file step vs bare client"),
        [&] { return OursHttp(s, s.Http(), {}, false); }, [&] { return BareHttp(s); }, pairs);
    rows.Run(
        QStringLiteral("FTP temporary-file step vs bare client"),
        [&] { return OursFtp(s, {}, false); }, [&] { return BareFtp(s); }, pairs);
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
