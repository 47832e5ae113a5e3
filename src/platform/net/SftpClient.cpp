#include "platform/net/SftpClient.h"

#include "platform/net/SshError.h"
#include "platform/net/SshSession.h"
#include "platform/os/LazyLibrary.h"

#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <algorithm>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <memory>
#include <optional>
#include <vector>

namespace cvl::net {

namespace {

// Largest read request sent: what OpenSSH's server answers in full (it caps one read at 255 KiB).
constexpr quint64 kReadRequestBytes = 65536;

QByteArray Utf8(const QString& path)
{
    return path.toUtf8();
}

QByteArray HandleBytes(sftp_file file)
{
    if (file == nullptr || file->handle == nullptr)
        return {};
    const auto size = CVL_LIBSSH(ssh_string_len)(file->handle);
    const auto* data = static_cast<const char*>(CVL_LIBSSH(ssh_string_data)(file->handle));
    return QByteArray(data, static_cast<qsizetype>(size));
}

struct AttributesFree
{
    void operator()(sftp_attributes attributes) const
    {
        CVL_LIBSSH(sftp_attributes_free)(attributes);
    }
};
using Attributes = std::unique_ptr<sftp_attributes_struct, AttributesFree>;

// Closes a remote file handle that an error left open.
struct FileClose
{
    void operator()(sftp_file file) const { CVL_LIBSSH(sftp_close)(file); }
};
using RemoteFile = std::unique_ptr<sftp_file_struct, FileClose>;

struct DirectoryClose
{
    void operator()(sftp_dir dir) const { CVL_LIBSSH(sftp_closedir)(dir); }
};
using RemoteDirectory = std::unique_ptr<sftp_dir_struct, DirectoryClose>;

QDateTime EntryTime(const sftp_attributes_struct& attributes)
{
    if ((attributes.flags & SSH_FILEXFER_ATTR_CREATETIME) != 0)
        return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(attributes.createtime));
    if ((attributes.flags & SSH_FILEXFER_ATTR_ACMODTIME) != 0)
        return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(attributes.mtime));
    return {};
}

// The read requests of one download, kept in flight up to a number of bytes so the transfer does
// not wait a round trip per block. The server may answer them in any order and with fewer bytes
// than asked anywhere in the file: each answer is matched to its request by id, and the rest of
// a short one is asked for again.
class ReadPipeline
{
public:
    struct Answer
    {
        quint64 offset = 0;
        int count = 0; // bytes at Data(); 0 when there is nothing to write, negative on failure
    };

    ReadPipeline(sftp_session sftp, sftp_file file, quint64 inFlight)
        : sftp_(sftp), file_(file), inFlight_(inFlight),
          requestBytes_(static_cast<uint32_t>(std::min<quint64>(inFlight, kReadRequestBytes))),
          block_(requestBytes_)
    {
    }
    Q_DISABLE_COPY_MOVE(ReadPipeline)

    // True once every byte up to the end of the file has been answered.
    bool Done() const
    {
        return end_ && std::none_of(requests_.begin(), requests_.end(),
                                    [this](const Request& r) { return Needed(r); });
    }

    // Keeps the requests in flight and takes one answer.
    Answer Next()
    {
        while (!end_ && static_cast<quint64>(requests_.size()) * requestBytes_ < inFlight_) {
            if (!Ask(next_, requestBytes_))
                return {0, -1};
            next_ += requestBytes_;
        }
        const size_t index = Pick();
        if (index == requests_.size()) {
            // Every answer still owed is here already, and libssh takes one only after reading
            // the next packet off the connection: one more request makes sure a packet comes.
            const bool asked = end_ ? Ask(*end_, 1) : Ask(next_, requestBytes_);
            next_ += end_ ? 0 : requestBytes_;
            return {0, asked ? 0 : -1};
        }
        const Request request = requests_[index];
        const int count = Take(index);
        if (count == 0) // the end of the file: the requests beyond it are answered the same way
            end_ = std::min(end_.value_or(request.offset), request.offset);
        if (count > 0 && static_cast<uint32_t>(count) < request.length &&
            !Ask(request.offset + static_cast<quint64>(count),
                 request.length - static_cast<uint32_t>(count)))
            return {0, -1};
        return {request.offset, count};
    }

