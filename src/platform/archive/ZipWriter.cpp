#include "platform/archive/ZipWriter.h"

#include "platform/archive/ArchiveError.h"
#include "platform/archive/Codecs.h"
#include "platform/archive/FileNames.h"
#include "platform/archive/PosixFile.h"
#include "platform/archive/WinZipAes.h"
#include "platform/archive/ZipFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace cvl::archive {

using namespace zip;

namespace {

// Appends to `found` the paths beneath `folder` (its raw path; `prefix` and `rawPrefix` are its
// own path beneath the base folder) of the regular files for which `wanted(path, name)` holds, in
// its subfolders too. Symbolic links are not followed, whether to files or folders, except that
// the base folder itself may be one. A wanted file whose path is not valid UTF-8, which could
// neither be opened by its decoded name nor stored, is refused rather than left out, and so is a
// folder that cannot be read.
void CollectFiles(const QByteArray& folder, const QString& prefix, const QByteArray& rawPrefix,
                  const std::function<bool(const QString&, const QString&)>& wanted,
                  QStringList& found)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (prefix.isEmpty() ? 0 : O_NOFOLLOW);
    const int fd = ::open(folder.constData(), flags);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (!prefix.isEmpty() && (error == ENOENT || error == ELOOP || error == ENOTDIR))
            return; // gone, or turned into a link or a file, since its folder was listed
        Fail(QStringLiteral("Cannot read folder \"%1\": %2")
                 .arg(QFile::decodeName(folder), SystemError(error)));
    }
    std::vector<std::pair<QString, QByteArray>> subfolders;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        struct stat st = {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since it was listed
        const QString name = QFile::decodeName(raw);
        if (S_ISDIR(st.st_mode)) {
            subfolders.emplace_back(name, raw);
        } else if (S_ISREG(st.st_mode) && wanted(prefix + name, name)) {
            if (QFile::encodeName(prefix + name) != rawPrefix + raw) {
                ::closedir(dir);
                Fail(QStringLiteral("Folder \"%1\" holds \"%2\", whose name is not valid UTF-8")
                         .arg(QFile::decodeName(folder), name));
            }
            found.append(prefix + name);
        }
    }
    ::closedir(dir);
    if (error != 0)
        Fail(QStringLiteral("Cannot read folder \"%1\": %2")
                 .arg(QFile::decodeName(folder), SystemError(error)));
    for (const auto& [name, raw] : subfolders)
        CollectFiles(folder + '/' + raw, prefix + name + u'/', rawPrefix + raw + '/', wanted,
                     found);
}

} // namespace

void ZipArchive::Writer::Put(const char* data, qint64 size)
{
    errno = 0;
    if (file.write(data, size) == size)
        return;
    // A write cut short (disk full, file-size limit) leaves Qt's error unset; errno tells.
    const int error = errno;
    Fail(QStringLiteral("Cannot write archive \"%1\": %2")
             .arg(file.fileName(), file.error() != QFileDevice::NoError || error == 0
                                       ? file.errorString()
                                       : SystemError(error)));
}

quint32 ZipArchive::Writer::Offset()
{
    const qint64 at = file.pos();
    if (at > qint64(MaxSize))
        Fail(QStringLiteral("Archive \"%1\" would be 4 GiB or larger").arg(file.fileName()));
    return static_cast<quint32>(at);
}

void ZipArchive::OpenForWriting()
{
    if (encryptionAlgorithm_ != TEncryptionAlgorithm::caNone && password_.isEmpty())
        Fail(
            QStringLiteral("Archive \"%1\" is to be encrypted but has no password").arg(fileName_));
    auto writer = std::make_unique<Writer>(fileName_);
    struct stat st = {};
    if (::stat(QFile::encodeName(fileName_).constData(), &st) == 0)
        writer->excluded.emplace_back(st.st_dev, st.st_ino);
    if (!writer->file.open(QIODevice::WriteOnly))
        Fail(QStringLiteral("Cannot create archive \"%1\": %2")
                 .arg(fileName_, writer->file.errorString()));
    if (::fstat(writer->file.handle(), &st) == 0)
        writer->excluded.emplace_back(st.st_dev, st.st_ino);
    writer_ = std::move(writer);
    active_ = true;
}

