/*
 * Loads an archive's central directory into ZipArchive::Entry records and refuses the whole
 * archive on any inconsistency. DirectoryReader::Read finds the end record in the file's tail,
 * reads the directory it points to and parses each central header in turn. Each entry is checked
 * for an unsafe name, a symbolic link and an unsupported method, and its data offset is taken from
 * its local header. entries_ is replaced and the archive marked active only after every entry has
 * passed.
 */
#include "platform/archive/ArchiveError.h"
#include "platform/archive/WinZipAes.h"
#include "platform/archive/ZipArchive.h"
#include "platform/archive/ZipFormat.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace cvl::archive {

using namespace zip;

namespace {

// An empty result stands for every failure, so callers compare its size with the size they asked
// for.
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
    // Nothing is opened until Read.
    explicit DirectoryReader(const QString& fileName) : fileName_(fileName), file_(fileName) {}

    // Entries are parsed back to back, and `at` must land exactly on the directory's end, so a
    // count that is too small or trailing bytes count as damage.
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
    [[noreturn]] void Damaged(const QString& why) const
    {
        Fail(QStringLiteral("Archive \"%1\" is damaged: %2").arg(fileName_, why));
    }

    // The central directory, found through the end record.
    QByteArray ReadDirectory()
    {
        // The end record sits in the last 22 bytes plus at most a 65535-byte comment.
        const qint64 tailSize = std::min<qint64>(file_.size(), EndSize + 0xffff);
        // A file shorter than 22 + 65535 bytes is read whole.
        const QByteArray tail = ReadAt(file_, file_.size() - tailSize, tailSize);
        qsizetype end = -1;
        // Scans backwards and accepts a signature only where its comment length makes the record
        // end at the file's end, which skips signature bytes inside a comment. Example: a 100-byte
        // file with no comment is scanned from 78, and 78 + 22 + 0 = 100.
        for (qsizetype at = tail.size() - EndSize; at >= 0 && end < 0; --at)
            if (U32(tail, at) == EndSignature && at + EndSize + U16(tail, at + 20) == tail.size())
                end = at;
        if (end < 0)
            Damaged(QStringLiteral("no end of central directory"));
        const qint64 endOffset = file_.size() - tailSize + end;
        count_ = U16(tail, end + 10);
        const quint32 dirSize = U32(tail, end + 12);
        dirOffset_ = U32(tail, end + 16);
        // The disk numbers must be 0, and the entries on this disk must equal the total.
        if (U16(tail, end + 4) != 0 || U16(tail, end + 6) != 0 || U16(tail, end + 8) != count_)
            Damaged(QStringLiteral("spans several disks"));
        // These all-ones values are ZIP64 markers.
        if (count_ == 0xffff || dirSize == 0xffffffff || dirOffset_ == 0xffffffff)
            Damaged(QStringLiteral("ZIP64 is not supported"));
        // The directory must end exactly where the end record starts.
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
        if (at + CentralHeaderSize > dir.size() || U32(dir, at) != CentralSignature)
            Damaged(QStringLiteral("bad central directory entry"));
        const quint16 madeBy = U16(dir, at + 4);
        const quint16 nameLength = U16(dir, at + 28);
        const quint16 extraLength = U16(dir, at + 30);
        const quint16 commentLength = U16(dir, at + 32);
        // The whole record, with its name, extra field and comment, must fit before any field is
        // used.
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
        e.name = (e.flags & FlagUtf8) ? QString::fromUtf8(rawName) : QString::fromLatin1(rawName);
        // Separators are normalized before the safety check so that a backslash cannot hide a
        // "..".
        e.name.replace(u'\\', u'/');
        if (UnsafeName(e.name))
            Fail(QStringLiteral("Archive \"%1\" holds an unsafe path: %2").arg(fileName_, e.name));
        // For a Unix host (the high byte of "version made by"), the high 16 bits of the external
        // attributes hold the file mode.
        const quint32 unixMode = U32(dir, at + 38) >> 16;
        const bool unix = (madeBy >> 8) == HostUnix;
        if (unix && (unixMode & UnixTypeMask) == UnixSymbolicLink)
            Fail(QStringLiteral("Archive \"%1\" holds a symbolic link: %2").arg(fileName_, e.name));
        // Programs keep the right to be run; nothing else of the recorded mode is taken over.
        e.executable = unix && (unixMode & 0111) != 0;
        CheckMethod(e, dir.mid(at + CentralHeaderSize + nameLength, extraLength));
        FindData(e);
        at = next;
        return e;
    }

    // Takes the real method of an encrypted entry; refuses what this reader cannot decode.
    void CheckMethod(ZipArchive::Entry& e, const QByteArray& extra) const
    {
        // An AES entry's real method comes from its extra field, and its compressed size must at
        // least hold the salt, the verifier and the authentication code.
        if (e.method == MethodAes) {
            ReadAesField(extra, e);
            if ((e.aesVersion != 1 && e.aesVersion != 2) || WinZipAes::SaltSize(e.aesStrength) == 0)
                Damaged(QStringLiteral("bad AES settings of %1").arg(e.name));
            if (e.compressedSize < quint32(WinZipAes::SaltSize(e.aesStrength) +
                                           WinZipAes::VerifierSize + WinZipAes::CodeSize))
                Damaged(QStringLiteral("%1 is too short").arg(e.name));
        } else if (e.flags & FlagEncrypted) {
            // Encryption without the AES method is refused.
            Fail(QStringLiteral("Archive \"%1\": the encryption of %2 is not supported")
                     .arg(fileName_, e.name));
        }
        // For AES entries this checks the real method taken from the extra field.
        if (e.method != MethodStored && e.method != MethodDeflate && e.method != MethodBzip2)
            Fail(QStringLiteral("Archive \"%1\": compression method %2 of %3 is not supported")
                     .arg(fileName_)
                     .arg(e.method)
                     .arg(e.name));
    }

    // Where the entry's data starts, behind its local header; it must end before the directory.
    void FindData(ZipArchive::Entry& e)
    {
        // The data starts after the local name and extra field, whose lengths may differ from the
        // central ones.
        const QByteArray local = ReadAt(file_, e.localOffset, LocalHeaderSize);
        if (local.size() != LocalHeaderSize || U32(local, 0) != LocalSignature)
            Damaged(QStringLiteral("bad local header of %1").arg(e.name));
        e.dataOffset = qint64(e.localOffset) + LocalHeaderSize + U16(local, 26) + U16(local, 28);
        // The data must end at or before the directory's start; the sum is 64-bit, so it cannot
        // wrap.
        if (e.dataOffset + e.compressedSize > dirOffset_)
            Damaged(QStringLiteral("data of %1 out of place").arg(e.name));
    }

    QString fileName_;
    QFile file_;
    // count_ and dirOffset_ are set by ReadDirectory, so it must run before ReadEntry and
    // FindData.
    quint16 count_ = 0;
    quint32 dirOffset_ = 0;
};

} // namespace

void ZipArchive::OpenForReading()
{
    entries_ = DirectoryReader(fileName_).Read();
    active_ = true;
}

} // namespace cvl::archive
