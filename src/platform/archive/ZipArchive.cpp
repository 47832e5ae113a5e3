#include "platform/archive/ZipArchive.h"

#include "platform/archive/ArchiveError.h"
#include "platform/archive/WinZipAes.h"
#include "platform/os/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryFile>
#include <QtEndian>
#include <algorithm>
#include <bzlib.h>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace cvl::archive {

namespace {

constexpr quint32 LocalSignature = 0x04034b50;
constexpr quint32 CentralSignature = 0x02014b50;
constexpr quint32 EndSignature = 0x06054b50;
constexpr int LocalHeaderSize = 30;
constexpr int CentralHeaderSize = 46;
constexpr int EndSize = 22;
constexpr quint16 MethodStored = 0;
constexpr quint16 MethodDeflate = 8;
constexpr quint16 MethodBzip2 = 12;
constexpr quint16 MethodAes = 99;
constexpr quint16 FlagEncrypted = 0x0001;
constexpr quint16 FlagUtf8 = 0x0800;
constexpr quint16 AesExtraId = 0x9901;
constexpr quint16 MadeByUnix = 3 << 8 | 63;
constexpr quint32 MaxSize = 0xfffffffe; // 0xffffffff would announce ZIP64 fields
constexpr qint64 Chunk = 64 * 1024;

[[noreturn]] void Fail(const QString& text)
{
    throw ArchiveError(text.toStdString());
}

quint16 U16(const QByteArray& b, qsizetype at)
{
    return static_cast<quint16>(static_cast<unsigned char>(b[at]) |
                                static_cast<unsigned char>(b[at + 1]) << 8);
}

quint32 U32(const QByteArray& b, qsizetype at)
{
    return static_cast<quint32>(U16(b, at)) | static_cast<quint32>(U16(b, at + 2)) << 16;
}

QByteArray ReadAt(QFile& file, qint64 offset, qint64 size)
{
    if (offset < 0 || size < 0 || offset + size > file.size() || !file.seek(offset))
        return {};
    QByteArray data = file.read(size);
    return data.size() == size ? data : QByteArray();
}

QDateTime DosTime(quint16 time, quint16 date)
{
    const QDate d(1980 + (date >> 9), (date >> 5) & 0x0f, date & 0x1f);
    const QTime t(time >> 11, (time >> 5) & 0x3f, (time & 0x1f) * 2);
    return d.isValid() && t.isValid() ? QDateTime(d, t) : QDateTime();
}

// The DOS time and date fields of `when` in local time, clamped to the years 1980 to 2107.
std::pair<quint16, quint16> ToDosTime(const QDateTime& when)
{
    const QDateTime local = when.toLocalTime();
    const int year = local.date().year();
    if (!local.isValid() || year < 1980)
        return {0, 1 << 5 | 1};
    if (year > 2107)
        return {23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31};
    const QTime t = local.time();
    const QDate d = local.date();
    return {static_cast<quint16>(t.hour() << 11 | t.minute() << 5 | t.second() / 2),
            static_cast<quint16>((year - 1980) << 9 | d.month() << 5 | d.day())};
}

QString AsciiFolded(QString name)
{
    for (QChar& c : name)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return name;
}

bool WildcardMatches(QStringView mask, QStringView name)
{
    qsizetype m = 0, n = 0, starM = -1, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == u'*') {
            starM = m++;
            starN = n;
        } else if (m < mask.size() &&
                   (mask[m] == u'?' || mask[m].toCaseFolded() == name[n].toCaseFolded())) {
            ++m;
            ++n;
        } else if (starM >= 0) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == u'*')
        ++m;
    return m == mask.size();
}

// A DOS file mask: '*' any run, '?' any one character, letters in any case; "name.*" also
// matches "name" without an extension, so "*.*" matches every name.
bool MaskMatches(QStringView mask, QStringView name)
{
    return WildcardMatches(mask, name) ||
           (mask.endsWith(u".*") && WildcardMatches(mask.chopped(2), name));
}

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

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

// Why a stored name must not be written: absolute, drive-qualified, climbing out, or empty.
bool UnsafeName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(QChar(0)) ||
        (name.size() >= 2 && name[1] == u':'))
        return true;
    const auto parts = name.split(u'/');
    return std::any_of(parts.begin(), parts.end(), [](const QString& p) { return p == u".."; });
}

