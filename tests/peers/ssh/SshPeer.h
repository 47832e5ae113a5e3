#pragma once

// Test fixture: runs OpenSSH's sshd (/usr/sbin/sshd) in the foreground on a free port of 127.0.0.1
// with its own configuration and a throw-away host key, for one local account that logs in with a
// password and gets SFTP only, starting in a folder of the fixture. Stopped by its process id.
//
// sshd checks passwords against the system's accounts, so the fixture needs root: it creates the
// account when missing (no home, no login shell) and sets its password for the run. While it runs
// it holds a lock per account, so parallel tests using the same account wait for each other; when
// it stops it locks the account's password again.

#include "PeerProcess.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

class SshPeer
{
public:
    static constexpr const char* kDefaultUser = "cvlsftptest";
    static constexpr const char* kSshd = "/usr/sbin/sshd";
    static constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

    SshPeer() = default;
    Q_DISABLE_COPY_MOVE(SshPeer)
    ~SshPeer() { Stop(); }

    // Why the peer cannot run here (not root, no sshd), or empty when it can.
    static QString Unavailable()
    {
        if (::geteuid() != 0)
            return QStringLiteral("the SSH test server needs root (sshd checks passwords of "
                                  "system accounts)");
        if (!QFileInfo(QString::fromLatin1(kSshd)).isExecutable())
            return QStringLiteral("%1 is missing (Debian package openssh-server)")
                .arg(QString::fromLatin1(kSshd));
        return {};
    }

    // Starts sshd for `user` with `password` (a fresh random one when empty). False with
    // ErrorText() when it did not come up.
    bool Start(const QString& user = QString::fromLatin1(kDefaultUser),
               const QString& password = {})
    {
        Stop();
        error_ = Unavailable();
        if (!error_.isEmpty())
            return false;
        user_ = user;
        password_ = password.isEmpty() ? RandomPassword() : password;
        if (!LockAccount() || !PrepareAccount() || !PrepareFolders())
            return Abort();
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (Launch())
                return true;
            if (!retryable_)
                break;
        }
        return Abort();
    }

    // Makes the SFTP sessions of the next Start() run OpenSSH's sftp-server behind `script` (a
    // Python program that sshd starts as "python3 script LOG sftp-server -d DataFolder()"), for
    // answers that OpenSSH's own server never gives. sshd runs such a command through the
    // account's shell: the account gets /bin/sh until Stop().
    void SetSftpRelay(const QString& script) { relay_ = script; }
    // What the relay wrote to its LOG so far.
    QString RelayLog() const
    {
        QFile file(dir_ ? RelayLogFile() : QString());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Ends sshd by its process id (SIGTERM, then SIGKILL), locks the account's password again and
    // gives the account to the next test.
    void Stop()
    {
        process_.Stop();
        if (lockFd_ >= 0) {
            Run(QStringLiteral("/usr/sbin/usermod"), {QStringLiteral("-L"), user_});
            if (!relay_.isEmpty())
                Run(QStringLiteral("/usr/sbin/usermod"),
                    {QStringLiteral("-s"), QStringLiteral("/usr/sbin/nologin"), user_});
            ::close(lockFd_);
            lockFd_ = -1;
        }
        dir_.reset();
        port_ = 0;
    }

    QString Host() const { return QStringLiteral("127.0.0.1"); }
    quint16 Port() const { return port_; }
    QString User() const { return user_; }
    QString Password() const { return password_; }
    qint64 Pid() const { return process_.Pid(); }
    bool Running() const { return process_.Running(); }
    QString ErrorText() const { return error_; }
    // What sshd logged so far.
    QString Log() const
    {
        QFile file(dir_ ? LogFile() : QString());
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    // The folder where SFTP sessions start: relative remote paths land here.
    QString DataFolder() const { return dir_ ? dir_->filePath(QStringLiteral("data")) : QString(); }

    // Makes a folder (with its parents) or a file below DataFolder() owned by the account, as
    // if it had made them itself; `relative` uses '/'.
    bool MakeRemoteFolder(const QString& relative) const
    {
        return QDir().mkpath(DataFolder() + QLatin1Char('/') + relative) && HandOver(relative);
    }
    bool MakeRemoteFile(const QString& relative, const QByteArray& content) const
    {
        const QString path = DataFolder() + QLatin1Char('/') + relative;
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(content) != content.size())
            return false;
        file.close();
        return HandOver(relative);
    }

    // The known-hosts line of the running server: "[127.0.0.1]:port type base64".
    QString KnownHostsLine() const
    {
        return QStringLiteral("[%1]:%2 %3").arg(Host()).arg(port_).arg(publicKey_);
    }

    // Writes (or appends) the known-hosts line to `file`.
    bool WriteKnownHosts(const QString& file, bool append = false) const
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate)))
            return false;
        return out.write(KnownHostsLine().toUtf8() + '\n') > 0;
    }

    // A known-hosts line for this host and port with another, freshly made key of `type` (a
    // changed key).
    static QString ForeignKeyLine(const QString& hostAndPort,
                                  const QString& type = QStringLiteral("ed25519"))
    {
        QTemporaryDir dir;
        const QString key = dir.filePath(QStringLiteral("key"));
        if (!Run(QStringLiteral("/usr/bin/ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), QString(),
                  QStringLiteral("-f"), key}))
            return {};
        return hostAndPort + QLatin1Char(' ') + PublicKeyOf(key + QStringLiteral(".pub"));
    }