    const char* Data() const { return block_.data(); }

    // Takes the answers not yet received, so none arrives after the download.
    void TakeOwed()
    {
        for (;;) {
            const auto owed = std::find_if(requests_.begin(), requests_.end(),
                                           [this](const Request& r) { return !Arrived(r.id); });
            if (owed == requests_.end() || Take(static_cast<size_t>(owed - requests_.begin())) < 0)
                return;
        }
    }

private:
    struct Request
    {
        uint32_t id;
        quint64 offset;
        uint32_t length;
    };

    bool Needed(const Request& request) const { return !end_ || request.offset < *end_; }

    bool Ask(quint64 offset, uint32_t length)
    {
        CVL_LIBSSH(sftp_seek64)(file_, offset);
        const int id = CVL_LIBSSH(sftp_async_read_begin)(file_, length);
        if (id >= 0)
            requests_.push_back({static_cast<uint32_t>(id), offset, length});
        return id >= 0;
    }

    // Takes the answer to requests_[index]. libssh marks the handle at the end of the file and
    // would then return without taking the answer: the mark is cleared first (a seek does that).
    int Take(size_t index)
    {
        const Request request = requests_[index];
        requests_.erase(requests_.begin() + static_cast<std::ptrdiff_t>(index));
        CVL_LIBSSH(sftp_seek64)(file_, request.offset);
        return CVL_LIBSSH(sftp_async_read)(file_, block_.data(), request.length, request.id);
    }

    // Whether the answer to request `id` has been read off the connection already and waits in
    // the session's queue.
    bool Arrived(uint32_t id) const
    {
        for (sftp_request_queue entry = sftp_->queue; entry != nullptr; entry = entry->next)
            if (entry->message != nullptr && entry->message->id == id)
                return true;
        return false;
    }

    // The request whose answer to take next, or requests_.size() when another request must be
    // sent first. libssh reads one packet off the connection before it looks among the answers
    // already queued, so an answer that came already is taken only while another is still on its
    // way; else the oldest answer still owed is waited for, whatever comes before it.
    size_t Pick() const
    {
        size_t arrived = requests_.size();
        size_t owed = requests_.size();
        for (size_t i = 0; i < requests_.size(); ++i) {
            if (!Arrived(requests_[i].id))
                owed = std::min(owed, i);
            else if (Needed(requests_[i]))
                arrived = std::min(arrived, i);
        }
        if (arrived < requests_.size())
            return owed < requests_.size() ? arrived : requests_.size();
        return owed;
    }

    sftp_session sftp_;
    sftp_file file_;
    quint64 inFlight_;
    uint32_t requestBytes_;
    std::vector<char> block_;
    std::vector<Request> requests_;
    quint64 next_ = 0;           // where the next request starts
    std::optional<quint64> end_; // the size of the file, once an answer said where it ends
};

} // namespace

SftpClient::~SftpClient()
{
    if (sftp_ != nullptr)
        CVL_LIBSSH(sftp_free)(sftp_);
}

sftp_session_struct* SftpClient::Session()
{
    if (sftp_ == nullptr)
        throw SshError(QStringLiteral("The SFTP session is not open."));
    return sftp_;
}

QString SftpClient::Why() const
{
    if (watchdog_.Fired())
        return QStringLiteral("the server did not answer within %1 seconds; the connection was "
                              "closed.")
            .arg(Timeout);
    const char* text = sftp_ != nullptr ? CVL_LIBSSH(ssh_get_error)(sftp_->session) : nullptr;
    return QString::fromUtf8(text != nullptr && *text != '\0' ? text : "unknown error");
}

void SftpClient::Fail(const QString& what, const QString& path)
{
    throw SshError(QStringLiteral("%1 \"%2\": %3").arg(what, path, Why()));
}

