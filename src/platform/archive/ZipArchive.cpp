/*
 * Reads and writes ZIP archives. For reading, DirectoryReader finds the end record, checks it, and
 * turns each central directory entry into an Entry; ExtractFiles then plans the output files with
 * UnpackFolder and decodes the entries. Small entries are spread over the cores, one per core at a
 * time, while large BZIP2 entries use all cores, one after another. DecodeEntry decrypts, decodes
 * and checks each entry, and Finish sets its mode and time before DeferredSync and Commit put the
 * files in place. For writing, OpenForWriting creates the Writer, AddFiles and AddFile write each
 * entry through WriteEntry, and CloseArchive appends the central directory and commits the file.
 * entries_, writer_ and active_ are shared by both paths: OpenArchive must come first, and any
 * failure while writing abandons the whole archive.
 */
#include "platform/archive/ZipArchive.h"

#include "platform/archive/ArchiveError.h"
#include "platform/archive/Decoder.h"
#include "platform/archive/DeferredSync.h"
#include "platform/archive/Encoder.h"
#include "platform/archive/EntryDecoder.h"
#include "platform/archive/FileNames.h"
#include "platform/archive/Parallel.h"
#include "platform/archive/ParallelBzip2.h"
#include "platform/archive/PosixFile.h"
#include "platform/archive/UnpackFolder.h"
#include "platform/archive/WinZipAes.h"
#include "platform/archive/WinZipPassword.h"
#include "platform/archive/ZipFormat.h"
#include "platform/archive/ZipWriter.h"
#include "platform/os/FileSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace cvl::archive {

using namespace zip;

namespace {

// Returns an empty array unless all `size` bytes lie inside the file and are read. For example,
// offset 90 and size 22 in a 100-byte file give nothing, so callers only need to compare the size
// they got.
QByteArray ReadAt(QFile& file, qint64 offset, qint64 size)
{
    if (offset < 0 || size < 0 || offset + size > file.size() || !file.seek(offset))
        return {};
    QByteArray data = file.read(size);
    return data.size() == size ? data : QByteArray();
}

// Reads one archive's directory; every failure names the archive.
class DirectoryReader
{
public:
    // The file is only opened by Read, so a constructed reader holds no open handle.
    explicit DirectoryReader(const QString& fileName) : fileName_(fileName), file_(fileName) {}

    // ReadDirectory must run first, because it sets count_ and dirOffset_. The entries are then
    // parsed back to back, and the cursor must land exactly on the directory's end: spare bytes or
    // a count that is too low both count as damage.
    std::vector<ZipArchive::Entry> Read()
    {
        if (!QFileInfo(fileName_).isFile() || !file_.open(QIODevice::ReadOnly))
            Fail(QStringLiteral("Cannot open archive \"%1\"").arg(fileName_));
        const QByteArray dir = ReadDirectory();
        std::vector<ZipArchive::Entry> entries;
        qsizetype at = 0;
        for (int i = 0; i < count_; ++i)
            entries.push_back(ReadEntry(dir, at));
        if (at != dir.size())
            Damaged(QStringLiteral("central directory size mismatch"));
        return entries;
    }

private:
    // Prefixes the reason with the archive's name; Fail does not return.
    [[noreturn]] void Damaged(const QString& why) const
    {
        Fail(QStringLiteral("Archive \"%1\" is damaged: %2").arg(fileName_, why));
    }

