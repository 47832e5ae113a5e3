// A 64 MiB file moved over SFTP on loopback through the SSH test server (needs root, see
// tests/peers/ssh/README.md), by the launcher's SFTP client and by OpenSSH's `sftp -b`,
// alternately. Each run is a whole session: connection, key exchange, host key check, password
// login, the transfer and the end; OpenSSH gets the password from an askpass program.
// Run: bench_sftp [--pairs N] [--row TEXT]

#include "BenchFiles.h"
#include "PairedRun.h"
#include "SshPeer.h"
#include "launcher/cvlSFTP.h"
#include "platform/os/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

namespace {

constexpr qint64 kFileSize = 64 * 1048576;

// Opens with Truncate, so an earlier batch or password file is replaced; the result is true only
// when every byte was written and the permissions were set, which default to owner read and write.
bool WriteFile(const QString& path, const QByteArray& content,
               QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                      QFileDevice::WriteOwner)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size() && file.setPermissions(permissions);
}

class Bench
{
public:
    // Each failure goes through rows.Fail and returns false, so main returns exit code 1 without
    // running any row. The SSH server's availability is checked first, then OpenSSH's sftp; the
    // payload, server and askpass come after.
    bool Prepare(cvl::bench::PairedRows& rows)
    {
        if (const QString why = SshPeer::Unavailable(); !why.isEmpty()) {
            rows.Fail(why);
            return false;
        }
        sftpTool_ = QStandardPaths::findExecutable(QStringLiteral("sftp"));
        if (sftpTool_.isEmpty()) {
            rows.Fail(QStringLiteral("OpenSSH's sftp is not installed (openssh-client)"));
            return false;
        }
        // Points the program folder at the temporary folder, the same folder that known_hosts is
        // written to just below.
        cvl::os::SetProgramFolderOverride(cvl::os::WithTrailingSlash(folder_.path()));
        local_ = folder_.filePath(QStringLiteral("payload.bin"));
        QFile source(local_);
        // The payload is written once and then read whole into the server's payload.bin, so both
        // tools download the same 64 MiB that they upload.
        if (!cvl::bench::WriteRandomFile(local_, kFileSize) || !source.open(QIODevice::ReadOnly) ||
            !peer_.Start() ||
            !peer_.WriteKnownHosts(folder_.filePath(QStringLiteral("known_hosts"))) ||
            !peer_.MakeRemoteFile(QStringLiteral("payload.bin"), source.readAll()) ||
            !peer_.MakeRemoteFolder(QStringLiteral("up"))) {
            rows.Fail(QStringLiteral("SSH server: %1").arg(peer_.ErrorText()));
            return false;
        }
        const QString askpass = folder_.filePath(QStringLiteral("askpass"));
        const QString passwordFile = folder_.filePath(QStringLiteral("password"));
        // The password ends with a newline. The askpass script runs cat on the password file,
        // whose path it holds in single quotes, and only the owner may read and run the script.
        if (!WriteFile(passwordFile, peer_.Password().toUtf8() + '\n') ||
            !WriteFile(askpass, "#!/bin/sh\nexec cat '" + passwordFile.toUtf8() + "'\n",
                       QFileDevice::ReadOwner | QFileDevice::ExeOwner)) {
            rows.Fail(QStringLiteral("cannot write the askpass program"));
            return false;
        }
        // Starts from the system environment so the PATH seen by sftp stays the same.
        // SSH_ASKPASS_REQUIRE=force makes OpenSSH ask the askpass program for the password even
        // though a terminal may be present.
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("SSH_ASKPASS"), askpass);
        env_.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        env_.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
        return true;
    }

    // Each timed run builds a new client, so the time covers the connection, login, transfer and
    // logout. A download lands in back.bin, and an upload goes to up/ours.bin with the overwrite
    // flag set. A failed step, or a back.bin that is not exactly kFileSize bytes long, makes
    // TimeCall return -1.
    double Ours(bool download)
    {
        return cvl::bench::TimeCall([&] {
            cvl::TCarevaleSFTP sftp;
            sftp.SetTargetHost(peer_.Host());
            sftp.SetTargetPort(peer_.Port());
            sftp.SetUsername(peer_.User());
            sftp.SetPassword(peer_.Password());
            const bool ok =
                sftp.Login() &&
                (download ? sftp.RetrieveFile(QStringLiteral("payload.bin"), Back())
                          : sftp.StoreFileEx(local_, QStringLiteral("up/ours.bin"), true)) &&
                sftp.Logout();
            if (!ok)
                std::fprintf(stderr, "ours: %s\n", qPrintable(sftp.ErrorMessage));
            return ok && (!download || QFileInfo(Back()).size() == kFileSize);
        });
    }

    double Anchor(bool download)
    {
        const QString batch = folder_.filePath(QStringLiteral("batch"));
        // The batch file is rewritten on each run and holds a single get or put command.
        const QByteArray command = download ? "get payload.bin " + Back().toUtf8() + '\n'
                                            : "put " + local_.toUtf8() + " up/openssh.bin\n";
        if (!WriteFile(batch, command))
            return -1;
        const QStringList arguments{
            // Before -b, which asks for batch mode (no password) itself: the first value counts.
            QStringLiteral("-o"),
            QStringLiteral("BatchMode=no"),
            QStringLiteral("-q"),
            QStringLiteral("-b"),
            batch,
            QStringLiteral("-P"),
            QString::number(peer_.Port()),
            QStringLiteral("-o"),
            QStringLiteral("UserKnownHostsFile=%1")
                .arg(folder_.filePath(QStringLiteral("known_hosts"))),
            QStringLiteral("-o"),
            QStringLiteral("StrictHostKeyChecking=yes"),
            QStringLiteral("-o"),
            QStringLiteral("PreferredAuthentications=password"),
            QStringLiteral("%1@%2").arg(peer_.User(), peer_.Host())};
        // Returns -1 when sftp could not start, ran past the default 120 s limit or exited with a
        // non-zero code.
        const double seconds = cvl::bench::TimeProcess(sftpTool_, arguments, env_);
        return seconds >= 0 && (!download || QFileInfo(Back()).size() == kFileSize) ? seconds : -1;
    }

private:
    // Both tools download to this one file, so each run overwrites the output of the run before
    // it.
    QString Back() const { return folder_.filePath(QStringLiteral("back.bin")); }

    QTemporaryDir folder_;
    SshPeer peer_;
    QString local_;
    QString sftpTool_;
    QProcessEnvironment env_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    cvl::bench::PairedRows rows(argc, argv);
    Bench bench;
    if (!bench.Prepare(rows))
        return rows.ExitCode();
    // Seven recorded pairs per row, after one unrecorded pair, unless --pairs gives another count.
    rows.Run(
        QStringLiteral("SFTP download 64 MiB vs sftp"), [&] { return bench.Ours(true); },
        [&] { return bench.Anchor(true); }, 7);
    // Uploads go to separate names, up/ours.bin and up/openssh.bin, so the server's payload.bin
    // that the download rows read is never overwritten.
    rows.Run(
        QStringLiteral("SFTP upload 64 MiB vs sftp"), [&] { return bench.Ours(false); },
        [&] { return bench.Anchor(false); }, 7);
    return rows.ExitCode();
}