StallWatchdog::Scope SftpClient::Watch(ssh_session_struct* session)
{
    return StallWatchdog::Scope(watchdog_, CVL_LIBSSH(ssh_get_fd)(session),
                                std::chrono::seconds(Timeout > 0 ? Timeout : 120));
}

void SftpClient::Notify(SftpOperation operation, const QString& file, const QByteArray& handle,
                        const QString& message)
{
    if (OnSuccess)
        OnSuccess(operation, file, handle, message);
}

void SftpClient::Initialize(SshSession& session)
{
    Disconnect();
    if (!session.IsConnected())
        throw SshError(QStringLiteral("The SSH connection is not open."));
    ssh_session ssh = session.Handle();
    const long timeout = Timeout;
    CVL_LIBSSH(ssh_options_set)(ssh, SSH_OPTIONS_TIMEOUT, &timeout);
    const auto watch = Watch(ssh);
    auto reason = [&] {
        return watchdog_.Fired() ? Why() : QString::fromUtf8(CVL_LIBSSH(ssh_get_error)(ssh));
    };
    sftp_session sftp = CVL_LIBSSH(sftp_new)(ssh);
    if (sftp == nullptr)
        throw SshError(QStringLiteral("Cannot open the SFTP channel of %1: %2")
                           .arg(session.Address(), reason()));
    if (CVL_LIBSSH(sftp_init)(sftp) != SSH_OK) {
        const QString why = reason();
        CVL_LIBSSH(sftp_free)(sftp);
        throw SshError(QStringLiteral("Cannot start the SFTP subsystem of %1: %2")
                           .arg(session.Address(), why));
    }
    sftp_ = sftp;
    if (OnConnect)
        OnConnect();
}

void SftpClient::Disconnect()
{
    if (sftp_ == nullptr)
        return;
    CVL_LIBSSH(sftp_free)(sftp_);
    sftp_ = nullptr;
    if (OnDisconnect)
        OnDisconnect();
}

void SftpClient::ProbeDirectory(const QString& path)
{
    sftp_session sftp = Session();
    const auto watch = Watch(sftp->session);
    RemoteDirectory dir(CVL_LIBSSH(sftp_opendir)(sftp, Utf8(path).constData()));
    if (!dir)
        Fail(QStringLiteral("Cannot open the remote directory"), path);
    Notify(SftpOperation::OpenDir, path, {}, QStringLiteral("OK"));
    const int closed = CVL_LIBSSH(sftp_closedir)(dir.release());
    if (closed != SSH_NO_ERROR)
        Fail(QStringLiteral("Cannot close the remote directory"), path);
    Notify(SftpOperation::Close, path, {}, QStringLiteral("OK"));
}

void SftpClient::ListDirectory(const QString& path)
{
    sftp_session sftp = Session();
    auto watch = Watch(sftp->session);
    RemoteDirectory dir(CVL_LIBSSH(sftp_opendir)(sftp, Utf8(path).constData()));
    if (!dir)
        Fail(QStringLiteral("Cannot open the remote directory"), path);
    Notify(SftpOperation::OpenDir, path, {}, QStringLiteral("OK"));
    for (;;) {
        watch.Refresh();
        Attributes entry(CVL_LIBSSH(sftp_readdir)(sftp, dir.get()));
        if (!entry) {
            if (CVL_LIBSSH(sftp_dir_eof)(dir.get()) != 0)
                break;
            Fail(QStringLiteral("Cannot read the remote directory"), path);
        }
        SftpEntry item;
        item.name = QString::fromUtf8(entry->name != nullptr ? entry->name : "");
        item.longName = QString::fromUtf8(entry->longname != nullptr ? entry->longname : "");
        item.size = (entry->flags & SSH_FILEXFER_ATTR_SIZE) != 0 ? entry->size : 0;
        item.creationTime = EntryTime(*entry);
        if (OnDirectoryList)
            OnDirectoryList(item);
    }
    Notify(SftpOperation::ReadDir, path, {}, QStringLiteral("End of listing"));
    if (CVL_LIBSSH(sftp_closedir)(dir.release()) != SSH_NO_ERROR)
        Fail(QStringLiteral("Cannot close the remote directory"), path);
    Notify(SftpOperation::Close, path, {}, QStringLiteral("OK"));
}