    // The central directory, found through the end record.
    QByteArray ReadDirectory()
    {
        // The end record sits in the last 22 bytes plus at most a 65535-byte comment.
        const qint64 tailSize = std::min<qint64>(file_.size(), EndSize + 0xffff);
        // In a file shorter than the end record, tailSize is the whole file and the scan below
        // starts at a negative position. It then never runs, so the archive is reported as having
        // no end record.
        const QByteArray tail = ReadAt(file_, file_.size() - tailSize, tailSize);
        qsizetype end = -1;
        // Scans backwards from the last place the record could start. A signature is accepted only
        // if its comment length reaches exactly to the file's end: a record with a 5-byte comment
        // must start 27 bytes before the end. Signature-like bytes inside a comment are therefore
        // passed over, and the last valid record wins.
        for (qsizetype at = tail.size() - EndSize; at >= 0 && end < 0; --at)
            if (U32(tail, at) == EndSignature && at + EndSize + U16(tail, at + 20) == tail.size())
                end = at;
        if (end < 0)
            Damaged(QStringLiteral("no end of central directory"));
        // The record's position within the whole file, not within the tail.
        const qint64 endOffset = file_.size() - tailSize + end;
        // End record layout: disk numbers at 4 and 6, entries on this disk at 8, total entries at
        // 10, directory size at 12, directory offset at 16, comment length at 20.
        count_ = U16(tail, end + 10);
        const quint32 dirSize = U32(tail, end + 12);
        dirOffset_ = U32(tail, end + 16);
        if (U16(tail, end + 4) != 0 || U16(tail, end + 6) != 0 || U16(tail, end + 8) != count_)
            Damaged(QStringLiteral("spans several disks"));
        // These all-ones values are the markers that send a reader to ZIP64 records.
        if (count_ == 0xffff || dirSize == 0xffffffff || dirOffset_ == 0xffffffff)
            Damaged(QStringLiteral("ZIP64 is not supported"));
        // The directory must end where the end record begins. FindData relies on this when it
        // requires every entry's data to end before dirOffset_.
        if (qint64(dirOffset_) + dirSize != endOffset)
            Damaged(QStringLiteral("central directory out of place"));
        const QByteArray dir = ReadAt(file_, dirOffset_, dirSize);
        if (dir.size() != qsizetype(dirSize))
            Damaged(QStringLiteral("central directory unreadable"));
        return dir;
    }

    // The entry whose central header is at `at` in `dir`; moves `at` past it.
    ZipArchive::Entry ReadEntry(const QByteArray& dir, qsizetype& at)
    {
        // The fixed part of the header must fit before any field is read from it.
        if (at + CentralHeaderSize > dir.size() || U32(dir, at) != CentralSignature)
            Damaged(QStringLiteral("bad central directory entry"));
        const quint16 madeBy = U16(dir, at + 4);
        const quint16 nameLength = U16(dir, at + 28);
        const quint16 extraLength = U16(dir, at + 30);
        const quint16 commentLength = U16(dir, at + 32);
        // Name, extra field and comment each take up to 65535 bytes after the fixed header. The
        // whole entry must fit in the directory before any of them is sliced out.
        const qsizetype next = at + CentralHeaderSize + nameLength + extraLength + commentLength;
        if (next > dir.size())
            Damaged(QStringLiteral("bad central directory entry"));
        ZipArchive::Entry e;
        e.flags = U16(dir, at + 8);
        e.method = U16(dir, at + 10);
        e.modified = DosTime(U16(dir, at + 12), U16(dir, at + 14));
        e.crc = U32(dir, at + 16);
        e.compressedSize = U32(dir, at + 20);
        e.size = U32(dir, at + 24);
        e.localOffset = U32(dir, at + 42);
        const QByteArray rawName = dir.mid(at + CentralHeaderSize, nameLength);
        // Without the UTF-8 flag, each byte is taken as one Latin-1 character.
        e.name = (e.flags & FlagUtf8) ? QString::fromUtf8(rawName) : QString::fromLatin1(rawName);
        // Backslashes become slashes before the safety check, so the check and every later path
        // see one separator.
        e.name.replace(u'\\', u'/');
        if (UnsafeName(e.name))
            Fail(QStringLiteral("Archive \"%1\" holds an unsafe path: %2").arg(fileName_, e.name));
        // The external attributes at offset 38 hold the Unix mode in their upper 16 bits. It is
        // trusted only when the high byte of "made by" names a Unix host.
        const quint32 unixMode = U32(dir, at + 38) >> 16;
        const bool unix = (madeBy >> 8) == HostUnix;
        if (unix && (unixMode & UnixTypeMask) == UnixSymbolicLink)
            Fail(QStringLiteral("Archive \"%1\" holds a symbolic link: %2").arg(fileName_, e.name));
        // Programs keep the right to be run; nothing else of the recorded mode is taken over.
        e.executable = unix && (unixMode & 0111) != 0;
        // The extra field is passed on, because an AES entry's settings live there.
        CheckMethod(e, dir.mid(at + CentralHeaderSize + nameLength, extraLength));
        FindData(e);
        // The cursor advances only once the entry has passed every check.
        at = next;
        return e;
    }

