/*
 * Wraps an SSH session and an SFTP client that runs on it in an API that returns bool and leaves
 * the failure text in ErrorMessage. The constructor ties the client's callbacks to this object's
 * signals and to the file list. Login must succeed before any file operation: it connects SSH,
 * checking the host against a known-hosts file, then starts SFTP on that session. Most file
 * operations run through Attempt, which turns std::exception into false plus text. Listing fills
 * myFileList, lstFiles and lstDirectories through DoDirectoryList, and List copies the records
 * out.
 */
#include "launcher/cvlSFTP.h"

#include "foundation/InstallSettings.h"
#include "platform/net/SshError.h"
#include "platform/os/Folders.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <exception>

namespace cvl {

namespace {

// Used both as the SFTP client's timeout and as the SSH connect timeout.
constexpr int kTimeoutSeconds = 120;
// 2 MiB per read request and 64 KiB per write request.
constexpr int kReadBlockSize = 2097152;
constexpr int kWriteBlockSize = 65536;

QString ErrorText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

// The installation's known-hosts file: [SFTPTest] KnownHosts, relative to the program folder.
QString KnownHostsFile()
{
    const QString name = InstallSettingOr(QStringLiteral("SFTPTest"), QStringLiteral("KnownHosts"),
                                          QStringLiteral("known_hosts"));
    // An absolute setting is used as it stands; the default "known_hosts" is taken beside the
    // program.
    if (QDir::isAbsolutePath(name))
        return name;
    return os::ProgramFolder() + name;
}

} // namespace

// Until set otherwise, the target is localhost on port 22.
TCarevaleSFTP::TCarevaleSFTP(QObject* AOwner)
    : QObject(AOwner), ssh(std::make_unique<net::SshSession>()),
      myTargetHost(QStringLiteral("localhost")), myTargetPort(22),
      ftp(std::make_unique<net::SftpClient>())
{
    ftp->Timeout = kTimeoutSeconds;
    ftp->ReadBlockSize = kReadBlockSize;
    ftp->WriteBlockSize = kWriteBlockSize;
    ftp->OnConnect = [this] { OnConnect(ftp.get()); };
    ftp->OnDisconnect = [this] { OnDisconnect(ftp.get()); };
    ftp->OnDirectoryList = [this](const net::SftpEntry& entry) {
        DoDirectoryList(entry.name, entry.longName, entry.size, entry.creationTime);
    };
    // Only the byte count of each data event is passed on, as the OnData signal.
    ftp->OnData = [this](const QString&, const QByteArray&, quint64, int count, bool) {
        DoData(count);
    };
    ftp->OnSuccess = [this](TScSFTPOperation operation, const QString& file,
                            const QByteArray& handle, const QString& message) {
        DoSuccess(operation, file, handle, message);
    };
}

// Clearing the connect and disconnect callbacks first keeps the disconnects below from emitting
// signals from an object being destroyed.
TCarevaleSFTP::~TCarevaleSFTP()
{
    // The SFTP channel goes before the connection that carries it; nothing is told any more.
    ftp->OnConnect = nullptr;
    ftp->OnDisconnect = nullptr;
    ftp->Disconnect();
    if (ssh->IsConnected())
        ssh->Disconnect();
    ClearFileList();
}

bool TCarevaleSFTP::Login()
{
    try {
        // A new login replaces the connection, so the session on top of it goes first.
        ftp->Disconnect();
        fs = KnownHostsFile();
        net::SshSession::Options options;
        options.host = myTargetHost;
        options.port = myTargetPort;
        options.user = myUsername;
        options.password = myPassord;
        options.knownHostsFile = fs;
        options.timeoutSeconds = kTimeoutSeconds;
        ssh->Connect(options);
        // The message is set ahead of each stage, so a false return tells which stage failed;
        // success clears it, and an exception replaces it with its own text.
        ErrorMessage = QStringLiteral("SFTP SSH Failed to connect.");
        if (!ssh->IsConnected())
            return false;
        ErrorMessage = QStringLiteral("SFTP Failed to initialize.");
        ftp->Initialize(*ssh);
        const bool active = ftp->Active();
        if (active)
            ErrorMessage.clear();
        return active;
    } catch (const std::exception& error) {
        ErrorMessage = ErrorText(error);
        return false;
    }
}

// Always true; only the SFTP channel closes, and the SSH connection stays open until the next
// Login or destruction.
bool TCarevaleSFTP::Logout()
{
    if (ftp->Active())
        ftp->Disconnect();
    return true;
}

// Clears the previous error first, so a success leaves ErrorMessage empty; exceptions not derived
// from std::exception are not caught.
bool TCarevaleSFTP::Attempt(const QString& ErrorPrefix, const std::function<void()>& Work)
{
    ErrorMessage.clear();
    try {
        Work();
        return true;
    } catch (const std::exception& error) {
        ErrorMessage = ErrorPrefix + ErrorText(error);
        return false;
    }
}

bool TCarevaleSFTP::StoreFileEx(const QString& Localfile, const QString& Remotefile,
                                bool bOverwrite)
{
    return Attempt({}, [&] {
        // A missing local file is thrown as SshError, so its text lands in ErrorMessage like a
        // remote failure.
        if (!QFileInfo(Localfile).isFile())
            throw net::SshError(QStringLiteral("Source file \"") + Localfile +
                                QStringLiteral("\" doesn't exist!"));
        ForceRemoteDirs(Remotefile);
        // The guard resets the flag even when the upload throws, so DoSuccess forwards only
        // success events raised during an upload.
        bUploadingFile = true;
        const auto reset = qScopeGuard([this] { bUploadingFile = false; });
        ftp->UploadFile(Localfile, Remotefile, bOverwrite);
    });
}

bool TCarevaleSFTP::StoreFile(const QString& Localfile, const QString& Remotefile)
{
    return StoreFileEx(Localfile, Remotefile, false);
}

bool TCarevaleSFTP::RetrieveFile(const QString& Remotefile, const QString& Localfile)
{
    return Attempt(QStringLiteral("RtrvErr: "), [&] {
        const QString folder = QFileInfo(Localfile).path();
        // The local folder is made first; a failure to make it ends the retrieval with that
        // message.
        if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
            throw net::SshError(
                QStringLiteral("Cannot create the local folder \"%1\".").arg(folder));
        ftp->DownloadFile(Remotefile, Localfile);
    });
}

bool TCarevaleSFTP::RenameFile(const QString& OldName, const QString& NewName)
{
    return Attempt({}, [&] {
        // The target's folders are made before the rename.
        ForceRemoteDirs(NewName);
        ftp->RenameFile(OldName, NewName);
    });
}

bool TCarevaleSFTP::CreateDir(const QString& Directory)
{
    return Attempt({}, [&] { ftp->MakeDirectory(Directory); });
}

bool TCarevaleSFTP::ChangeDir(const QString& Directory)
{
    // Only checks that the folder exists; no current folder is kept.
    return Attempt({}, [&] { ftp->ProbeDirectory(Directory); });
}

bool TCarevaleSFTP::DeleteFile(const QString& Filename)
{
    return Attempt(QStringLiteral("DelFileErr: "), [&] { ftp->RemoveFile(Filename); });
}

bool TCarevaleSFTP::List(QList<TCarevaleFileRecord>& FileList, const QString& Directory)
{
    // Cleared first, so a failed or empty listing hands back an empty list.
    ClearFileList();
    const bool listed = Attempt(QStringLiteral("Exception: "), [&] {
        // A missing folder is created and nothing is listed, so the call returns true with no
        // records.
        if (RemoteDirExists(Directory, true))
            ftp->ListDirectory(Directory);
    });
    FileList = myFileList;
    return listed;
}

bool TCarevaleSFTP::List(const QString& Directory)
{
    QList<TCarevaleFileRecord> records;
    return List(records, Directory);
}

qint32 TCarevaleSFTP::GetFileSize(const QString& RemoteFilePath)
{
    try {
        // -1 when the size query throws.
        return static_cast<qint32>(static_cast<quint32>(ftp->FileSize(RemoteFilePath)));
    } catch (const std::exception&) {
        return -1;
    }
}

bool TCarevaleSFTP::ForceRemoteDirs(const QString& Path)
{
    // Only the part before the last '/' is built; a path with no '/' needs nothing. Example:
    // "/up/in/f.txt" probes "up", then "up/in", making each one missing; the leading '/' yields an
    // empty part, which is skipped.
    const qsizetype slash = Path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return true;
    QString accumulated;
    const QStringList parts = Path.left(slash + 1).split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty())
            continue;
        if (!accumulated.isEmpty())
            accumulated += QLatin1Char('/');
        accumulated += part;
        try {
            ftp->ProbeDirectory(accumulated);
        } catch (const std::exception&) {
            // A failure to make a folder leaves this method by exception.
            ftp->MakeDirectory(accumulated);
        }
    }
    // Probes the deepest folder once more; if that still fails, one more creation is tried and the
    // probe's error is rethrown.
    if (!accumulated.isEmpty()) {
        try {
            ftp->ProbeDirectory(accumulated);
        } catch (const std::exception&) {
            ftp->MakeDirectory(accumulated);
            throw;
        }
    }
    return true;
}