void ZipArchive::WriteDirectory()
{
    Writer& w = *writer_;
    if (entries_.size() > 0xfffe)
        Fail(QStringLiteral("Archive \"%1\" would hold more than 65534 entries").arg(fileName_));
    const quint32 dirOffset = w.Offset();
    for (const Entry& e : entries_) {
        const QByteArray name = StoredName(e);
        const QByteArray extra = ExtraField(e);
        const quint32 mode = 0100644 | (e.executable ? 0111 : 0);
        w.Put(Le32(CentralSignature) + Le16(MadeByUnix) + CommonHeader(e, name, extra) + Le16(0) +
              Le16(0) + Le16(0) + Le32(mode << 16) + Le32(e.localOffset) + name + extra);
    }
    const quint32 dirSize = w.Offset() - dirOffset;
    const QByteArray count = Le16(static_cast<quint16>(entries_.size()));
    w.Put(Le32(EndSignature) + Le16(0) + Le16(0) + count + count + Le32(dirSize) + Le32(dirOffset) +
          Le16(0));
    if (!w.file.commit())
        Fail(
            QStringLiteral("Cannot write archive \"%1\": %2").arg(fileName_, w.file.errorString()));
}

int ZipArchive::AddFiles(const QString& fileMask)
{
    if (!writer_)
        Fail(QStringLiteral("Archive \"%1\" is not open for writing").arg(fileName_));
    try {
        const QString given = baseDir_.isEmpty() ? QStringLiteral(".") : baseDir_;
        if (!QFileInfo(given).isDir())
            Fail(QStringLiteral("Folder \"%1\" does not exist").arg(given));
        const QString base = QDir(given).absolutePath();
        const bool byPath = fileMask.contains(u'/');
        QStringList paths;
        CollectFiles(
            QFile::encodeName(base), {}, {},
            [&](const QString& relative, const QString& name) {
                return MaskMatches(fileMask, byPath ? relative : name);
            },
            paths);
        paths.sort();
        int added = 0;
        for (const QString& relative : std::as_const(paths)) {
            const QString name = options_.StorePath == TStorePath::spNoPath
                                     ? relative.mid(relative.lastIndexOf(u'/') + 1)
                                     : relative;
            added += AddFile(base + u'/' + relative, name);
        }
        return added;
    } catch (...) {
        Abandon();
        throw;
    }
}

bool ZipArchive::AddFile(const QString& path, const QString& name)
{
    Writer& w = *writer_;
    // Not through a symbolic link, not even one put in the file's place since it was listed;
    // without waiting should a pipe have taken its place.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP)
        return false;
    QFile in;
    struct stat st = {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        Fail(QStringLiteral("Cannot read \"%1\": %2").arg(path, SystemError(error)));
    }
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        Fail(QStringLiteral("Cannot read \"%1\": %2").arg(path, in.errorString()));
    }
    const std::pair<dev_t, ino_t> identity{st.st_dev, st.st_ino};
    if (!S_ISREG(st.st_mode) ||
        std::find(w.excluded.begin(), w.excluded.end(), identity) != w.excluded.end())
        return false;
    // Readers, this one too, take '\' for a folder separator, and ':' names a drive or a stream on
    // Windows (this reader refuses "c:..."): such a name would not come back as it went in.
    if (name.contains(u':') || name.contains(u'\\'))
        Fail(
            QStringLiteral("Cannot add \"%1\" to archive \"%2\": its name \"%3\" holds ':' or '\\'")
                .arg(path, fileName_, name));
    const QString folded = AsciiFolded(name);
    if (const auto earlier = w.sources.constFind(folded); earlier != w.sources.cend()) {
        if (earlier->identity == identity)
            return false;
        Fail(QStringLiteral("Archive \"%1\": \"%2\" and \"%3\" would both be stored as \"%4\"")
                 .arg(fileName_, earlier->path, path, name));
    }
    if (st.st_size > qint64(MaxSize))
        TooLarge(path);
    Entry e = NewEntry(name, st.st_mtim.tv_sec, (st.st_mode & 0111) != 0);
    WriteEntry(e, in, path);
    w.sources.insert(folded, {path, identity});
    entries_.push_back(std::move(e));
    return true;
}

