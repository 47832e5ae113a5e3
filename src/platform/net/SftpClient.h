#pragma once

#include "platform/net/StallWatchdog.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>

struct sftp_session_struct;
struct ssh_session_struct;

namespace cvl::net {

class SshSession;

// The kind of SFTP request a success notice reports.
enum class SftpOperation
{
    Open,
    Close,
    Read,
    Write,
    OpenDir,
    ReadDir,
    MakeDir,
    Remove,
    Rename,
    Stat
};

// One entry of a remote directory listing.
struct SftpEntry
{
    QString name;
    QString longName; // the server's "ls -l" line; may be empty
    quint64 size = 0;
    // The creation time when the server reports one, else the modification time (SFTP version 3
    // servers such as OpenSSH's report no creation time); invalid when neither is known.
    QDateTime creationTime;
};

// The SFTP subsystem over an SshSession (libssh, opened lazily). Every request blocks until the
// server answers or Timeout passes without an answer (the connection is then cut), and throws
// SshError on failure. Remote paths
// go to the server unchanged. The handlers are called synchronously from inside the requests.
class SftpClient : public QObject
{
public:
    SftpClient() = default;
    ~SftpClient() override;
    Q_DISABLE_COPY_MOVE(SftpClient)

    int Timeout = 120; // seconds
    // Bytes of a download asked for and not yet received, in requests of at most 64 KiB.
    int ReadBlockSize = 2 * 1048576;
    int WriteBlockSize = 65536; // bytes sent by each write of an upload

    std::function<void()> OnConnect;
    std::function<void()> OnDisconnect;
    std::function<void(const SftpEntry&)> OnDirectoryList;
    // File name, handle, offset, count and end flag of each block moved.
    std::function<void(const QString&, const QByteArray&, quint64, int, bool)> OnData;
    // Operation, file name, handle (empty when none) and a short text of each request that worked.
    std::function<void(SftpOperation, const QString&, const QByteArray&, const QString&)> OnSuccess;

    // Opens the SFTP subsystem on the connected session; a session already open is closed first.
    void Initialize(SshSession& session);
    // Closes the SFTP subsystem; the SSH connection stays.
    void Disconnect();
    bool Active() const { return sftp_ != nullptr; }

    // Opens the directory and closes the handle again.
    void ProbeDirectory(const QString& path);
    // Reads every entry of the directory into OnDirectoryList; the handle is closed in any case.
    void ListDirectory(const QString& path);
    // Makes one directory with the server's default permissions.
    void MakeDirectory(const QString& path);
    void RemoveFile(const QString& path);
    // Renames without replacing an existing NewName.
    void RenameFile(const QString& oldName, const QString& newName);
    // The size of the entry itself (a symbolic link is not followed).
    quint64 FileSize(const QString& path);
    // Uploads a local file; an existing remote file is replaced only with overwrite. A remote file
    // left incomplete by a failure is removed.
    void UploadFile(const QString& localFile, const QString& remoteFile, bool overwrite);
    // Downloads into the local file, which is replaced only once the whole file has arrived.
    void DownloadFile(const QString& remoteFile, const QString& localFile);

private:
    sftp_session_struct* Session(); // the open session; throws when there is none
    [[noreturn]] void Fail(const QString& what, const QString& path);
    QString Why() const; // the reason of the last failed request
    StallWatchdog::Scope Watch(ssh_session_struct* session);
    void Notify(SftpOperation operation, const QString& file, const QByteArray& handle,
                const QString& message);

    sftp_session_struct* sftp_ = nullptr;
    StallWatchdog watchdog_;
};

} // namespace cvl::net