bool TCarevaleSFTP::RemoteDirExists(const QString& Path, bool CreateIfMissing)
{
    // Clears the previous error even when the folder exists.
    ErrorMessage.clear();
    try {
        ftp->ProbeDirectory(Path);
        return true;
    } catch (const std::exception&) {
        if (!CreateIfMissing)
            return false;
    }
    // ForceRemoteDirs may throw; callers through Attempt turn that into false.
    return ForceRemoteDirs(Path);
}

void TCarevaleSFTP::ClearFileList()
{
    myFileList.clear();
    lstFiles.clear();
    lstDirectories.clear();
}

int TCarevaleSFTP::GetWriteBlockSize() const
{
    return ftp->WriteBlockSize;
}

void TCarevaleSFTP::OnConnect(QObject*)
{
    emit OnConnectionStateChanged(this, true);
}

void TCarevaleSFTP::OnDisconnect(QObject*)
{
    emit OnConnectionStateChanged(this, false);
}

void TCarevaleSFTP::DoDirectoryList(const QString& Name, const QString& LongName, quint64 Size,
                                    const QDateTime& CreationTime)
{
    TCarevaleFileRecord record;
    record.FFileName = Name;
    // A directory is told by a long name starting with 'd', as in an ls-style listing; "." and
    // ".." are kept in myFileList but never in lstDirectories.
    record.FDirectory = !LongName.isEmpty() && LongName.front() == QLatin1Char('d');
    if (!record.FDirectory)
        lstFiles.append(Name);
    else if (Name != QLatin1String(".") && Name != QLatin1String(".."))
        lstDirectories.append(Name);
    record.FFileSize = static_cast<qint32>(static_cast<quint32>(Size));
    record.FFileTime = CreationTime;
    myFileList.append(record);
}

void TCarevaleSFTP::DoData(int Count)
{
    emit OnData(this, Count);
}

void TCarevaleSFTP::DoSuccess(TScSFTPOperation Operation, const QString& FileName,
                              const QByteArray& Handle, const QString& Message)
{
    // Forwarded only while StoreFileEx's upload runs, with the SFTP client as sender.
    if (bUploadingFile)
        emit OnSuccess(ftp.get(), Operation, FileName, Handle, Message);
}

} // namespace cvl