void ZipArchive::TooLarge(const QString& path) const
{
    Fail(QStringLiteral("Cannot add \"%1\" to archive \"%2\": it is 4 GiB or larger")
             .arg(path, fileName_));
}

ZipArchive::Entry ZipArchive::NewEntry(const QString& name, qint64 modified, bool executable) const
{
    Entry e;
    e.name = name;
    const bool stored = compressionAlgorithm_ == TCompressionAlgorithm::caNone ||
                        std::any_of(noCompressionMasks_.cbegin(), noCompressionMasks_.cend(),
                                    [&](const QString& mask) {
                                        return MaskMatches(mask, QFileInfo(name).fileName());
                                    });
    e.method = stored                                                   ? MethodStored
               : compressionAlgorithm_ == TCompressionAlgorithm::caZLIB ? MethodDeflate
                                                                        : MethodBzip2;
    e.aesStrength = static_cast<int>(encryptionAlgorithm_); // caRijndael_128 is strength 1
    e.aesVersion = e.aesStrength != 0 ? 2 : 0;
    bool ascii = true;
    for (const QChar c : name)
        ascii = ascii && c.unicode() < 0x80;
    e.flags =
        static_cast<quint16>((e.aesVersion != 0 ? FlagEncrypted : 0) | (ascii ? 0 : FlagUtf8));
    e.modified = QDateTime::fromSecsSinceEpoch(modified);
    e.executable = executable;
    return e;
}

// Writes the local header and the data of `e` from `in`, then fills in its sizes and CRC.
void ZipArchive::WriteEntry(Entry& e, QFile& in, const QString& path)
{
    Writer& w = *writer_;
    e.localOffset = w.Offset();
    const QByteArray storedName = StoredName(e);
    const QByteArray extra = ExtraField(e);
    w.Put(Le32(LocalSignature) + CommonHeader(e, storedName, extra) + storedName + extra);
    e.dataOffset = w.file.pos();

    std::optional<WinZipAes> aes;
    if (e.aesVersion != 0) {
        aes.emplace(password_, e.aesStrength);
        w.Put(aes->Header());
    }
    Encoder encoder(e.method);
    uLong crc = crc32(0, nullptr, 0);
    quint64 size = 0;
    const ByteSink sink = [&](char* data, std::size_t length) {
        if (aes)
            aes->Encrypt(data, length);
        w.Put(data, static_cast<qint64>(length));
    };
    QByteArray piece(Chunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(piece.data(), Chunk);
        if (got < 0)
            Fail(QStringLiteral("Cannot read \"%1\": %2").arg(path, in.errorString()));
        size += static_cast<quint64>(got);
        if (size > MaxSize) // it grew while being read
            TooLarge(path);
        if (!aes) // AE-2 entries carry no CRC: the authentication code covers them
            crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.constData()),
                        static_cast<uInt>(got));
        encoder.Feed(piece.data(), static_cast<std::size_t>(got), got == 0, sink);
        if (got == 0)
            break;
    }
    if (aes)
        w.Put(aes->Code());
    const qint64 end = w.file.pos();
    if (end - e.dataOffset > qint64(MaxSize))
        TooLarge(path);
    e.crc = aes ? 0 : static_cast<quint32>(crc);
    e.compressedSize = static_cast<quint32>(end - e.dataOffset);
    e.size = static_cast<quint32>(size);
    // The sizes and the CRC are known only now: fill them into the local header.
    if (!w.file.seek(qint64(e.localOffset) + 14))
        Fail(QStringLiteral("Cannot write archive \"%1\"").arg(fileName_));
    w.Put(Le32(e.crc) + Le32(e.compressedSize) + Le32(e.size));
    if (!w.file.seek(end))
        Fail(QStringLiteral("Cannot write archive \"%1\"").arg(fileName_));
}

} // namespace cvl::archive