    // Takes the real method of an encrypted entry; refuses what this reader cannot decode.
    void CheckMethod(ZipArchive::Entry& e, const QByteArray& extra) const
    {
        // ReadAesField fills in aesVersion and aesStrength; both must be known values before any
        // sizes can be worked out from them.
        if (e.method == MethodAes) {
            ReadAesField(extra, e);
            if ((e.aesVersion != 1 && e.aesVersion != 2) || WinZipAes::SaltSize(e.aesStrength) == 0)
                Damaged(QStringLiteral("bad AES settings of %1").arg(e.name));
            // The stored data must at least hold the salt, the 2 verifier bytes and the 10 code
            // bytes, even for an empty file. DecodeEntry subtracts exactly these from
            // compressedSize.
            if (e.compressedSize < quint32(WinZipAes::SaltSize(e.aesStrength) +
                                           WinZipAes::VerifierSize + WinZipAes::CodeSize))
                Damaged(QStringLiteral("%1 is too short").arg(e.name));
        } else if (e.flags & FlagEncrypted) {
            Fail(QStringLiteral("Archive \"%1\": the encryption of %2 is not supported")
                     .arg(fileName_, e.name));
        }
        // This also applies to AES entries, so an AES entry wrapping an unknown method is refused
        // too.
        if (e.method != MethodStored && e.method != MethodDeflate && e.method != MethodBzip2)
            Fail(QStringLiteral("Archive \"%1\": compression method %2 of %3 is not supported")
                     .arg(fileName_)
                     .arg(e.method)
                     .arg(e.name));
    }

    // Where the entry's data starts, behind its local header; it must end before the directory.
    void FindData(ZipArchive::Entry& e)
    {
        // The data offset comes from the local header, because its name and extra lengths, at 26
        // and 28, may differ from those in the central directory.
        const QByteArray local = ReadAt(file_, e.localOffset, LocalHeaderSize);
        if (local.size() != LocalHeaderSize || U32(local, 0) != LocalSignature)
            Damaged(QStringLiteral("bad local header of %1").arg(e.name));
        e.dataOffset = qint64(e.localOffset) + LocalHeaderSize + U16(local, 26) + U16(local, 28);
        // For example, a local header at 0 with a 30-byte fixed part, a 5-byte name and no extra
        // field puts the data at 35. With 100 compressed bytes, the directory must then start at
        // 135 or later.
        if (e.dataOffset + e.compressedSize > dirOffset_)
            Damaged(QStringLiteral("data of %1 out of place").arg(e.name));
    }

    // fileName_ is used only in messages.
    QString fileName_;
    QFile file_;
    // count_ and dirOffset_ are set by ReadDirectory and read by Read and FindData.
    quint16 count_ = 0;
    quint32 dirOffset_ = 0;
};

// BZIP2 entries of this much data and more are decoded block by block on several cores.
constexpr quint32 LargeEntry = 4 << 20;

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
    // O_NOFOLLOW is added only below the base folder, so the base may be a link but nothing found
    // beneath it is followed. O_DIRECTORY makes a non-folder fail to open.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (prefix.isEmpty() ? 0 : O_NOFOLLOW);
    const int fd = ::open(folder.constData(), flags);
    // fdopendir takes over the descriptor when it succeeds. Only when it fails is the descriptor
    // closed here.
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        // errno is saved before close can change it.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        // Only subfolders may vanish quietly. Any failure to open the base folder is always an
        // error.
        if (!prefix.isEmpty() && (error == ENOENT || error == ELOOP || error == ENOTDIR))
            return; // gone, or turned into a link or a file, since its folder was listed
        Fail(QStringLiteral("Cannot read folder \"%1\": %2")
                 .arg(QFile::decodeName(folder), SystemError(error)));
    }
    // Subfolders are collected and visited only after this folder is closed, so deep trees do not
    // keep one open handle per level.
    std::vector<std::pair<QString, QByteArray>> subfolders;
    int error = 0;
    for (;;) {
        // readdir returns null both at the end and on error; errno, cleared here, tells them
        // apart.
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
        // AT_SYMLINK_NOFOLLOW makes a link report itself as a link. A link is neither a folder nor
        // a regular file, so it is skipped.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since it was listed
        const QString name = QFile::decodeName(raw);
        if (S_ISDIR(st.st_mode)) {
            subfolders.emplace_back(name, raw);
        } else if (S_ISREG(st.st_mode) && wanted(prefix + name, name)) {
            // The decoded path must encode back to the exact raw bytes. A name with a byte that
            // does not decode would otherwise be opened or stored under a different name.
            if (QFile::encodeName(prefix + name) != rawPrefix + raw) {
                ::closedir(dir);
                Fail(QStringLiteral("Folder \"%1\" holds \"%2\", whose name is not valid UTF-8")
                         .arg(QFile::decodeName(folder), name));
            }
            found.append(prefix + name);
        }
    }
    ::closedir(dir);
    // A read error is reported only after the folder is closed, and before any subfolder is
    // visited.
    if (error != 0)
        Fail(QStringLiteral("Cannot read folder \"%1\": %2")
                 .arg(QFile::decodeName(folder), SystemError(error)));
    // Each subfolder carries its raw path for opening and its decoded prefix for matching, each
    // with one more '/' segment.
    for (const auto& [name, raw] : subfolders)
        CollectFiles(folder + '/' + raw, prefix + name + u'/', rawPrefix + raw + '/', wanted,
                     found);
}

} // namespace

