#include "platform/archive/ArchiveError.h"
#include "platform/archive/Codecs.h"
#include "platform/archive/FileNames.h"
#include "platform/archive/Parallel.h"
#include "platform/archive/ParallelBzip2.h"
#include "platform/archive/PosixFile.h"
#include "platform/archive/UnpackFolder.h"
#include "platform/archive/WinZipAes.h"
#include "platform/archive/ZipArchive.h"
#include "platform/archive/ZipFormat.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace cvl::archive {

using namespace zip;

namespace {

// BZIP2 entries of this much data and more are decoded block by block on several cores.
constexpr quint32 LargeEntry = 4 << 20;

} // namespace

void ZipArchive::ExtractFiles()
{
    if (!active_)
        Fail(QStringLiteral("Archive \"%1\" is not open").arg(fileName_));
    if (writer_)
        Fail(QStringLiteral("Archive \"%1\" is open for writing").arg(fileName_));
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
    const UniqueFd archive(::open(QFile::encodeName(fileName_).constData(), O_RDONLY | O_CLOEXEC));
    if (!archive.Valid())
        Fail(QStringLiteral("Cannot read archive \"%1\": %2").arg(fileName_, SystemError(errno)));
    // Entries are independent: each core takes the next. A large BZIP2 entry is decoded block by
    // block on every core instead, after the others. The moves into place stay in order.
    const int cores = UsableCores();
    std::vector<std::size_t> small, large;
    for (std::size_t i = 0; i < files.size(); ++i)
        (cores > 1 && sources[i]->method == MethodBzip2 && sources[i]->compressedSize >= LargeEntry
             ? large
             : small)
            .push_back(i);
    std::vector<std::unique_ptr<WinZipPassword>> passwords(static_cast<std::size_t>(cores));
    const auto extract = [&](std::size_t i, int worker, int threads) {
        auto& password = passwords[std::size_t(worker)];
        if (!password && sources[i]->aesVersion != 0)
            password = std::make_unique<WinZipPassword>(password_);
        ExtractEntry(*sources[i], archive.Get(), password.get(), folder, files[i], threads);
    };
    ForEachParallel(small.size(), cores,
                    [&](std::size_t i, int worker) { extract(small[i], worker, 1); });
    for (const std::size_t i : large)
        extract(i, 0, cores);
    folder.Commit(files);
}

bool ZipArchive::Executable(const Entry& e) const
{
    const QString name = e.name.mid(e.name.lastIndexOf(u'/') + 1);
    return e.executable ||
           std::any_of(executableMasks_.cbegin(), executableMasks_.cend(),
                       [&](const QString& mask) { return MaskMatches(mask, name); });
}

void ZipArchive::ExtractEntry(const Entry& e, int archive, const WinZipPassword* password,
                              const UnpackFolder& folder, StagedFile& file, int threads) const
{
    const UniqueFd out = folder.Create(file);
    if (!DecodeEntry(e, archive, password, out.Get(), file.path, threads)) {
        // A block marker can occur inside compressed data by chance: the whole stream decides.
        if (::ftruncate(out.Get(), 0) != 0 || ::lseek(out.Get(), 0, SEEK_SET) != 0)
            Fail(QStringLiteral("Cannot write \"%1\": %2").arg(file.path, SystemError(errno)));
        DecodeEntry(e, archive, password, out.Get(), file.path, 1);
    }
    Finish(e, out.Get(), file);
}