void SftpClient::MakeDirectory(const QString& path)
{
    // 0777 is what the server assumes when no permissions are sent; its umask still applies.
    sftp_session sftp = Session();
    const auto watch = Watch(sftp->session);
    if (CVL_LIBSSH(sftp_mkdir)(sftp, Utf8(path).constData(), 0777) != SSH_OK)
        Fail(QStringLiteral("Cannot make the remote directory"), path);
    Notify(SftpOperation::MakeDir, path, {}, QStringLiteral("OK"));
}

void SftpClient::RemoveFile(const QString& path)
{
    sftp_session sftp = Session();
    const auto watch = Watch(sftp->session);
    if (CVL_LIBSSH(sftp_unlink)(sftp, Utf8(path).constData()) != SSH_OK)
        Fail(QStringLiteral("Cannot remove the remote file"), path);
    Notify(SftpOperation::Remove, path, {}, QStringLiteral("OK"));
}

void SftpClient::RenameFile(const QString& oldName, const QString& newName)
{
    // Protocol version 3 (OpenSSH) renames without replacing; libssh asks for replacing only
    // from version 4 on, so refuse an existing target ourselves to keep one rule.
    sftp_session sftp = Session();
    const auto watch = Watch(sftp->session);
    if (sftp->version >= 4) {
        Attributes existing(CVL_LIBSSH(sftp_lstat)(sftp, Utf8(newName).constData()));
        if (existing)
            throw SshError(QStringLiteral("Cannot rename the remote file \"%1\": \"%2\" exists "
                                          "already.")
                               .arg(oldName, newName));
    }
    if (CVL_LIBSSH(sftp_rename)(sftp, Utf8(oldName).constData(), Utf8(newName).constData()) !=
        SSH_OK)
        Fail(QStringLiteral("Cannot rename the remote file \"%1\" to").arg(oldName), newName);
    Notify(SftpOperation::Rename, oldName, {}, QStringLiteral("OK"));
}

quint64 SftpClient::FileSize(const QString& path)
{
    sftp_session sftp = Session();
    const auto watch = Watch(sftp->session);
    Attributes attributes(CVL_LIBSSH(sftp_lstat)(sftp, Utf8(path).constData()));
    if (!attributes)
        Fail(QStringLiteral("Cannot read the attributes of the remote file"), path);
    if ((attributes->flags & SSH_FILEXFER_ATTR_SIZE) == 0)
        throw SshError(
            QStringLiteral("The server reported no size for the remote file \"%1\".").arg(path));
    Notify(SftpOperation::Stat, path, {}, QStringLiteral("OK"));
    return attributes->size;
}