ZipArchive::ZipArchive() = default;
ZipArchive::~ZipArchive() = default;

// Closing first means an archive still being written gets its directory before another is opened.
void ZipArchive::OpenArchive(TOpenMode mode)
{
    CloseArchive();
    if (mode == TOpenMode::fmCreate)
        OpenForWriting();
    else
        OpenForReading();
}

// When writing, the directory is written first. If that throws, Abandon drops the writer and the
// state before the error moves on, so the object ends up closed either way.
void ZipArchive::CloseArchive()
{
    if (writer_) {
        try {
            WriteDirectory();
        } catch (...) {
            Abandon();
            throw;
        }
    }
    writer_.reset();
    entries_.clear();
    active_ = false;
}

// Closes without writing a directory, so a failed archive is never committed.
void ZipArchive::Abandon()
{
    writer_.reset(); // the temporary file goes with it
    entries_.clear();
    active_ = false;
}

// entries_ and active_ change only after the whole directory has been read. A damaged archive
// leaves the object closed, as CloseArchive left it.
void ZipArchive::OpenForReading()
{
    entries_ = DirectoryReader(fileName_).Read();
    active_ = true;
}

void ZipArchive::ExtractFiles()
{
    if (!active_)
        Fail(QStringLiteral("Archive \"%1\" is not open").arg(fileName_));
    if (writer_)
        Fail(QStringLiteral("Archive \"%1\" is open for writing").arg(fileName_));
    // files and sources are filled in step, so the same index names a staged file and its entry.
    UnpackFolder folder(baseDir_, options_.CreateDirs);
    std::vector<StagedFile> files;
    std::vector<const Entry*> sources;
    for (const Entry& e : entries_) {
        if (e.IsFolder()) {
            folder.PlanFolder(e.name);
        } else if (auto file = folder.PlanFile(e.name)) {
            // Local time is converted here, once: the time-zone state is not for many threads.
            file->modified = e.modified.isValid() ? e.modified.toSecsSinceEpoch() : -1;
            files.push_back(std::move(*file));
            sources.push_back(&e);
        }
    }
    // One descriptor serves every worker; each read gives its own offset.
    const UniqueFd archive(::open(QFile::encodeName(fileName_).constData(), O_RDONLY | O_CLOEXEC));
    if (!archive.Valid())
        Fail(QStringLiteral("Cannot read archive \"%1\": %2").arg(fileName_, SystemError(errno)));
    // Entries are independent: each core takes the next. A large BZIP2 entry is decoded block by
    // block on every core instead, after the others. The moves into place stay in order.
    const int cores = UsableCores();
    // With 8 cores, a BZIP2 entry of 10 MiB compressed goes to `large`, while one of 3 MiB stays
    // in `small`. With one core, everything is small.
    std::vector<std::size_t> small, large;
    for (std::size_t i = 0; i < files.size(); ++i)
        (cores > 1 && sources[i]->method == MethodBzip2 && sources[i]->compressedSize >= LargeEntry
             ? large
             : small)
            .push_back(i);
    // There is one slot per worker, filled only when that worker meets an AES entry. The large
    // entries run after ForEachParallel returns and use worker 0's slot.
    std::vector<std::unique_ptr<WinZipPassword>> passwords(static_cast<std::size_t>(cores));
    DeferredSync syncs;
    const auto extract = [&](std::size_t i, int worker, int threads) {
        auto& password = passwords[std::size_t(worker)];
        if (!password && sources[i]->aesVersion != 0)
            password = std::make_unique<WinZipPassword>(password_);
        ExtractEntry(*sources[i], archive.Get(), password.get(), folder, files[i], threads, syncs);
    };
    ForEachParallel(small.size(), cores,
                    [&](std::size_t i, int worker) { extract(small[i], worker, 1); });
    for (const std::size_t i : large)
        extract(i, 0, cores);
    // Every file is synced before Commit moves any of them into place.
    syncs.Wait();
    folder.Commit(files);
}

