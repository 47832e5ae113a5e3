#pragma once

#include "platform/net/SftpClient.h"
#include "platform/net/SshSession.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace cvl {

// The SFTP client's kind of request, as reported by its success notices.
using TScSFTPOperation = net::SftpOperation;

// One remote directory entry of a listing.
struct TCarevaleFileRecord
{
    QString FFileName;
    bool FDirectory = false;
    qint32 FFileSize = 0; // the low 32 bits of the entry's size
    QDateTime FFileTime;
};

// An SSH connection with a password login and an SFTP session over it, with a few file operations
// on the remote side. No operation throws or shows anything: each returns whether it worked and
// leaves the reason of a failure in ErrorMessage.
class TCarevaleSFTP : public QObject
{
    Q_OBJECT

public:
    explicit TCarevaleSFTP(QObject* AOwner = nullptr);
    ~TCarevaleSFTP() override;

    Q_DISABLE_COPY_MOVE(TCarevaleSFTP)

    bool Login();
    bool Logout();
    bool StoreFileEx(const QString& Localfile, const QString& Remotefile, bool bOverwrite);
    bool StoreFile(const QString& Localfile, const QString& Remotefile);
    bool RetrieveFile(const QString& Remotefile, const QString& Localfile);
    bool RenameFile(const QString& OldName, const QString& NewName);
    bool CreateDir(const QString& Directory);
    bool ChangeDir(const QString& Directory);
    bool DeleteFile(const QString& Filename);
    // FileList receives a copy of the listing's records (those read before a failure);
    // lstFiles and lstDirectories its names, without "." and "..".
    bool List(QList<TCarevaleFileRecord>& FileList, const QString& Directory);
    bool List(const QString& Directory);
    // The low 32 bits of the size, or -1 when it cannot be read.
    qint32 GetFileSize(const QString& RemoteFilePath);

    QString TargetHost() const { return myTargetHost; }
    void SetTargetHost(const QString& value) { myTargetHost = value; }
    int TargetPort() const { return myTargetPort; }
    void SetTargetPort(int value) { myTargetPort = value; }
    QString Username() const { return myUsername; }
    void SetUsername(const QString& value) { myUsername = value; }
    QString Password() const { return myPassord; }
    void SetPassword(const QString& value) { myPassord = value; }
    int WriteBlockSize() const { return GetWriteBlockSize(); }

    // Handlers of the SFTP client's connect and disconnect events: tell OnConnectionStateChanged.
    void OnConnect(QObject* Sender);
    void OnDisconnect(QObject* Sender);

signals:
    void OnConnectionStateChanged(QObject* Sender, bool IsConnected);
    void OnData(QObject* Sender, int ByteCount);
    void OnSuccess(QObject* Sender, cvl::TScSFTPOperation Operation, const QString& FileName,
                   const QByteArray& Handle, const QString& Message);

private:
    // Clears ErrorMessage and runs Work; what it throws becomes ErrorPrefix + its text in
    // ErrorMessage and a false result.
    bool Attempt(const QString& ErrorPrefix, const std::function<void()>& Work);
    bool ForceRemoteDirs(const QString& Path);
    bool RemoteDirExists(const QString& Path, bool CreateIfMissing);
    void ClearFileList();
    int GetWriteBlockSize() const;
    void DoDirectoryList(const QString& Name, const QString& LongName, quint64 Size,
                         const QDateTime& CreationTime);
    void DoData(int Count);
    void DoSuccess(TScSFTPOperation Operation, const QString& FileName, const QByteArray& Handle,
                   const QString& Message);

    bool bUploadingFile = false;
    QString fs; // the known-hosts file that holds the trusted host keys
    std::unique_ptr<net::SshSession> ssh;
    QList<TCarevaleFileRecord> myFileList;
    QString myTargetHost;
    int myTargetPort = 22;
    QString myUsername;
    QString myPassord;

public:
    std::unique_ptr<net::SftpClient> ftp;
    QStringList lstDirectories;
    QStringList lstFiles;
    QString ErrorMessage;
};

} // namespace cvl

Q_DECLARE_METATYPE(cvl::TScSFTPOperation)