void SftpClient::UploadFile(const QString& localFile, const QString& remoteFile, bool overwrite)
{
    sftp_session sftp = Session();
    QFile source(localFile);
    if (!source.open(QIODevice::ReadOnly))
        throw SshError(QStringLiteral("Cannot read the local file \"%1\": %2")
                           .arg(localFile, source.errorString()));
    const QByteArray remotePath = Utf8(remoteFile);
    auto watch = Watch(sftp->session);
    const int flags = O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL);
    RemoteFile file(CVL_LIBSSH(sftp_open)(sftp, remotePath.constData(), flags, 0644));
    if (!file) {
        if (!overwrite) {
            // Version 3 servers answer a plain "Failure" to an exclusive create of an existing
            // file; name the reason.
            Attributes existing(CVL_LIBSSH(sftp_lstat)(sftp, remotePath.constData()));
            if (existing)
                throw SshError(
                    QStringLiteral("The remote file \"%1\" exists already.").arg(remoteFile));
        }
        Fail(QStringLiteral("Cannot create the remote file"), remoteFile);
    }
    const QByteArray handle = HandleBytes(file.get());
    Notify(SftpOperation::Open, remoteFile, handle, QStringLiteral("OK"));

    auto removePartial = [&] {
        file.reset();
        CVL_LIBSSH(sftp_unlink)(sftp, remotePath.constData());
    };
    std::vector<char> block(static_cast<size_t>(WriteBlockSize > 0 ? WriteBlockSize : 65536));
    quint64 offset = 0;
    const quint64 total = static_cast<quint64>(source.size());
    for (;;) {
        const qint64 count = source.read(block.data(), static_cast<qint64>(block.size()));
        if (count < 0) {
            const QString why = source.errorString();
            removePartial();
            throw SshError(
                QStringLiteral("Cannot read the local file \"%1\": %2").arg(localFile, why));
        }
        if (count == 0)
            break;
        watch.Refresh();
        const ssize_t written =
            CVL_LIBSSH(sftp_write)(file.get(), block.data(), static_cast<size_t>(count));
        if (written != count) {
            const QString why = Why();
            removePartial();
            throw SshError(
                QStringLiteral("Cannot write the remote file \"%1\": %2").arg(remoteFile, why));
        }
        offset += static_cast<quint64>(count);
        Notify(SftpOperation::Write, remoteFile, handle, QStringLiteral("OK"));
        if (OnData)
            OnData(remoteFile, handle, offset - static_cast<quint64>(count),
                   static_cast<int>(count), offset >= total);
    }
    watch.Refresh();
    if (CVL_LIBSSH(sftp_close)(file.release()) != SSH_NO_ERROR) {
        const QString why = Why();
        CVL_LIBSSH(sftp_unlink)(sftp, remotePath.constData());
        throw SshError(
            QStringLiteral("Cannot close the remote file \"%1\": %2").arg(remoteFile, why));
    }
    Notify(SftpOperation::Close, remoteFile, handle, QStringLiteral("OK"));
}

void SftpClient::DownloadFile(const QString& remoteFile, const QString& localFile)
{
    sftp_session sftp = Session();
    auto watch = Watch(sftp->session);
    RemoteFile file(CVL_LIBSSH(sftp_open)(sftp, Utf8(remoteFile).constData(), O_RDONLY, 0));
    if (!file)
        Fail(QStringLiteral("Cannot open the remote file"), remoteFile);
    const QByteArray handle = HandleBytes(file.get());
    Notify(SftpOperation::Open, remoteFile, handle, QStringLiteral("OK"));

    QSaveFile target(localFile);
    if (!target.open(QIODevice::WriteOnly))
        throw SshError(QStringLiteral("Cannot write the local file \"%1\": %2")
                           .arg(localFile, target.errorString()));

    ReadPipeline reader(sftp, file.get(),
                        static_cast<quint64>(ReadBlockSize > 0 ? ReadBlockSize : 65536));
    // Also when the download fails; every wait stays under the watchdog.
    const auto drain = qScopeGuard([&] {
        if (file)
            reader.TakeOwed();
    });
    while (!reader.Done()) {
        watch.Refresh();
        const ReadPipeline::Answer answer = reader.Next();
        if (answer.count < 0)
            Fail(QStringLiteral("Cannot read the remote file"), remoteFile);
        if (answer.count == 0)
            continue;
        if (!target.seek(static_cast<qint64>(answer.offset)) ||
            target.write(reader.Data(), answer.count) != answer.count)
            throw SshError(QStringLiteral("Cannot write the local file \"%1\": %2")
                               .arg(localFile, target.errorString()));
        Notify(SftpOperation::Read, remoteFile, handle, QStringLiteral("OK"));
        if (OnData)
            OnData(remoteFile, handle, answer.offset, answer.count, false);
    }
    reader.TakeOwed();
    watch.Refresh();
    if (CVL_LIBSSH(sftp_close)(file.release()) != SSH_NO_ERROR)
        Fail(QStringLiteral("Cannot close the remote file"), remoteFile);
    Notify(SftpOperation::Close, remoteFile, handle, QStringLiteral("OK"));
    if (!target.commit())
        throw SshError(QStringLiteral("Cannot write the local file \"%1\": %2")
                           .arg(localFile, target.errorString()));
}

} // namespace cvl::net
