#include "platform/archive/ArchiveError.h"
#include "platform/archive/Codecs.h"
#include "platform/archive/FileNames.h"
#include "platform/archive/PosixFile.h"
#include "platform/archive/UnpackFolder.h"
#include "platform/archive/WinZipAes.h"
#include "platform/archive/ZipArchive.h"
#include "platform/archive/ZipFormat.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace cvl::archive {

using namespace zip;

void ZipArchive::ExtractFiles()
{
    if (!FActive)
        Fail(QStringLiteral("Archive \"%1\" is not open").arg(FFileName));
    if (FWriter)
        Fail(QStringLiteral("Archive \"%1\" is open for writing").arg(FFileName));
    UnpackFolder folder(FBaseDir, FOptions.CreateDirs);
    std::vector<StagedFile> files;
    std::vector<const Entry*> sources;
    for (const Entry& e : FEntries) {
        if (e.IsFolder()) {
            folder.PlanFolder(e.name);
        } else if (auto file = folder.PlanFile(e.name)) {
            files.push_back(std::move(*file));
            sources.push_back(&e);
        }
    }
    const UniqueFd archive(::open(QFile::encodeName(FFileName).constData(), O_RDONLY | O_CLOEXEC));
    if (!archive.Valid())
        Fail(QStringLiteral("Cannot read archive \"%1\": %2").arg(FFileName, SystemError(errno)));
    for (std::size_t i = 0; i < files.size(); ++i)
        ExtractEntry(*sources[i], archive.Get(), folder, files[i]);
    folder.Commit(files);
}

bool ZipArchive::Executable(const Entry& e) const
{
    const QString name = e.name.mid(e.name.lastIndexOf(u'/') + 1);
    return e.executable ||
           std::any_of(FExecutableMasks.cbegin(), FExecutableMasks.cend(),
                       [&](const QString& mask) { return MaskMatches(mask, name); });
}

void ZipArchive::ExtractEntry(const Entry& e, int archive, const UnpackFolder& folder,
                              StagedFile& file) const
{
    const auto damaged = [&](const QString& why) {
        Fail(QStringLiteral("Archive \"%1\": %2 %3").arg(FFileName, e.name, why));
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
            aes.emplace(FPassword, e.aesStrength, QByteArrayView(header).first(saltSize),
                        QByteArrayView(header).sliced(saltSize));
        } catch (const ArchiveError& error) {
            damaged(QString::fromStdString(error.what()).toLower());
        }
        remaining -= saltSize + WinZipAes::VerifierSize + WinZipAes::CodeSize;
    }

    const UniqueFd out = folder.Create(file);
    Decoder decoder(e.method, e.size);
    uLong crc = crc32(0, nullptr, 0);
    const ByteSink sink = [&](char* data, std::size_t size) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
        if (!WriteAll(out.Get(), data, size))
            Fail(QStringLiteral("Cannot write \"%1\": %2").arg(file.path, SystemError(errno)));
    };
    Decoder::Result result = Decoder::Result::NeedsInput;
    QByteArray piece(Chunk, Qt::Uninitialized);
    while (remaining > 0) {
        const qint64 size = std::min(remaining, Chunk);
        readExactly(piece.data(), size);
        remaining -= size;
        if (aes)
            aes->Decrypt(piece.data(), static_cast<std::size_t>(size));
        // Decryption goes on after corrupt data so that the authentication code decides first;
        // decoding stops.
        if (result == Decoder::Result::NeedsInput || result == Decoder::Result::Ended)
            result = decoder.Feed(piece.constData(), static_cast<std::size_t>(size), sink);
        if (result == Decoder::Result::Corrupt && !aes)
            damaged(QStringLiteral("has corrupt data"));
        if (result == Decoder::Result::TooLarge)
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
    if (result == Decoder::Result::Corrupt || !decoder.Finished())
        damaged(QStringLiteral("has corrupt data"));
    if (::lseek(out.Get(), 0, SEEK_CUR) != qint64(e.size))
        damaged(QStringLiteral("is smaller than its declared size"));
    if (e.aesVersion != 2 && crc != e.crc)
        damaged(QStringLiteral("fails its CRC check"));
    Finish(e, out.Get(), file);
}

// Gives a written file its mode and time.
void ZipArchive::Finish(const Entry& e, int fd, const StagedFile& file) const
{
    if (::fchmod(fd, Executable(e) ? 0755 : 0644) != 0)
        Fail(QStringLiteral("Cannot write \"%1\": %2").arg(file.path, SystemError(errno)));
    if (e.modified.isValid()) {
        const timespec times[2] = {{0, UTIME_OMIT}, {e.modified.toSecsSinceEpoch(), 0}};
        ::futimens(fd, times);
    }
}

} // namespace cvl::archive