// One decompressor behind a common interface: feed input, collect output.
class Decoder
{
public:
    explicit Decoder(quint16 method) : method_(method)
    {
        if (method_ == MethodDeflate && inflateInit2(&z_, -MAX_WBITS) != Z_OK)
            Fail(QStringLiteral("Cannot start deflate decoding"));
        if (method_ == MethodBzip2 && BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK)
            Fail(QStringLiteral("Cannot start BZIP2 decoding"));
    }
    ~Decoder()
    {
        if (method_ == MethodDeflate)
            inflateEnd(&z_);
        if (method_ == MethodBzip2)
            BZ2_bzDecompressEnd(&bz_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Decodes `in` completely; `sink` gets each piece of output. Returns false on corrupt data.
    template <typename Sink> bool Feed(const char* in, std::size_t size, Sink&& sink)
    {
        if (method_ == MethodStored) {
            sink(in, size);
            return true;
        }
        char out[Chunk];
        if (method_ == MethodDeflate) {
            z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
            z_.avail_in = static_cast<uInt>(size);
            while (!end_) {
                z_.next_out = reinterpret_cast<Bytef*>(out);
                z_.avail_out = sizeof out;
                const int rc = inflate(&z_, Z_NO_FLUSH);
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                    return false;
                sink(out, sizeof out - z_.avail_out);
                end_ = rc == Z_STREAM_END;
                if (z_.avail_in == 0 && z_.avail_out != 0)
                    break; // needs more input
                if (rc == Z_BUF_ERROR)
                    return false;
            }
            return z_.avail_in == 0;
        }
        bz_.next_in = const_cast<char*>(in);
        bz_.avail_in = static_cast<unsigned>(size);
        for (;;) {
            if (end_) {
                if (bz_.avail_in == 0)
                    break;
                // Several streams in a row, as parallel compressors write them.
                BZ2_bzDecompressEnd(&bz_);
                char* const next = bz_.next_in;
                const unsigned left = bz_.avail_in;
                bz_ = bz_stream{};
                bz_.next_in = next;
                bz_.avail_in = left;
                if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK)
                    return false;
                end_ = false;
            }
            bz_.next_out = out;
            bz_.avail_out = sizeof out;
            const int rc = BZ2_bzDecompress(&bz_);
            if (rc != BZ_OK && rc != BZ_STREAM_END)
                return false;
            sink(out, sizeof out - bz_.avail_out);
            end_ = rc == BZ_STREAM_END;
            if (!end_ && bz_.avail_in == 0 && bz_.avail_out != 0)
                break; // needs more input
        }
        return true;
    }

    bool Finished() const { return method_ == MethodStored || end_; }

private:
    quint16 method_;
    bool end_ = false;
    z_stream z_{};
    bz_stream bz_{};
};

// One compressor behind a common interface: feed input, then finish; collect output.
class Encoder
{
public:
    explicit Encoder(quint16 method) : method_(method)
    {
        if (method_ == MethodDeflate && deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED,
                                                     -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            Fail(QStringLiteral("Cannot start deflate encoding"));
        if (method_ == MethodBzip2 && BZ2_bzCompressInit(&bz_, 9, 0, 0) != BZ_OK)
            Fail(QStringLiteral("Cannot start BZIP2 encoding"));
    }
    ~Encoder()
    {
        if (method_ == MethodDeflate)
            deflateEnd(&z_);
        if (method_ == MethodBzip2)
            BZ2_bzCompressEnd(&bz_);
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Encodes `in`, and ends the stream when `last`; `sink` gets each piece of output, which it
    // may change in place.
    template <typename Sink> void Feed(char* in, std::size_t size, bool last, Sink&& sink)
    {
        if (method_ == MethodStored) {
            if (size != 0)
                sink(in, size);
            return;
        }
        char out[Chunk];
        if (method_ == MethodDeflate) {
            z_.next_in = reinterpret_cast<Bytef*>(in);
            z_.avail_in = static_cast<uInt>(size);
            for (;;) {
                z_.next_out = reinterpret_cast<Bytef*>(out);
                z_.avail_out = sizeof out;
                const int rc = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                    Fail(QStringLiteral("Deflate encoding failed"));
                if (z_.avail_out != sizeof out)
                    sink(out, sizeof out - z_.avail_out);
                if (last ? rc == Z_STREAM_END : z_.avail_out != 0)
                    return;
            }
        }
        bz_.next_in = in;
        bz_.avail_in = static_cast<unsigned>(size);
        for (;;) {
            bz_.next_out = out;
            bz_.avail_out = sizeof out;
            const int rc = BZ2_bzCompress(&bz_, last ? BZ_FINISH : BZ_RUN);
            if (rc != (last ? BZ_FINISH_OK : BZ_RUN_OK) && !(last && rc == BZ_STREAM_END))
                Fail(QStringLiteral("BZIP2 encoding failed"));
            if (bz_.avail_out != sizeof out)
                sink(out, sizeof out - bz_.avail_out);
            if (last ? rc == BZ_STREAM_END : bz_.avail_in == 0)
                return;
        }
    }

private:
    quint16 method_;
    z_stream z_{};
    bz_stream bz_{};
};

QByteArray Le16(quint16 v)
{
    QByteArray b(2, Qt::Uninitialized);
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray Le32(quint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    qToLittleEndian(v, b.data());
    return b;
}

// Header fields that the local and the central header of an entry share, from "version needed"
// to the extra field's length.
QByteArray CommonHeader(const ZipArchive::Entry& e, const QByteArray& name, const QByteArray& extra)
{
    const quint16 needed = e.aesVersion != 0 ? 51 : e.method == MethodBzip2 ? 46 : 20;
    const auto [time, date] = ToDosTime(e.modified);
    return Le16(needed) + Le16(e.flags) + Le16(e.aesVersion != 0 ? MethodAes : e.method) +
           Le16(time) + Le16(date) + Le32(e.crc) + Le32(e.compressedSize) + Le32(e.size) +
           Le16(static_cast<quint16>(name.size())) + Le16(static_cast<quint16>(extra.size()));
}

QByteArray StoredName(const ZipArchive::Entry& e)
{
    return (e.flags & FlagUtf8) ? e.name.toUtf8() : e.name.toLatin1();
}

QByteArray ExtraField(const ZipArchive::Entry& e)
{
    if (e.aesVersion == 0)
        return {};
    return Le16(AesExtraId) + Le16(7) + Le16(static_cast<quint16>(e.aesVersion)) + "AE" +
           char(e.aesStrength) + Le16(e.method);
}

} // namespace

// The archive being written and what AddFiles needs to know about it.
struct ZipArchive::Writer
{
    QSaveFile file;
    std::vector<std::pair<dev_t, ino_t>> excluded; // the temporary file and the file it replaces
    struct Source
    {
        QString path;
        std::pair<dev_t, ino_t> identity;
    };
    QHash<QString, Source> sources; // source file of each ASCII-case-folded entry name

    explicit Writer(const QString& name) : file(name) {}

    void Put(const char* data, qint64 size)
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
    void Put(const QByteArray& data) { Put(data.constData(), data.size()); }
    // Where the next byte goes; refused where 32-bit offsets no longer reach.
    quint32 Offset()
    {
        const qint64 at = file.pos();
        if (at > qint64(MaxSize))
            Fail(QStringLiteral("Archive \"%1\" would be 4 GiB or larger").arg(file.fileName()));
        return static_cast<quint32>(at);
    }
};

ZipArchive::ZipArchive() = default;
ZipArchive::~ZipArchive() = default;

void ZipArchive::OpenArchive(TOpenMode mode)
{
    CloseArchive();
    if (mode == TOpenMode::fmCreate) {
        if (encryptionAlgorithm_ != TEncryptionAlgorithm::caNone && password_.isEmpty())
            Fail(QStringLiteral("Archive \"%1\" is to be encrypted but has no password")
                     .arg(fileName_));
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
        return;
    }
    QFile file(fileName_);
    if (!QFileInfo(fileName_).isFile() || !file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("Cannot open archive \"%1\"").arg(fileName_));
    const auto damaged = [this](const QString& why) {
        Fail(QStringLiteral("Archive \"%1\" is damaged: %2").arg(fileName_, why));
    };

    // The end record sits in the last 22 bytes plus at most a 65535-byte comment.
    const qint64 tailSize = std::min<qint64>(file.size(), EndSize + 0xffff);
    const QByteArray tail = ReadAt(file, file.size() - tailSize, tailSize);
    qsizetype end = -1;
    for (qsizetype at = tail.size() - EndSize; at >= 0 && end < 0; --at)
        if (U32(tail, at) == EndSignature && at + EndSize + U16(tail, at + 20) == tail.size())
            end = at;
    if (end < 0)
        damaged(QStringLiteral("no end of central directory"));
    const qint64 endOffset = file.size() - tailSize + end;
    const quint16 count = U16(tail, end + 10);
    const quint32 dirSize = U32(tail, end + 12);
    const quint32 dirOffset = U32(tail, end + 16);
    if (U16(tail, end + 4) != 0 || U16(tail, end + 6) != 0 || U16(tail, end + 8) != count)
        damaged(QStringLiteral("spans several disks"));
    if (count == 0xffff || dirSize == 0xffffffff || dirOffset == 0xffffffff)
        damaged(QStringLiteral("ZIP64 is not supported"));
    if (qint64(dirOffset) + dirSize != endOffset)
        damaged(QStringLiteral("central directory out of place"));
    const QByteArray dir = ReadAt(file, dirOffset, dirSize);
    if (dir.size() != qsizetype(dirSize))
        damaged(QStringLiteral("central directory unreadable"));

    std::vector<Entry> entries;
    qsizetype at = 0;
    for (int i = 0; i < count; ++i) {
        if (at + CentralHeaderSize > dir.size() || U32(dir, at) != CentralSignature)
            damaged(QStringLiteral("bad central directory entry"));
        const quint16 madeBy = U16(dir, at + 4);
        const quint16 nameLength = U16(dir, at + 28);
        const quint16 extraLength = U16(dir, at + 30);
        const quint16 commentLength = U16(dir, at + 32);
        const qsizetype next = at + CentralHeaderSize + nameLength + extraLength + commentLength;
        if (next > dir.size())
            damaged(QStringLiteral("bad central directory entry"));
        Entry e;
        e.flags = U16(dir, at + 8);
        e.method = U16(dir, at + 10);
        e.modified = DosTime(U16(dir, at + 12), U16(dir, at + 14));
        e.crc = U32(dir, at + 16);
        e.compressedSize = U32(dir, at + 20);
        e.size = U32(dir, at + 24);
        e.localOffset = U32(dir, at + 42);
        const QByteArray rawName = dir.mid(at + CentralHeaderSize, nameLength);
        e.name = (e.flags & FlagUtf8) ? QString::fromUtf8(rawName) : QString::fromLatin1(rawName);
        e.name.replace(u'\\', u'/');
        if (UnsafeName(e.name))
            Fail(QStringLiteral("Archive \"%1\" holds an unsafe path: %2").arg(fileName_, e.name));
        const quint32 unixMode = U32(dir, at + 38) >> 16;
        if ((madeBy >> 8) == 3 && (unixMode & 0170000) == 0120000)
            Fail(QStringLiteral("Archive \"%1\" holds a symbolic link: %2").arg(fileName_, e.name));
        // Programs keep the right to be run; nothing else of the recorded mode is taken over.
        e.executable = (madeBy >> 8) == 3 && (unixMode & 0111) != 0;

        const QByteArray extra = dir.mid(at + CentralHeaderSize + nameLength, extraLength);
        if (e.method == MethodAes) {
            for (qsizetype x = 0; x + 4 <= extra.size(); x += 4 + U16(extra, x + 2)) {
                if (U16(extra, x) == 0x9901 && U16(extra, x + 2) >= 7 &&
                    x + 4 + 7 <= extra.size() && extra.mid(x + 6, 2) == "AE") {
                    e.aesVersion = U16(extra, x + 4);
                    e.aesStrength = static_cast<unsigned char>(extra[x + 8]);
                    e.method = U16(extra, x + 9);
                }
            }
            if ((e.aesVersion != 1 && e.aesVersion != 2) || WinZipAes::SaltSize(e.aesStrength) == 0)
                damaged(QStringLiteral("bad AES settings of %1").arg(e.name));
            if (e.compressedSize < quint32(WinZipAes::SaltSize(e.aesStrength) +
                                           WinZipAes::VerifierSize + WinZipAes::CodeSize))
                damaged(QStringLiteral("%1 is too short").arg(e.name));
        } else if (e.flags & FlagEncrypted) {
            Fail(QStringLiteral("Archive \"%1\": the encryption of %2 is not supported")
                     .arg(fileName_, e.name));
        }
        if (e.method != MethodStored && e.method != MethodDeflate && e.method != MethodBzip2)
            Fail(QStringLiteral("Archive \"%1\": compression method %2 of %3 is not supported")
                     .arg(fileName_)
                     .arg(e.method)
                     .arg(e.name));

        const QByteArray local = ReadAt(file, e.localOffset, LocalHeaderSize);
        if (local.size() != LocalHeaderSize || U32(local, 0) != LocalSignature)
            damaged(QStringLiteral("bad local header of %1").arg(e.name));
        e.dataOffset = qint64(e.localOffset) + LocalHeaderSize + U16(local, 26) + U16(local, 28);
        if (e.dataOffset + e.compressedSize > dirOffset)
            damaged(QStringLiteral("data of %1 out of place").arg(e.name));
        entries.push_back(std::move(e));
        at = next;
    }
    if (at != dir.size())
        damaged(QStringLiteral("central directory size mismatch"));
    entries_ = std::move(entries);
    active_ = true;
}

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

void ZipArchive::Abandon()
{
    writer_.reset(); // the temporary file goes with it
    entries_.clear();
    active_ = false;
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
    const auto tooLarge = [&] {
        Fail(QStringLiteral("Cannot add \"%1\" to archive \"%2\": it is 4 GiB or larger")
                 .arg(path, fileName_));
    };
    if (st.st_size > qint64(MaxSize))
        tooLarge();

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
    e.modified = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
    e.executable = (st.st_mode & 0111) != 0;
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
    const auto sink = [&](char* data, std::size_t length) {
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
            tooLarge();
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
        tooLarge();
    e.crc = aes ? 0 : static_cast<quint32>(crc);
    e.compressedSize = static_cast<quint32>(end - e.dataOffset);
    e.size = static_cast<quint32>(size);
    // The sizes and the CRC are known only now: fill them into the local header.
    if (!w.file.seek(qint64(e.localOffset) + 14))
        Fail(QStringLiteral("Cannot write archive \"%1\"").arg(fileName_));
    w.Put(Le32(e.crc) + Le32(e.compressedSize) + Le32(e.size));
    if (!w.file.seek(end))
        Fail(QStringLiteral("Cannot write archive \"%1\"").arg(fileName_));
    w.sources.insert(folded, {path, identity});
    entries_.push_back(std::move(e));
    return true;
}

// Where entries go: a file or folder that exists in another ASCII case is the one meant (the
// archives were made for a case-blind file system), so an entry "CVLCLIENT.EXE" finds an existing
// "cvlclient.exe" instead of adding a second copy beside it. Each folder is listed once per
// extraction and then kept up to date, since listing it for every entry makes unpacking a large
// release into a full folder many times slower.
class ZipArchive::TargetIndex
{
public:
    explicit TargetIndex(const QString& base)
        : base_(os::WithTrailingSlash(base.isEmpty() ? QStringLiteral(".") : base))
    {
    }

    // The path of `name` (parts separated by "/") beneath the base folder.
    QString Target(const QString& name)
    {
        QString path = base_;
        const QStringList parts = name.split(u'/', Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0)
                path += u'/';
            const Folder& folder = Listing(path);
            if (folder.names.contains(parts[i]))
                path += parts[i];
            else
                path += folder.byFolded.value(AsciiFolded(parts[i]), parts[i]);
        }
        return path;
    }

    // Records that `path`, a target of this index or a folder above one, and the folders between
    // it and the base folder now exist.
    void Add(const QString& path)
    {
        if (path.size() <= base_.size())
            return; // the base folder itself
        for (qsizetype at = path.indexOf(u'/', base_.size()); at >= 0;
             at = path.indexOf(u'/', at + 1))
            Insert(path.left(at));
        Insert(path);
    }

private:
    struct Folder
    {
        QSet<QString> names;
        QHash<QString, QString> byFolded; // first name of each ASCII-case-folded spelling
    };

    // The names in `folder` (ending with "/"); a folder that does not exist has none.
    Folder& Listing(const QString& folder)
    {
        auto it = folders_.find(folder);
        if (it != folders_.end())
            return *it;
        Folder listing;
        for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                          QDir::System | QDir::NoDotAndDotDot))
            Put(listing, name);
        return *folders_.insert(folder, std::move(listing));
    }