// A file is executable if the entry recorded it, or if a mask matches the part after the last '/'.
// For "bin/run.sh", the masks are tried on "run.sh".
bool ZipArchive::Executable(const Entry& e) const
{
    const QString name = e.name.mid(e.name.lastIndexOf(u'/') + 1);
    return e.executable ||
           std::any_of(executableMasks_.cbegin(), executableMasks_.cend(),
                       [&](const QString& mask) { return MaskMatches(mask, name); });
}

void ZipArchive::ExtractEntry(const Entry& e, int archive, const WinZipPassword* password,
                              const UnpackFolder& folder, StagedFile& file, int threads,
                              DeferredSync& syncs) const
{
    // Creates the staged output file and returns its descriptor.
    UniqueFd out = folder.Create(file);
    // DecodeEntry returns false only when threads > 1. The retry with one thread either succeeds
    // or throws, so its result is not needed.
    if (!DecodeEntry(e, archive, password, out.Get(), file.path, threads)) {
        // A block marker can occur inside compressed data by chance: the whole stream decides.
        if (::ftruncate(out.Get(), 0) != 0 || ::lseek(out.Get(), 0, SEEK_SET) != 0)
            Fail(QStringLiteral("Cannot write \"%1\": %2").arg(file.path, SystemError(errno)));
        DecodeEntry(e, archive, password, out.Get(), file.path, 1);
    }
    Finish(e, std::move(out), file, syncs);
}