private:
    static QString RandomPassword()
    {
        QByteArray bytes(18, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(QRandomGenerator::system()->bounded(256));
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
    }

    static bool Run(const QString& program, const QStringList& arguments,
                    const QByteArray& input = {}, QString* output = nullptr)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForStarted(10000))
            return false;
        if (!input.isEmpty())
            process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(5000);
            return false;
        }
        if (output != nullptr)
            *output = QString::fromLocal8Bit(process.readAll()).trimmed();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // "type base64" of an OpenSSH public-key file.
    static QString PublicKeyOf(const QString& file)
    {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return {};
        const QStringList fields =
            QString::fromLatin1(in.readAll()).simplified().split(QLatin1Char(' '));
        return fields.size() >= 2 ? fields[0] + QLatin1Char(' ') + fields[1] : QString();
    }

    bool LockAccount()
    {
        const QByteArray path =
            QStringLiteral("/run/cvl-ssh-peer-%1.lock").arg(user_).toLocal8Bit();
        lockFd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd_ < 0) {
            error_ =
                QStringLiteral("cannot open the account lock %1").arg(QString::fromLocal8Bit(path));
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        while (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
            if (waited.elapsed() > 240000) {
                error_ = QStringLiteral("another test holds the account %1").arg(user_);
                ::close(lockFd_);
                lockFd_ = -1;
                return false;
            }
            QThread::msleep(100);
        }
        return true;
    }

    bool PrepareAccount()
    {
        const QByteArray name = user_.toLocal8Bit();
        for (int attempt = 0; ::getpwnam(name.constData()) == nullptr; ++attempt) {
            // useradd fails while another program holds the password files; try again.
            QString output;
            if (Run(QStringLiteral("/usr/sbin/useradd"),
                    {QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"),
                     QStringLiteral("/nonexistent"), QStringLiteral("--shell"),
                     QStringLiteral("/usr/sbin/nologin"), QStringLiteral("--comment"),
                     QStringLiteral("Carevale SFTP test account"), user_},
                    {}, &output))
                continue;
            if (attempt >= 10) {
                error_ = QStringLiteral("cannot create the account %1: %2").arg(user_, output);
                return false;
            }
            QThread::msleep(500);
        }
        if (!relay_.isEmpty() && !Run(QStringLiteral("/usr/sbin/usermod"),
                                      {QStringLiteral("-s"), QStringLiteral("/bin/sh"), user_})) {
            error_ = QStringLiteral("cannot give %1 a shell for the SFTP relay").arg(user_);
            return false;
        }
        QString output;
        if (!Run(QStringLiteral("/usr/sbin/chpasswd"), {},
                 (user_ + QLatin1Char(':') + password_ + QLatin1Char('\n')).toLocal8Bit(),
                 &output)) {
            error_ = QStringLiteral("cannot set the password of %1: %2").arg(user_, output);
            return false;
        }
        return true;
    }

    bool PrepareFolders()
    {
        // sshd's privilege separation folder.
        if (!QFileInfo(QStringLiteral("/run/sshd")).isDir() && ::mkdir("/run/sshd", 0755) != 0) {
            error_ = QStringLiteral("cannot make /run/sshd");
            return false;
        }
        dir_ = std::make_unique<QTemporaryDir>();
        if (!dir_->isValid()) {
            error_ = QStringLiteral("cannot make a temporary folder");
            return false;
        }
        // The account must reach its starting folder below the private folder.
        ::chmod(QFile::encodeName(dir_->path()).constData(), 0711);
        const QString data = DataFolder();
        const passwd* account = ::getpwnam(user_.toLocal8Bit().constData());
        if (!QDir().mkpath(data) || account == nullptr ||
            ::chown(QFile::encodeName(data).constData(), account->pw_uid, account->pw_gid) != 0) {
            error_ = QStringLiteral("cannot prepare the folder %1").arg(data);
            return false;
        }
        const QString key = dir_->filePath(QStringLiteral("ssh_host_ed25519_key"));
        if (!Run(QStringLiteral("/usr/bin/ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                  QStringLiteral("-N"), QString(), QStringLiteral("-C"),
                  QStringLiteral("cvl-ssh-peer"), QStringLiteral("-f"), key})) {
            error_ = QStringLiteral("ssh-keygen failed");
            return false;
        }
        publicKey_ = PublicKeyOf(key + QStringLiteral(".pub"));
        // The account reads the relay from the fixture's folder and writes its log there.
        if (!relay_.isEmpty() && (!QFile::copy(relay_, RelayCopy()) ||
                                  ::chmod(QFile::encodeName(RelayCopy()).constData(), 0644) != 0 ||
                                  !QFile(RelayLogFile()).open(QIODevice::WriteOnly) ||
                                  ::chown(QFile::encodeName(RelayLogFile()).constData(),
                                          account->pw_uid, account->pw_gid) != 0)) {
            error_ = QStringLiteral("cannot copy the SFTP relay %1").arg(relay_);
            return false;
        }
        return !publicKey_.isEmpty();
    }

    // Gives every entry on the way from DataFolder() to `relative` to the account.
    bool HandOver(const QString& relative) const
    {
        const passwd* account = ::getpwnam(user_.toLocal8Bit().constData());
        if (account == nullptr)
            return false;
        QString path = DataFolder();
        for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            path += QLatin1Char('/') + part;
            if (::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid) != 0)
                return false;
        }
        return true;
    }

    static quint16 FreePort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        return probe.serverPort();
    }

    bool WriteConfig(const QString& file)
    {
        const QString data = DataFolder();
        const QString sftp = relay_.isEmpty() ? QStringLiteral("internal-sftp -d %1").arg(data)
                                              : QStringLiteral("/usr/bin/python3 %1 %2 %3 -d %4")
                                                    .arg(RelayCopy(), RelayLogFile(),
                                                         QString::fromLatin1(kSftpServer), data);
        const QStringList lines{
            QStringLiteral("Port %1").arg(port_),
            QStringLiteral("ListenAddress 127.0.0.1"),
            QStringLiteral("HostKey %1")
                .arg(dir_->filePath(QStringLiteral("ssh_host_ed25519_key"))),
            QStringLiteral("PidFile %1").arg(dir_->filePath(QStringLiteral("sshd.pid"))),
            QStringLiteral("AllowUsers %1").arg(user_),
            QStringLiteral("PasswordAuthentication yes"),
            QStringLiteral("PermitEmptyPasswords no"),
            QStringLiteral("KbdInteractiveAuthentication no"),
            QStringLiteral("PubkeyAuthentication no"),
            QStringLiteral("AuthorizedKeysFile none"),
            QStringLiteral("PermitRootLogin no"),
            QStringLiteral("UsePAM no"),
            QStringLiteral("StrictModes no"),
            QStringLiteral("UseDNS no"),
            QStringLiteral("MaxAuthTries 3"),
            QStringLiteral("LoginGraceTime 60"),
            QStringLiteral("AllowTcpForwarding no"),
            QStringLiteral("AllowAgentForwarding no"),
            QStringLiteral("X11Forwarding no"),
            QStringLiteral("PermitTunnel no"),
            QStringLiteral("LogLevel VERBOSE"),
            QStringLiteral("Subsystem sftp %1").arg(sftp),
            QStringLiteral("ForceCommand %1").arg(sftp),
        };
        QFile out(file);
        return out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               out.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n') > 0;
    }

    bool Launch()
    {
        retryable_ = false;
        port_ = FreePort();
        const QString config = dir_->filePath(QStringLiteral("sshd_config"));
        if (port_ == 0 || !WriteConfig(config)) {
            error_ = QStringLiteral("cannot write the sshd configuration");
            return false;
        }
        // The log goes to a file: a pipe that nobody reads while the test runs would fill up and
        // stop the server in the middle of a login.
        QFile::remove(LogFile());
        const QByteArray ready =
            QStringLiteral("Server listening on 127.0.0.1 port %1").arg(port_).toLatin1();
        QByteArray seen;
        const bool started = process_.StartAndWait(
            QString::fromLatin1(kSshd),
            {QStringLiteral("-D"), QStringLiteral("-E"), LogFile(), QStringLiteral("-f"), config},
            QProcess::StandardError,
            [&](const QByteArray&) { return Log().contains(QString::fromLatin1(ready)); }, &seen,
            20000);
        if (!started) {
            error_ = QStringLiteral("sshd did not start: %1")
                         .arg((QString::fromLocal8Bit(seen) + Log()).trimmed());
            retryable_ = Log().contains(QLatin1String("Address already in use"));
        }
        return started;
    }

    QString LogFile() const { return dir_->filePath(QStringLiteral("sshd.log")); }
    QString RelayCopy() const { return dir_->filePath(QStringLiteral("sftp_relay.py")); }
    QString RelayLogFile() const { return dir_->filePath(QStringLiteral("sftp_relay.log")); }

    bool Abort()
    {
        const QString why = error_;
        Stop();
        error_ = why;
        return false;
    }

    PeerProcess process_;
    std::unique_ptr<QTemporaryDir> dir_;
    QString user_;
    QString password_;
    QString publicKey_;
    QString error_;
    QString relay_;
    quint16 port_ = 0;
    int lockFd_ = -1;
    bool retryable_ = false;
};