    static void Put(Folder& folder, const QString& name)
    {
        if (folder.names.contains(name))
            return;
        folder.names.insert(name);
        const QString folded = AsciiFolded(name);
        if (!folder.byFolded.contains(folded))
            folder.byFolded.insert(folded, name);
    }

    void Insert(const QString& path)
    {
        const qsizetype slash = path.lastIndexOf(u'/');
        Put(Listing(path.left(slash + 1)), path.mid(slash + 1));
    }

    QString base_;
    QHash<QString, Folder> folders_;
};

void ZipArchive::ExtractFiles()
{
    if (!active_)
        Fail(QStringLiteral("Archive \"%1\" is not open").arg(fileName_));
    if (writer_)
        Fail(QStringLiteral("Archive \"%1\" is open for writing").arg(fileName_));
    TargetIndex targets(baseDir_);
    for (const Entry& e : entries_)
        ExtractEntry(e, targets);
}

void ZipArchive::ExtractEntry(const Entry& e, TargetIndex& targets)
{
    const QString target = targets.Target(e.name);
    const QString folder = e.IsFolder() ? target : target.left(target.lastIndexOf(u'/'));
    if (!options_.CreateDirs && !QFileInfo(folder).isDir()) {
        if (e.IsFolder())
            return;
        Fail(QStringLiteral("Cannot write \"%1\": folder \"%2\" does not exist")
                 .arg(target, folder));
    }
    if (!QDir().mkpath(folder))
        Fail(QStringLiteral("Cannot create folder \"%1\"").arg(folder));
    targets.Add(e.IsFolder() ? target : folder);
    if (e.IsFolder() || QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return;

    QFile archive(fileName_);
    if (!archive.open(QIODevice::ReadOnly) || !archive.seek(e.dataOffset))
        Fail(QStringLiteral("Cannot read archive \"%1\"").arg(fileName_));
    const auto damaged = [&](const QString& why) {
        Fail(QStringLiteral("Archive \"%1\": %2 %3").arg(fileName_, e.name, why));
    };
    const auto readExactly = [&](qint64 size) {
        QByteArray data = archive.read(size);
        if (data.size() != size)
            damaged(QStringLiteral("cannot be read"));
        return data;
    };

    qint64 remaining = e.compressedSize;
    std::optional<WinZipAes> aes;
    if (e.aesVersion != 0) {
        const int saltSize = WinZipAes::SaltSize(e.aesStrength);
        const QByteArray salt = readExactly(saltSize);
        const QByteArray verifier = readExactly(WinZipAes::VerifierSize);
        try {
            aes.emplace(password_, e.aesStrength, salt, verifier);
        } catch (const ArchiveError& error) {
            damaged(QString::fromStdString(error.what()).toLower());
        }
        remaining -= saltSize + WinZipAes::VerifierSize + WinZipAes::CodeSize;
    }

    QTemporaryFile out(QStringLiteral("%1/.%2.XXXXXX").arg(folder, QFileInfo(target).fileName()));
    if (!out.open())
        Fail(QStringLiteral("Cannot write \"%1\": %2").arg(target, out.errorString()));
    Decoder decoder(e.method);
    quint64 written = 0;
    uLong crc = crc32(0, nullptr, 0);
    bool tooLong = false;
    bool corrupt = false;
    const auto sink = [&](const char* data, std::size_t size) {
        if (tooLong || size == 0)
            return;
        if (written + size > e.size) {
            tooLong = true;
            return;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
        if (out.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size))
            Fail(QStringLiteral("Cannot write \"%1\": %2").arg(target, out.errorString()));
        written += size;
    };
    while (remaining > 0) {
        QByteArray piece = readExactly(std::min(remaining, Chunk));
        remaining -= piece.size();
        if (aes)
            aes->Decrypt(piece.data(), static_cast<std::size_t>(piece.size()));
        // Decryption goes on after corrupt data so that the authentication code decides first.
        if (!corrupt &&
            !decoder.Feed(piece.constData(), static_cast<std::size_t>(piece.size()), sink))
            corrupt = true;
        if (corrupt && !aes)
            damaged(QStringLiteral("has corrupt data"));
        if (tooLong)
            damaged(QStringLiteral("is larger than its declared size"));
    }
    // The code is checked first: damaged cipher text is reported as such, not as bad compression.
    if (aes && !aes->Authentic(readExactly(WinZipAes::CodeSize)))
        damaged(QStringLiteral("fails its authentication check (damaged data or wrong password)"));
    if (corrupt || !decoder.Finished() || written != e.size)
        damaged(QStringLiteral("has corrupt data"));
    if (e.aesVersion != 2 && crc != e.crc)
        damaged(QStringLiteral("fails its CRC check"));

    if (!out.flush())
        Fail(QStringLiteral("Cannot write \"%1\": %2").arg(target, out.errorString()));
    QFile::Permissions permissions =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (e.executable)
        permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    out.setPermissions(permissions);
    if (e.modified.isValid())
        out.setFileTime(e.modified, QFileDevice::FileModificationTime);
    const QString temporary = out.fileName();
    out.close();
    // Never replaces a file that appeared meanwhile: rename refuses an existing target.
    if (QFile::rename(temporary, target)) {
        out.setAutoRemove(false);
        targets.Add(target);
    } else if (!QFileInfo::exists(target))
        Fail(QStringLiteral("Cannot write \"%1\"").arg(target));
}

} // namespace cvl::archive