// Decodes the data of `e` into `out`, checking it. False when the data was authentic but did not
// decode in blocks on `threads` cores; throws on every other failure.
bool ZipArchive::DecodeEntry(const Entry& e, int archive, const WinZipPassword* password, int out,
                             const QString& path, int threads) const
{
    // Adds the archive and entry names to the reason; it does not return.
    const auto damaged = [&](const QString& why) {
        Fail(QStringLiteral("Archive \"%1\": %2 %3").arg(fileName_, e.name, why));
    };
    // The read position starts at the entry's data and moves on with each read.
    qint64 at = e.dataOffset;
    const auto readExactly = [&](char* data, qint64 size) {
        if (!ReadAllAt(archive, data, std::size_t(size), at))
            damaged(QStringLiteral("cannot be read") +
                    (errno != 0 ? QStringLiteral(": ") + SystemError(errno) : QString()));
        at += size;
    };

    // After the AES adjustment below, this counts only the compressed bytes between the header and
    // the code.
    qint64 remaining = e.compressedSize;
    std::optional<WinZipAes> aes;
    if (e.aesVersion != 0) {
        const int saltSize = WinZipAes::SaltSize(e.aesStrength);
        // The salt and verifier come first. The WinZipAes constructor checks the verifier, and its
        // error is rethrown with the entry's name.
        QByteArray header(saltSize + WinZipAes::VerifierSize, Qt::Uninitialized);
        readExactly(header.data(), header.size());
        try {
            aes.emplace(*password, e.aesStrength, QByteArrayView(header).first(saltSize),
                        QByteArrayView(header).sliced(saltSize));
        } catch (const ArchiveError& error) {
            damaged(QString::fromStdString(error.what()).toLower());
        }
        // For example, 1000 stored bytes with salt size S leave 1000 - S - 12 bytes of compressed
        // data.
        remaining -= saltSize + WinZipAes::VerifierSize + WinZipAes::CodeSize;
    }

    // threads > 1 happens only for the large BZIP2 entries chosen by ExtractFiles.
    std::unique_ptr<EntryDecoder> decoder;
    if (threads > 1)
        decoder = std::make_unique<ParallelBzip2>(e.size, threads);
    else
        decoder = std::make_unique<Decoder>(e.method, e.size);
    // The CRC is taken over the decoded bytes in the order they are written.
    uLong crc = crc32(0, nullptr, 0);
    os::FileSink file(out);
    const ByteSink sink = [&](char* data, std::size_t size) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
        if (!file.Write(data, qint64(size)))
            Fail(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.Error()));
    };
    using Result = EntryDecoder::Result;
    Result result = Result::NeedsInput;
    QByteArray piece(Chunk, Qt::Uninitialized);
    // Input is fed while any remains. After that, one pass with size 0 calls Finish. For an empty
    // stored entry, the loop makes just that one pass.
    while (remaining > 0 || result == Result::NeedsInput) {
        const qint64 size = std::min(remaining, Chunk);
        readExactly(piece.data(), size);
        remaining -= size;
        // Every piece is decrypted, even after decoding has stopped, so the authentication code
        // covers all the cipher text.
        if (aes)
            aes->Decrypt(piece.data(), static_cast<std::size_t>(size));
        // Decryption goes on after corrupt data so that the authentication code decides first;
        // decoding stops.
        if (result == Result::NeedsInput || result == Result::Ended)
            result = size != 0 ? decoder->Feed(piece.constData(), std::size_t(size), sink)
                               : decoder->Finish(sink);
        // With AES, the code must decide first. With several threads, corruption leads to a
        // single-threaded retry, so only the plain single-threaded case fails here.
        if (result == Result::Corrupt && !aes && threads <= 1)
            damaged(QStringLiteral("has corrupt data"));
        if (result == Result::TooLarge)
            damaged(QStringLiteral("is larger than its declared size"));
    }
    // The code is checked first: damaged cipher text is reported as such, not as bad compression.
    if (aes) {
        // The authentication code follows directly after the compressed data.
        char code[WinZipAes::CodeSize];
        readExactly(code, sizeof code);
        if (!aes->Authentic(QByteArrayView(code, sizeof code)))
            damaged(
                QStringLiteral("fails its authentication check (damaged data or wrong password)"));
    }
    // The data was authentic but did not decode in blocks, so ExtractEntry retries on one thread.
    if (result != Result::Ended && threads > 1)
        return false;
    if (result != Result::Ended)
        damaged(QStringLiteral("has corrupt data"));
    // The output must match the declared size exactly; too much data was already caught inside the
    // loop.
    if (file.Written() != qint64(e.size))
        damaged(QStringLiteral("is smaller than its declared size"));
    // AE-2 entries carry no CRC; only plain and AE-1 entries are checked.
    if (e.aesVersion != 2 && crc != e.crc)
        damaged(QStringLiteral("fails its CRC check"));
    return true;
}

// Gives a written file its mode and time, and hands it over to be put on the disk before anything
// publishes it.
void ZipArchive::Finish(const Entry& e, UniqueFd out, const StagedFile& file,
                        DeferredSync& syncs) const
{
    // For example, a masked or recorded executable gets rwxr-xr-x; anything else gets rw-r--r--.
    const int fd = out.Get();
    if (::fchmod(fd, Executable(e) ? 0755 : 0644) != 0)
        Fail(QStringLiteral("Cannot write \"%1\": %2").arg(file.path, SystemError(errno)));
    if (file.modified >= 0) {
        // UTIME_OMIT leaves the access time alone; only the modification time is set, to the
        // recorded second.
        const timespec times[2] = {{0, UTIME_OMIT}, {file.modified, 0}};
        ::futimens(fd, times);
    }
    // The descriptor goes to the sync list, which closes it after syncing.
    syncs.Add(std::move(out), file.path);
}

