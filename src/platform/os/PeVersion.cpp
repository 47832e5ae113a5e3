#include "platform/os/PeVersion.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <optional>
#include <vector>

namespace cvl::os {

namespace {

// Nothing the reader needs is larger than this; a header claiming more is refused before any
// memory is taken for it.
constexpr quint64 kMaxRead = 4u * 1024u * 1024u;
constexpr quint32 kRtVersion = 16;
constexpr quint32 kVersionInfoId = 1;
constexpr quint16 kPe32Magic = 0x10b;
constexpr quint16 kPe32PlusMagic = 0x20b;
constexpr quint32 kResourceDirectoryIndex = 2;
constexpr quint32 kSubdirectoryFlag = 0x80000000u;

// Where the image's bytes come from: a file read piece by piece, or memory.
class ImageSource
{
public:
    virtual ~ImageSource() = default;
    // Exactly `length` bytes from `offset`, or nothing when they are not all there.
    virtual std::optional<QByteArray> Read(quint64 offset, quint64 length) = 0;
};

class MemorySource final : public ImageSource
{
public:
    explicit MemorySource(QByteArrayView image) : image_(image) {}
    std::optional<QByteArray> Read(quint64 offset, quint64 length) override
    {
        const auto size = quint64(image_.size());
        if (length > kMaxRead || offset > size || length > size - offset)
            return std::nullopt;
        return image_.sliced(qsizetype(offset), qsizetype(length)).toByteArray();
    }

private:
    QByteArrayView image_;
};

class FileSource final : public ImageSource
{
public:
    explicit FileSource(QFile& file) : file_(file) {}
    std::optional<QByteArray> Read(quint64 offset, quint64 length) override
    {
        const auto size = quint64(file_.size());
        if (length > kMaxRead || offset > size || length > size - offset)
            return std::nullopt;
        if (!file_.seek(qint64(offset)))
            return std::nullopt;
        QByteArray bytes = file_.read(qint64(length));
        if (quint64(bytes.size()) != length)
            return std::nullopt;
        return bytes;
    }

private:
    QFile& file_;
};

// Little-endian fields of a byte block; an out-of-range field reads as nothing.
std::optional<quint16> U16(const QByteArray& bytes, quint64 at)
{
    if (at > quint64(bytes.size()) || quint64(bytes.size()) - at < 2)
        return std::nullopt;
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

std::optional<quint32> U32(const QByteArray& bytes, quint64 at)
{
    if (at > quint64(bytes.size()) || quint64(bytes.size()) - at < 4)
        return std::nullopt;
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

struct Section
{
    quint32 virtualAddress = 0;
    quint32 rawSize = 0;
    quint32 rawPointer = 0;
};

// The image's sections and its resource directory, read from the headers.
class PeImage
{
public:
    explicit PeImage(ImageSource& source) : source_(source) {}

    bool ReadHeaders()
    {
        const auto dos = source_.Read(0, 64);
        if (!dos || dos->at(0) != 'M' || dos->at(1) != 'Z')
            return false;
        const quint32 peOffset = *U32(*dos, 0x3c);
        const auto coff = source_.Read(peOffset, 24);
        if (!coff || !coff->startsWith(QByteArrayView("PE\0\0", 4)))
            return false;
        const quint16 sectionCount = *U16(*coff, 6);
        const quint16 optionalSize = *U16(*coff, 20);
        if (sectionCount == 0)
            return false;
        const quint64 optionalOffset = quint64(peOffset) + 24;
        const auto optional = source_.Read(optionalOffset, optionalSize);
        if (!optional)
            return false;
        const auto magic = U16(*optional, 0);
        quint64 countAt = 0;
        if (magic == kPe32Magic)
            countAt = 92;
        else if (magic == kPe32PlusMagic)
            countAt = 108;
        else
            return false;
        const auto dirCount = U32(*optional, countAt);
        if (!dirCount || *dirCount <= kResourceDirectoryIndex)
            return false;
        const quint64 resourceAt = countAt + 4 + 8 * kResourceDirectoryIndex;
        const auto resourceRva = U32(*optional, resourceAt);
        if (!resourceRva || *resourceRva == 0)
            return false;
        resourceRva_ = *resourceRva;

        const auto table = source_.Read(optionalOffset + optionalSize, quint64(sectionCount) * 40);
        if (!table)
            return false;
        for (quint16 i = 0; i < sectionCount; ++i) {
            const quint64 at = quint64(i) * 40;
            sections_.push_back(
                {*U32(*table, at + 12), *U32(*table, at + 16), *U32(*table, at + 20)});
        }
        return true;
    }

    quint32 ResourceRva() const { return resourceRva_; }

    // `length` bytes at the relative virtual address `rva`, when the file holds them all.
    std::optional<QByteArray> ReadRva(quint64 rva, quint64 length)
    {
        for (const Section& s : sections_) {
            if (rva < s.virtualAddress)
                continue;
            const quint64 into = rva - s.virtualAddress;
            if (into >= s.rawSize)
                continue;
            if (length > s.rawSize - into)
                return std::nullopt;
            return source_.Read(quint64(s.rawPointer) + into, length);
        }
        return std::nullopt;
    }

    // The entry of a resource directory whose id is `id`, or its first entry when `id` is empty.
    // Gives the entry's offset field (relative to the resource directory).
    std::optional<quint32> FindEntry(quint32 directoryOffset, std::optional<quint32> id)
    {
        const quint64 directoryRva = quint64(resourceRva_) + directoryOffset;
        const auto header = ReadRva(directoryRva, 16);
        if (!header)
            return std::nullopt;
        const quint32 count = quint32(*U16(*header, 12)) + *U16(*header, 14);
        if (count == 0)
            return std::nullopt;
        const auto entries = ReadRva(directoryRva + 16, quint64(count) * 8);
        if (!entries)
            return std::nullopt;
        for (quint32 i = 0; i < count; ++i) {
            const quint32 name = *U32(*entries, quint64(i) * 8);
            if (!id || name == *id)
                return *U32(*entries, quint64(i) * 8 + 4);
        }
        return std::nullopt;
    }

private:
    ImageSource& source_;
    std::vector<Section> sections_;
    quint32 resourceRva_ = 0;
};

// The raw VS_VERSIONINFO block of the image, when it has one.
std::optional<QByteArray> ReadVersionResource(ImageSource& source)
{
    PeImage image(source);
    if (!image.ReadHeaders())
        return std::nullopt;
    // Type, then name, then language: the first two must lead to directories, the last to data.
    const auto type = image.FindEntry(0, kRtVersion);
    if (!type || !(*type & kSubdirectoryFlag))
        return std::nullopt;
    const auto name = image.FindEntry(*type & ~kSubdirectoryFlag, kVersionInfoId);
    if (!name || !(*name & kSubdirectoryFlag))
        return std::nullopt;
    const auto language = image.FindEntry(*name & ~kSubdirectoryFlag, std::nullopt);
    if (!language || (*language & kSubdirectoryFlag))
        return std::nullopt;
    const auto dataEntry = image.ReadRva(quint64(image.ResourceRva()) + *language, 16);
    if (!dataEntry)
        return std::nullopt;
    // The block's own 16-bit length bounds it; anything the data entry claims beyond that is
    // unused.
    const quint32 size = qMin<quint32>(*U32(*dataEntry, 4), 0xffff);
    return image.ReadRva(*U32(*dataEntry, 0), size);
}

qsizetype Align4(qsizetype at)
{
    return (at + 3) & ~qsizetype(3);
}

// One node of the version resource's tree: key, value and children, all inside [start, end).
struct VersionBlock
{
    qsizetype start = 0;
    qsizetype end = 0;
    QString key;
    quint16 type = 0;
    qsizetype valueStart = 0;
    qsizetype valueEnd = 0;
    qsizetype childrenStart = 0;
};

std::optional<VersionBlock> ParseBlock(const QByteArray& data, qsizetype at, qsizetype limit)
{
    if (at < 0 || limit > data.size() || at > limit - 6)
        return std::nullopt;
    const quint16 length = *U16(data, quint64(at));
    const quint16 valueLength = *U16(data, quint64(at) + 2);
    VersionBlock block;
    block.type = *U16(data, quint64(at) + 4);
    if (length < 6 || length > limit - at)
        return std::nullopt;
    block.start = at;
    block.end = at + length;

    qsizetype pos = at + 6;
    for (;; pos += 2) {
        if (pos > block.end - 2)
            return std::nullopt; // key without its terminating zero
        const quint16 c = *U16(data, quint64(pos));
        if (c == 0)
            break;
        block.key.append(QChar(c));
    }
    block.valueStart = qMin(Align4(pos + 2), block.end);
    // Text values count 16-bit characters, binary ones bytes.
    const qsizetype valueBytes = block.type == 1 ? qsizetype(valueLength) * 2 : valueLength;
    block.valueEnd = qMin(block.valueStart + valueBytes, block.end);
    block.childrenStart = qMin(Align4(block.valueEnd), block.end);
    return block;
}

std::vector<VersionBlock> Children(const QByteArray& data, const VersionBlock& parent)
{
    std::vector<VersionBlock> children;
    qsizetype at = parent.childrenStart;
    while (at <= parent.end - 6) {
        // A zero length is padding at the end of the parent, not a child.
        if (*U16(data, quint64(at)) == 0)
            break;
        const auto child = ParseBlock(data, at, parent.end);
        if (!child)
            break;
        children.push_back(*child);
        at = Align4(child->end);
    }
    return children;
}

// Resource compilers disagree on whether a text's length counts characters or bytes, so the text
// runs to its terminating zero within the block; a zero length still means no value.
QString TextValue(const QByteArray& data, const VersionBlock& block)
{
    QString text;
    if (block.valueEnd == block.valueStart)
        return text;
    for (qsizetype at = block.valueStart; at <= block.end - 2; at += 2) {
        const quint16 c = *U16(data, quint64(at));
        if (c == 0)
            break;
        text.append(QChar(c));
    }
    return text;
}

// The file version of a raw VS_VERSIONINFO block; nothing when it is no such block.
std::optional<QString> FileVersionOf(const QByteArray& data)
{
    const auto root = ParseBlock(data, 0, data.size());
    if (!root || root->key != u"VS_VERSION_INFO")
        return std::nullopt;

    std::optional<QString> translation;
    std::vector<VersionBlock> tables;
    for (const VersionBlock& child : Children(data, *root)) {
        if (child.key == u"VarFileInfo") {
            for (const VersionBlock& var : Children(data, child)) {
                if (translation || var.key != u"Translation" || var.valueEnd - var.valueStart < 4)
                    continue;
                const quint16 language = *U16(data, quint64(var.valueStart));
                const quint16 codePage = *U16(data, quint64(var.valueStart) + 2);
                translation = QStringLiteral("%1%2")
                                  .arg(language, 4, 16, QLatin1Char('0'))
                                  .arg(codePage, 4, 16, QLatin1Char('0'));
            }
        } else if (child.key == u"StringFileInfo") {
            for (const VersionBlock& table : Children(data, child))
                tables.push_back(table);
        }
    }

    // The table of the first translation; without a translation list, the first table.
    const VersionBlock* table = nullptr;
    for (const VersionBlock& candidate : tables) {
        if (!translation || candidate.key.compare(*translation, Qt::CaseInsensitive) == 0) {
            table = &candidate;
            break;
        }
    }
    if (!table)
        return QString();
    for (const VersionBlock& entry : Children(data, *table)) {
        if (entry.key == u"FileVersion")
            return TextValue(data, entry);
    }
    return QString();
}

QString FileVersionFrom(ImageSource& source)
{
    const auto resource = ReadVersionResource(source);
    if (!resource)
        return kUnknownFileVersion.toString();
    return FileVersionOf(*resource).value_or(kUnknownFileVersion.toString());
}

} // namespace

QString PeFileVersion(const QString& fileName)
{
    if (!QFileInfo(fileName).isFile())
        return kUnknownFileVersion.toString();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return kUnknownFileVersion.toString();
    FileSource source(file);
    return FileVersionFrom(source);
}

QString PeImageFileVersion(QByteArrayView image)
{
    MemorySource source(image);
    return FileVersionFrom(source);
}

} // namespace cvl::os