// Decodes the data of `e` into `out`, checking it. False when the data was authentic but did not
// decode in blocks on `threads` cores; throws on every other failure.
bool ZipArchive::DecodeEntry(const Entry& e, int archive, const WinZipPassword* password, int out,
                             const QString& path, int threads) const
{
    const auto damaged = [&](const QString& why) {
        Fail(QStringLiteral("Archive \"%1\": %2 %3").arg(fileName_, e.name, why));
    };
    qint64 at = e.dataOffset;
    const auto readExactly = [&](char* data, qint64 size) {
        if (!ReadAllAt(archive, data, std::size_t(size), at))
            damaged(QStringLiteral("cannot be read") +
                    (errno != 0 ? QStringLiteral(": ") + SystemError(errno) : QString()));
        at += size;
    };

    qint64 remaining = e.compressedSize;
    std::optional<WinZipAes> aes;
    if (e.aesVersion != 0) {
        const int saltSize = WinZipAes::SaltSize(e.aesStrength);
        QByteArray header(saltSize + WinZipAes::VerifierSize, Qt::Uninitialized);
        readExactly(header.data(), header.size());
        try {
            aes.emplace(*password, e.aesStrength, QByteArrayView(header).first(saltSize),
                        QByteArrayView(header).sliced(saltSize));
        } catch (const ArchiveError& error) {
            damaged(QString::fromStdString(error.what()).toLower());
        }
        remaining -= saltSize + WinZipAes::VerifierSize + WinZipAes::CodeSize;
    }

    std::unique_ptr<EntryDecoder> decoder;
    if (threads > 1)
        decoder = std::make_unique<ParallelBzip2>(e.size, threads);
    else
        decoder = std::make_unique<Decoder>(e.method, e.size);
    uLong crc = crc32(0, nullptr, 0);
    const ByteSink sink = [&](char* data, std::size_t size) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
        if (!WriteAll(out, data, size))
            Fail(QStringLiteral("Cannot write \"%1\": %2").arg(path, SystemError(errno)));
    };
    using Result = EntryDecoder::Result;
    Result result = Result::NeedsInput;
    QByteArray piece(Chunk, Qt::Uninitialized);
    while (remaining > 0 || result == Result::NeedsInput) {
        const qint64 size = std::min(remaining, Chunk);
        readExactly(piece.data(), size);
        remaining -= size;
        if (aes)
            aes->Decrypt(piece.data(), static_cast<std::size_t>(size));
        // Decryption goes on after corrupt data so that the authentication code decides first;
        // decoding stops.
        if (result == Result::NeedsInput || result == Result::Ended)
            result = size != 0 ? decoder->Feed(piece.constData(), std::size_t(size), sink)
                               : decoder->Finish(sink);
        if (result == Result::Corrupt && !aes && threads <= 1)
            damaged(QStringLiteral("has corrupt data"));
        if (result == Result::TooLarge)
            damaged(QStringLiteral("is larger than its declared size"));
    }
    // The code is checked first: damaged cipher text is reported as such, not as bad compression.
    if (aes) {
        char code[WinZipAes::CodeSize];
        readExactly(code, sizeof code);
        if (!aes->Authentic(QByteArrayView(code, sizeof code)))
            damaged(
                QStringLiteral("fails its authentication check (damaged data or wrong password)"));
    }
    if (result != Result::Ended && threads > 1)
        return false;
    if (result != Result::Ended)
        damaged(QStringLiteral("has corrupt data"));
    if (::lseek(out, 0, SEEK_CUR) != qint64(e.size))
        damaged(QStringLiteral("is smaller than its declared size"));
    if (e.aesVersion != 2 && crc != e.crc)
        damaged(QStringLiteral("fails its CRC check"));
    return true;
}

// Gives a written file its mode and time, and puts it on the disk before anything publishes it
// (here, on the worker that wrote it).
void ZipArchive::Finish(const Entry& e, int fd, const StagedFile& file) const
{
    if (::fchmod(fd, Executable(e) ? 0755 : 0644) != 0)
        Fail(QStringLiteral("Cannot write \"%1\": %2").arg(file.path, SystemError(errno)));
    if (file.modified >= 0) {
        const timespec times[2] = {{0, UTIME_OMIT}, {file.modified, 0}};
        ::futimens(fd, times);
    }
    if (::fsync(fd) != 0)
        Fail(QStringLiteral("Cannot write \"%1\": %2").arg(file.path, SystemError(errno)));
}

} // namespace cvl::archive