void ZipArchive::OpenForWriting()
{
    // Fails before anything is created on the disk.
    if (encryptionAlgorithm_ != TEncryptionAlgorithm::caNone && password_.isEmpty())
        Fail(
            QStringLiteral("Archive \"%1\" is to be encrypted but has no password").arg(fileName_));
    auto writer = std::make_unique<Writer>(fileName_);
    struct stat st = {};
    // Both the existing archive and the new output file are excluded by identity, so AddFiles
    // never stores the archive in itself.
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
    // A count of 0xffff would read as a ZIP64 marker, which the reader refuses.
    if (entries_.size() > 0xfffe)
        Fail(QStringLiteral("Archive \"%1\" would hold more than 65534 entries").arg(fileName_));
    const quint32 dirOffset = w.Offset();
    for (const Entry& e : entries_) {
        const QByteArray name = StoredName(e);
        const QByteArray extra = ExtraField(e);
        // 0100644 is a regular file with rw-r--r--, and 0111 turns it into rwxr-xr-x. In the upper
        // half of the external attributes, it sits where the reader takes it from offset 38.
        const quint32 mode = 0100644 | (e.executable ? 0111 : 0);
        // After the common fields, the three zeros fill the comment length, starting disk and
        // internal attributes. This gives the layout that ReadEntry reads.
        w.Put(Le32(CentralSignature) + Le16(MadeByUnix) + CommonHeader(e, name, extra) + Le16(0) +
              Le16(0) + Le16(0) + Le32(mode << 16) + Le32(e.localOffset) + name + extra);
    }
    const quint32 dirSize = w.Offset() - dirOffset;
    const QByteArray count = Le16(static_cast<quint16>(entries_.size()));
    // Disk numbers 0, the same count for this disk and in total, and an empty comment: exactly
    // what ReadDirectory accepts.
    w.Put(Le32(EndSignature) + Le16(0) + Le16(0) + count + count + Le32(dirSize) + Le32(dirOffset) +
          Le16(0));
    // The file is published only here; until then the output is not in place.
    if (!w.file.commit())
        Fail(
            QStringLiteral("Cannot write archive \"%1\": %2").arg(fileName_, w.file.errorString()));
}

