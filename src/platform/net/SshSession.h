#pragma once

#include <QString>
#include <QtGlobal>

struct ssh_session_struct;

namespace cvl::net {

// One SSH connection (libssh, opened lazily) with a password login. The server's host key is
// trusted only when the given known-hosts file holds exactly that key for the host; no user's or
// system's SSH configuration is read, so none can weaken the check.
class SshSession
{
public:
    struct Options
    {
        QString host;
        int port = 22;
        QString user;
        QString password;
        QString knownHostsFile;
        int timeoutSeconds = 120;
    };

    SshSession() = default;
    ~SshSession();
    Q_DISABLE_COPY_MOVE(SshSession)

    // Connects, checks the host key and logs in; throws SshError with the reason. An earlier
    // connection is closed first.
    void Connect(const Options& options);
    void Disconnect();
    bool IsConnected() const;

    // The libssh session, or null before the first Connect.
    ssh_session_struct* Handle() const { return session_; }
    // Host and port as the messages name them.
    QString Address() const { return address_; }

private:
    [[noreturn]] void Fail(const QString& text);

    ssh_session_struct* session_ = nullptr;
    QString address_;
};

} // namespace cvl::net
