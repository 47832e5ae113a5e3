#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <vector>

namespace cvl::archive {

// Reads a ZIP archive whose entries may be stored, deflated or BZIP2-compressed and may be
// WinZip-AES encrypted (AE-1 and AE-2). Every failure throws ArchiveError.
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

    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& fileName) { FFileName = fileName; }
    const QByteArray& Password() const { return FPassword; }
    void SetPassword(const QByteArray& password) { FPassword = password; }
    const QString& BaseDir() const { return FBaseDir; }
    void SetBaseDir(const QString& baseDir) { FBaseDir = baseDir; }

    // Reads and checks the whole directory; a missing file or a damaged or unsafe structure is
    // refused as a whole.
    void OpenArchive();
    void CloseArchive();
    bool Active() const { return FActive; }
    const std::vector<Entry>& Entries() const { return FEntries; }

    // Writes every entry beneath BaseDir, creating folders as needed. Existing files and folders
    // are matched without regard to ASCII case; an entry whose target exists is skipped. Each file
    // appears under its name only after its checks have passed.
    void ExtractFiles();

private:
    class TargetIndex;
    void ExtractEntry(const Entry& entry, TargetIndex& targets);

    QString FFileName;
    QByteArray FPassword;
    QString FBaseDir;
    bool FActive = false;
    std::vector<Entry> FEntries;
};

} // namespace cvl::archive