int ZipArchive::AddFiles(const QString& fileMask)
{
    if (!writer_)
        Fail(QStringLiteral("Archive \"%1\" is not open for writing").arg(fileName_));
    try {
        // An empty base folder means the current one.
        const QString given = baseDir_.isEmpty() ? QStringLiteral(".") : baseDir_;
        if (!QFileInfo(given).isDir())
            Fail(QStringLiteral("Folder \"%1\" does not exist").arg(given));
        const QString base = QDir(given).absolutePath();
        // A mask with '/' is matched against the path beneath the base; any other mask is matched
        // against the file name alone.
        const bool byPath = fileMask.contains(u'/');
        QStringList paths;
        CollectFiles(
            QFile::encodeName(base), {}, {},
            [&](const QString& relative, const QString& name) {
                return MaskMatches(fileMask, byPath ? relative : name);
            },
            paths);
        // Sorting makes the order of the entries independent of directory listing order.
        paths.sort();
        int added = 0;
        for (const QString& relative : std::as_const(paths)) {
            // With spNoPath, two files of the same name in different folders collide in AddFile
            // and fail.
            const QString name = options_.StorePath == TStorePath::spNoPath
                                     ? relative.mid(relative.lastIndexOf(u'/') + 1)
                                     : relative;
            // Counts only the files actually stored; skipped links, non-regular files and repeats
            // add 0.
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
    // ELOOP here means the path is now a symbolic link, which is skipped rather than refused.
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
    // Once opened, QFile owns the descriptor, so later early returns close it as well.
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        Fail(QStringLiteral("Cannot read \"%1\": %2").arg(path, in.errorString()));
    }
    const std::pair<dev_t, ino_t> identity{st.st_dev, st.st_ino};
    // Non-regular files such as pipes are skipped, and so are the archive files recorded in
    // OpenForWriting.
    if (!S_ISREG(st.st_mode) ||
        std::find(w.excluded.begin(), w.excluded.end(), identity) != w.excluded.end())
        return false;
    // Readers, this one too, take '\' for a folder separator, and ':' names a drive or a stream on
    // Windows (this reader refuses "c:..."): such a name would not come back as it went in.
    if (name.contains(u':') || name.contains(u'\\'))
        Fail(
            QStringLiteral("Cannot add \"%1\" to archive \"%2\": its name \"%3\" holds ':' or '\\'")
                .arg(path, fileName_, name));
    // Names equal after AsciiFolded would collide in the archive. The same file reached twice is
    // skipped; two different files are refused.
    const QString folded = AsciiFolded(name);
    if (const auto earlier = w.sources.constFind(folded); earlier != w.sources.cend()) {
        if (earlier->identity == identity)
            return false;
        Fail(QStringLiteral("Archive \"%1\": \"%2\" and \"%3\" would both be stored as \"%4\"")
                 .arg(fileName_, earlier->path, path, name));
    }
    // The size is checked before writing, and WriteEntry checks it again as the file grows.
    if (st.st_size > qint64(MaxSize))
        TooLarge(path);
    Entry e = NewEntry(name, st.st_mtim.tv_sec, (st.st_mode & 0111) != 0);
    WriteEntry(e, in, path);
    // The name is recorded only after the entry has been written.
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
    // A file is stored uncompressed when compression is off, or when a mask matches its file name
    // without folders.
    const bool stored = compressionAlgorithm_ == TCompressionAlgorithm::caNone ||
                        std::any_of(noCompressionMasks_.cbegin(), noCompressionMasks_.cend(),
                                    [&](const QString& mask) {
                                        return MaskMatches(mask, QFileInfo(name).fileName());
                                    });
    e.method = stored                                                   ? MethodStored
               : compressionAlgorithm_ == TCompressionAlgorithm::caZLIB ? MethodDeflate
                                                                        : MethodBzip2;
    e.aesStrength = static_cast<int>(encryptionAlgorithm_); // caRijndael_128 is strength 1
    // New encrypted entries are always AE-2, so they carry no CRC.
    e.aesVersion = e.aesStrength != 0 ? 2 : 0;
    // The UTF-8 flag is set only when some character is outside ASCII.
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
    // The local header is written with sizes and CRC not yet known; they are filled in at the end.
    e.localOffset = w.Offset();
    const QByteArray storedName = StoredName(e);
    const QByteArray extra = ExtraField(e);
    w.Put(Le32(LocalSignature) + CommonHeader(e, storedName, extra) + storedName + extra);
    // Data starts right after the header; the compressed size is measured from here.
    e.dataOffset = w.file.pos();

    std::optional<WinZipAes> aes;
    if (e.aesVersion != 0) {
        // A fresh salt per entry; the salt and verifier come before the data.
        aes.emplace(password_, e.aesStrength);
        w.Put(aes->Header());
    }
    Encoder encoder(e.method);
    uLong crc = crc32(0, nullptr, 0);
    quint64 size = 0;
    // The encoder's output is encrypted in place before writing, so the authentication code covers
    // cipher text.
    const ByteSink sink = [&](char* data, std::size_t length) {
        if (aes)
            aes->Encrypt(data, length);
        w.Put(data, static_cast<qint64>(length));
    };
    QByteArray piece(Chunk, Qt::Uninitialized);
    // Reads until read returns 0. That last pass calls Feed with the end flag set, to flush the
    // encoder.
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
    // The code ends the entry's data and is counted in its compressed size.
    if (aes)
        w.Put(aes->Code());
    const qint64 end = w.file.pos();
    // The stored size can exceed the limit even when the input does not, through incompressible
    // data plus the AES header and code.
    if (end - e.dataOffset > qint64(MaxSize))
        TooLarge(path);
    e.crc = aes ? 0 : static_cast<quint32>(crc);
    e.compressedSize = static_cast<quint32>(end - e.dataOffset);
    e.size = static_cast<quint32>(size);
    // The sizes and the CRC are known only now: fill them into the local header.
    if (!w.file.seek(qint64(e.localOffset) + 14))
        Fail(QStringLiteral("Cannot write archive \"%1\"").arg(fileName_));
    w.Put(Le32(e.crc) + Le32(e.compressedSize) + Le32(e.size));
    // Going back to the end lets the next entry or the directory follow the data.
    if (!w.file.seek(end))
        Fail(QStringLiteral("Cannot write archive \"%1\"").arg(fileName_));
}

} // namespace cvl::archive
