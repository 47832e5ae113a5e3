#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>
#include <vector>

namespace cvl::archive {

class DeferredSync;
class UniqueFd;
class UnpackFolder;
class WinZipPassword;
struct StagedFile;

// How the entries that an archive writes are compressed: stored, deflated or BZIP2-compressed.
enum class TCompressionAlgorithm
{
    caNone,
    caZLIB,
    caBZIP
};

// How the entries that an archive writes are encrypted: not at all, or WinZip AES (AE-2) with a
// key of 128, 192 or 256 bits.
enum class TEncryptionAlgorithm
{
    caNone,
    caRijndael_128,
    caRijndael_192,
    caRijndael_256
};

// The path an entry that an archive writes carries: none, or its path beneath BaseDir.
enum class TStorePath
{
    spNoPath,
    spRelativePath
};

// What extraction does with a target that exists: it keeps it (the only mode there is).
enum class TOverwriteMode
{
    omNever
};

// How files are opened to add them: read-only and without any lock, so others keep every access
// (the only mode there is).
enum class TShareMode
{
    smShareDenyNone
};

// OpenArchive reads an existing archive or starts a new one.
enum class TOpenMode
{
    fmOpenRead,
    fmCreate
};

struct TArchiveOptions
{
    TStorePath StorePath = TStorePath::spRelativePath;
    TOverwriteMode OverwriteMode = TOverwriteMode::omNever;
    // Extraction creates the missing folders of an entry's path; without it such an entry fails.
    bool CreateDirs = true;
    // A read-only target may be replaced; under omNever existing targets are kept anyway.
    bool ReplaceReadOnly = false;
    TShareMode ShareMode = TShareMode::smShareDenyNone;
};

// Reads a ZIP archive whose entries may be stored, deflated or BZIP2-compressed and may be
// WinZip-AES encrypted (AE-1 and AE-2), and writes new ones the same way (AE-2). Every failure
// throws ArchiveError.
class ZipArchive
{
public:
    struct Entry
    {
        QString name;       // relative path with '/' separators; a folder ends with '/'
        quint16 method = 0; // compression method after any encryption layer is removed
        quint16 flags = 0;
        quint32 crc = 0;
        quint32 compressedSize = 0;
        quint32 size = 0;
        quint32 localOffset = 0;
        qint64 dataOffset = 0; // first byte after the local header
        int aesVersion = 0;    // 0: not AES; 1: AE-1 (CRC stored); 2: AE-2
        int aesStrength = 0;
        QDateTime modified;
        bool executable = false; // made on Unix with an execute permission bit
        bool IsFolder() const { return name.endsWith(u'/'); }
    };

    ZipArchive();
    ~ZipArchive(); // an archive being written that was not closed is dropped
    Q_DISABLE_COPY_MOVE(ZipArchive)

    const QString& FileName() const { return fileName_; }
    void SetFileName(const QString& fileName) { fileName_ = fileName; }
    const QByteArray& Password() const { return password_; }
    void SetPassword(const QByteArray& password) { password_ = password; }
    const QString& BaseDir() const { return baseDir_; }
    void SetBaseDir(const QString& baseDir) { baseDir_ = baseDir; }
    TCompressionAlgorithm CompressionAlgorithm() const { return compressionAlgorithm_; }
    void SetCompressionAlgorithm(TCompressionAlgorithm algorithm)
    {
        compressionAlgorithm_ = algorithm;
    }
    TEncryptionAlgorithm EncryptionAlgorithm() const { return encryptionAlgorithm_; }
    void SetEncryptionAlgorithm(TEncryptionAlgorithm algorithm)
    {
        encryptionAlgorithm_ = algorithm;
    }
    TArchiveOptions& Options() { return options_; }
    const TArchiveOptions& Options() const { return options_; }
    // Files whose names match one of these masks ('*' and '?', letters in any case) are stored
    // without compression.
    QStringList& NoCompressionMasks() { return noCompressionMasks_; }
    const QStringList& NoCompressionMasks() const { return noCompressionMasks_; }
    // Files whose names match one of these masks are made executable on extraction, as are files
    // that a Unix-made archive marks executable; every other file gets mode 0644.
    QStringList& ExecutableMasks() { return executableMasks_; }
    const QStringList& ExecutableMasks() const { return executableMasks_; }

    // fmOpenRead reads and checks the whole directory; a missing file or a damaged or unsafe
    // structure is refused as a whole. fmCreate starts a new archive, which replaces any file of
    // that name only when CloseArchive has written it whole; until then it sits in a temporary
    // file beside it. An archive that is open is closed first.
    void OpenArchive(TOpenMode mode = TOpenMode::fmOpenRead);
    // Finishes an archive being written (its directory, then the file under its name).
    void CloseArchive();
    bool Active() const { return active_; }
    const std::vector<Entry>& Entries() const { return entries_; }

    // Adds the files beneath BaseDir, in its subfolders too, whose names match `fileMask` (DOS
    // rules: '*' and '?', letters in any case, "*.*" for every name; a mask with a '/' is matched
    // against the path beneath BaseDir) in the order of their paths, and returns how many were
    // added. A file already added is skipped, and so are the archive itself, the file it replaces
    // and symbolic links. A selected file whose path is not valid UTF-8 or whose stored name holds
    // ':' or '\' is refused. Any failure drops the whole archive being written, so that nothing of
    // it remains.
    int AddFiles(const QString& fileMask);

    // Writes every entry beneath BaseDir, creating folders as needed, all or nothing: every new
    // file is written and checked in a staging folder inside BaseDir first and moved into place
    // only when all are whole; on any failure nothing of the archive stays (see UnpackFolder.h,
    // which also says what a process killed meanwhile leaves). Existing files and folders are
    // matched without regard to ASCII case; an entry whose target exists is skipped; no link
    // already in BaseDir is followed.
    void ExtractFiles();

private:
    struct Writer;
    void OpenForReading();
    void OpenForWriting();
    void ExtractEntry(const Entry& e, int archive, const WinZipPassword* password,
                      const UnpackFolder& folder, StagedFile& file, int threads,
                      DeferredSync& syncs) const;
    bool DecodeEntry(const Entry& e, int archive, const WinZipPassword* password, int out,
                     const QString& path, int threads) const;
    bool Executable(const Entry& e) const;
    void Finish(const Entry& e, UniqueFd fd, const StagedFile& file, DeferredSync& syncs) const;
    bool AddFile(const QString& path, const QString& name);
    Entry NewEntry(const QString& name, qint64 modified, bool executable) const;
    void WriteEntry(Entry& e, QFile& in, const QString& path);
    [[noreturn]] void TooLarge(const QString& path) const;
    void WriteDirectory();
    void Abandon();

    QString fileName_;
    QByteArray password_;
    QString baseDir_;
    TCompressionAlgorithm compressionAlgorithm_ = TCompressionAlgorithm::caZLIB;
    TEncryptionAlgorithm encryptionAlgorithm_ = TEncryptionAlgorithm::caNone;
    TArchiveOptions options_;
    QStringList noCompressionMasks_;
    QStringList executableMasks_;
    bool active_ = false;
    std::vector<Entry> entries_;
    std::unique_ptr<Writer> writer_; // set while an archive is being written
};

} // namespace cvl::archive
