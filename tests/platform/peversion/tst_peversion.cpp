/*
 * Builds version resources node by node and wraps them in a minimal PE image with one .rsrc
 * section. It then checks PeImageFileVersion on the bytes and PeFileVersion on a written copy.
 * Serialize and the node helpers produce the resource tree, and ResourceSection places it behind
 * three one-level directories (type, name id, language) and one data entry. BuildPe adds the DOS,
 * COFF, optional and section headers that lead a reader there. Answers are the FileVersion text,
 * an empty string when the version resource is found but gives no entry, or "Unknown" when it is
 * not reached; the hostile and corruption tests patch fixed offsets, so they depend on BuildPe's
 * layout.
 */
#include "platform/os/PeVersion.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <vector>

using namespace cvl::os;

namespace {

// --- Version resource, built node by node as resource compilers lay it out ---

struct Node
{
    // Written as UTF-16 with a terminating zero unit, then padded to a multiple of four bytes
    // before the value.
    QString key;
    quint16 type = 0; // 1: text value, 0: binary
    // Raw bytes placed after the key's padding; Text fills it with UTF-16 and a terminator, binary
    // nodes with packed words.
    QByteArray value;
    // Written as given and never derived from value: Text counts UTF-16 units with the terminator,
    // binary nodes count bytes, and one row overrides it to a byte count to check that the reader
    // copes.
    quint16 valueLength = 0;
    // Each child is aligned to four bytes, serialized after the value, and counted in the parent's
    // length.
    std::vector<Node> children;
};

// Appends in little-endian order, the order every resource and PE field built here uses.
void Put16(QByteArray& b, quint16 v)
{
    char raw[2];
    qToLittleEndian(v, raw);
    b.append(raw, 2);
}

void Put32(QByteArray& b, quint32 v)
{
    char raw[4];
    qToLittleEndian(v, raw);
    b.append(raw, 4);
}

// Overwrites in place at `at`; the caller must keep at + 2 within the array.
void Set16(QByteArray& b, qsizetype at, quint16 v)
{
    qToLittleEndian(v, b.data() + at);
}

void Set32(QByteArray& b, qsizetype at, quint32 v)
{
    qToLittleEndian(v, b.data() + at);
}

// Aligns relative to the start of this array, which matches file alignment because each serialized
// child is itself appended at a four-byte boundary.
void Pad4(QByteArray& b)
{
    while (b.size() % 4)
        b.append('\0');
}

// Each QChar is one UTF-16 code unit, so a character outside the BMP takes two units; "ab" becomes
// six bytes with the zero unit.
QByteArray Utf16z(const QString& text)
{
    QByteArray b;
    for (QChar c : text)
        Put16(b, c.unicode());
    Put16(b, 0);
    return b;
}

// The length covers header, key, padding, value and children but no padding after the last child;
// Text("A", "1") gives 6 header bytes + 4 key bytes + 2 padding + 4 value bytes = 16.
QByteArray Serialize(const Node& node)
{
    QByteArray b;
    Put16(b, 0); // length, filled in below
    Put16(b, node.valueLength);
    Put16(b, node.type);
    b += Utf16z(node.key);
    Pad4(b);
    b += node.value;
    for (const Node& child : node.children) {
        Pad4(b);
        b += Serialize(child);
    }
    // Written last, once all children are appended; the cast keeps only the low 16 bits.
    Set16(b, 0, quint16(b.size()));
    return b;
}

Node Text(const QString& key, const QString& text)
{
    return {key, 1, Utf16z(text), quint16(text.size() + 1), {}};
}

// A string table has no value of its own; its key is eight hex digits of language and code page,
// which the reader matches against the translation list.
Node Table(const QString& key, std::vector<Node> entries)
{
    return {key, 1, {}, 0, std::move(entries)};
}

Node StringFileInfo(std::vector<Node> tables)
{
    return {QStringLiteral("StringFileInfo"), 1, {}, 0, std::move(tables)};
}

// Each pair becomes two little-endian words in one binary Translation value, in the order given;
// the tests show the reader follows the first pair.
Node VarFileInfo(const std::vector<std::pair<quint16, quint16>>& translations)
{
    QByteArray value;
    for (auto [language, codePage] : translations) {
        Put16(value, language);
        Put16(value, codePage);
    }
    Node var{QStringLiteral("Translation"), 0, value, quint16(value.size()), {}};
    return {QStringLiteral("VarFileInfo"), 1, {}, 0, {var}};
}

// The fixed part is 52 bytes: the signature, one more 32-bit word and 44 zero bytes; the "wrong
// root key" row changes only the key and is refused.
Node Root(std::vector<Node> children)
{
    QByteArray fixed;
    Put32(fixed, 0xfeef04bd); // VS_FIXEDFILEINFO signature
    Put32(fixed, 0x00010000);
    fixed.append(44, '\0');
    return {QStringLiteral("VS_VERSION_INFO"), 0, fixed, quint16(fixed.size()),
            std::move(children)};
}

// FileVersion sits between two other entries, so the reader has to search by key, not by position.
QByteArray StandardResource(const QString& fileVersion)
{
    return Serialize(Root(
        {StringFileInfo({Table(QStringLiteral("040904b0"),
                               {Text(QStringLiteral("CompanyName"), QStringLiteral("Carevale")),
                                Text(QStringLiteral("FileVersion"), fileVersion),
                                Text(QStringLiteral("ProductName"), QStringLiteral("Client"))})}),
         VarFileInfo({{0x0409, 0x04b0}})}));
}

// --- A minimal PE image with one .rsrc section ---

struct PeOptions
{
    // Selects the 240-byte optional header, its magic, its machine value and the later offset of
    // the data directory count.
    bool pe32Plus = false;
    std::vector<quint32> types = {16}; // resource types of the root directory, in order
    // Name id under every type; any id other than 1 yields the "version resource of another id"
    // row, read as Unknown.
    quint32 nameId = 1;
    // When false the resource data directory entry stays zero, though the .rsrc section and its
    // contents are still there.
    bool resourceDirectory = true;
};

// The section is mapped at this RVA but stored at kSectionFileOffset, so the reader must map the
// data entry's RVA back through the section header.
constexpr quint32 kSectionRva = 0x1000;
constexpr qsizetype kSectionFileOffset = 0x200;
constexpr qsizetype kPeOffset = 0x40;

// Offsets in directory entries are relative to the section start; with the single default type the
// root takes 24 bytes, the name directory sits at 24, the language directory at 48, the data entry
// at 72 and the resource at 88.
QByteArray ResourceSection(const QByteArray& version, const PeOptions& options)
{
    // Root directory: one entry per type; each type leads to the same name and language.
    QByteArray s;
    // Writes a 16-byte header of zeros whose last two bytes hold the number of id entries, then
    // eight bytes per entry.
    auto directory = [&s](const std::vector<std::pair<quint32, quint32>>& entries) {
        Put32(s, 0);
        Put32(s, 0);
        Put32(s, 0);
        Put16(s, 0);
        Put16(s, quint16(entries.size()));
        for (auto [id, offset] : entries) {
            Put32(s, id);
            Put32(s, offset);
        }
    };
    const quint32 rootSize = quint32(16 + 8 * options.types.size());
    const quint32 nameDir = rootSize;
    const quint32 languageDir = nameDir + 24;
    const quint32 dataEntry = languageDir + 24;
    const quint32 data = dataEntry + 16;
    std::vector<std::pair<quint32, quint32>> types;
    for (quint32 type : options.types)
        types.push_back({type, 0x80000000u | nameDir});
    directory(types);
    directory({{options.nameId, 0x80000000u | languageDir}});
    directory({{0x0409, dataEntry}});
    // The data entry holds an RVA rather than a section offset, followed by the size and two zero
    // words.
    Put32(s, kSectionRva + data);
    Put32(s, quint32(version.size()));
    Put32(s, 0);
    Put32(s, 0);
    s += version;
    return s;
}

QByteArray BuildPe(const QByteArray& version, const PeOptions& options = {})
{
    const QByteArray section = ResourceSection(version, options);
    // A 64-byte DOS header holding only the MZ signature and, at 0x3c, the offset of the PE
    // signature.
    QByteArray b(kPeOffset, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    Set32(b, 0x3c, kPeOffset);

    const quint16 optionalSize = options.pe32Plus ? 240 : 224;
    b += QByteArray("PE\0\0", 4);
    Put16(b, options.pe32Plus ? 0x8664 : 0x14c);
    Put16(b, 1); // sections
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    Put16(b, optionalSize);
    Put16(b, 0x0102);

    QByteArray optional(optionalSize, '\0');
    Set16(optional, 0, options.pe32Plus ? 0x20b : 0x10b);
    // The count of data directories is 92 bytes into the PE32 optional header and 108 into PE32+;
    // the table follows it at eight bytes per entry, so +16 is the third entry.
    const qsizetype countAt = options.pe32Plus ? 108 : 92;
    Set32(optional, countAt, 16);
    if (options.resourceDirectory) {
        Set32(optional, countAt + 4 + 16, kSectionRva);
        Set32(optional, countAt + 4 + 20, quint32(section.size()));
    }
    b += optional;

    // Section header: name, virtual size at 8, RVA at 12, raw size at 16 and file offset at 20;
    // both sizes are the real section size.
    QByteArray header(40, '\0');
    header.replace(0, 5, ".rsrc");
    Set32(header, 8, quint32(section.size()));
    Set32(header, 12, kSectionRva);
    Set32(header, 16, quint32(section.size()));
    Set32(header, 20, quint32(kSectionFileOffset));
    b += header;

    // The headers end at 0x160 for PE32 and 0x170 for PE32+, so padding up to 0x200 works for
    // both.
    b.append(kSectionFileOffset - b.size(), '\0');
    b += section;
    return b;
}

// Offsets inside an image made by BuildPe with the default options.
constexpr qsizetype kRootCountAt = kSectionFileOffset + 14;
// Three single-entry directories of 24 bytes each precede the data entry, at section offset 72.
constexpr qsizetype kDataEntryAt = kSectionFileOffset + 24 + 24 + 24;
constexpr qsizetype kVersionAt = kDataEntryAt + 16;

} // namespace

// Qt Test data-driven slots: each *_data slot adds rows, and the slot of the same name runs once
// per row.
class TestPeVersion : public QObject
{
    Q_OBJECT

private slots:
    // Rows pair an image with the expected answer: the version text, an empty string when the
    // resource is found but has no usable FileVersion, or "Unknown" when no resource is reached.
    void reads_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("expected");

        const QByteArray standard = StandardResource(QStringLiteral("10.0.2.7"));
        QTest::newRow("PE32") << BuildPe(standard) << QStringLiteral("10.0.2.7");
        PeOptions plus;
        plus.pe32Plus = true;
        QTest::newRow("PE32+") << BuildPe(standard, plus) << QStringLiteral("10.0.2.7");
        PeOptions icons;
        // Type 16 comes last, so the reader must walk the root entries instead of taking the
        // first.
        icons.types = {3, 14, 16, 24};
        QTest::newRow("other resource types first")
            << BuildPe(standard, icons) << QStringLiteral("10.0.2.7");

        // The translation list decides the table, not the order of the tables.
        const QByteArray twoTables = Serialize(Root(
            {StringFileInfo({Table(QStringLiteral("040904b0"),
                                   {Text(QStringLiteral("FileVersion"), QStringLiteral("1.0"))}),
                             Table(QStringLiteral("040704E4"),
                                   {Text(QStringLiteral("FileVersion"), QStringLiteral("2.0"))})}),
             VarFileInfo({{0x0407, 0x04e4}, {0x0409, 0x04b0}})}));
        // The first translation pair 0x0407/0x04e4 names the second table, whose key is upper
        // case, so the key match ignores hex case.
        QTest::newRow("first translation, upper-case table key")
            << BuildPe(twoTables) << QStringLiteral("2.0");

        const QByteArray varFirst = Serialize(Root(
            {VarFileInfo({{0x0409, 0x04b0}}),
             StringFileInfo({Table(QStringLiteral("040904b0"), {Text(QStringLiteral("FileVersion"),
                                                                     QStringLiteral("3.1"))})})}));
        // VarFileInfo comes before StringFileInfo, so both must be found by key.
        QTest::newRow("translation list before the tables")
            << BuildPe(varFirst) << QStringLiteral("3.1");

        const QByteArray noTranslation = Serialize(Root(
            {StringFileInfo({Table(QStringLiteral("041104b0"),
                                   {Text(QStringLiteral("FileVersion"), QStringLiteral("4.2"))}),
                             Table(QStringLiteral("040904b0"), {Text(QStringLiteral("FileVersion"),
                                                                     QStringLiteral("9.9"))})})}));
        // Without VarFileInfo the first table is used, even though a 040904b0 table follows.
        QTest::newRow("no translation list: first table")
            << BuildPe(noTranslation) << QStringLiteral("4.2");

        Node bytesCounted = Text(QStringLiteral("FileVersion"), QStringLiteral("5.6.7.8"));
        // Sets the length to the 16 value bytes instead of 8 UTF-16 units; the reader still
        // returns the whole text.
        bytesCounted.valueLength = quint16(bytesCounted.value.size());
        const QByteArray bytesResource =
            Serialize(Root({StringFileInfo({Table(QStringLiteral("040904b0"), {bytesCounted})}),
                            VarFileInfo({{0x0409, 0x04b0}})}));
        QTest::newRow("value length in bytes")
            << BuildPe(bytesResource) << QStringLiteral("5.6.7.8");

        // A resource without the entry reads as empty text, not as "Unknown".
        const QByteArray noEntry = Serialize(
            Root({StringFileInfo(
                      {Table(QStringLiteral("040904b0"),
                             {Text(QStringLiteral("ProductVersion"), QStringLiteral("1.0"))})}),
                  VarFileInfo({{0x0409, 0x04b0}})}));
        QTest::newRow("no FileVersion entry") << BuildPe(noEntry) << QString();
        // The translation asks for 040904b0 but the only table is 040704e4, and no other table is
        // taken instead.
        QTest::newRow("no table of the translation")
            << BuildPe(Serialize(Root({StringFileInfo({Table(QStringLiteral("040704e4"),
                                                             {Text(QStringLiteral("FileVersion"),
                                                                   QStringLiteral("1.0"))})}),
                                       VarFileInfo({{0x0409, 0x04b0}})})))
            << QString();
        QTest::newRow("no string tables") << BuildPe(Serialize(Root({}))) << QString();
        // An empty FileVersion value reads the same as a missing one.
        QTest::newRow("empty entry") << BuildPe(StandardResource(QString())) << QString();

        PeOptions otherTypes;
        otherTypes.types = {3, 14};
        // Only types 3 and 14 are present, so the type walk finds no version resource.
        QTest::newRow("no version resource")
            << BuildPe(standard, otherTypes) << QStringLiteral("Unknown");
        PeOptions otherId;
        otherId.nameId = 2;
        QTest::newRow("version resource of another id")
            << BuildPe(standard, otherId) << QStringLiteral("Unknown");
        PeOptions noDirectory;
        noDirectory.resourceDirectory = false;
        QTest::newRow("no resource directory")
            << BuildPe(standard, noDirectory) << QStringLiteral("Unknown");
        Node wrongRoot = Root({});
        wrongRoot.key = QStringLiteral("VS_VERSION");
        QTest::newRow("wrong root key")
            << BuildPe(Serialize(wrongRoot)) << QStringLiteral("Unknown");
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("Unknown");
        QTest::newRow("text file")
            << QByteArray("#!/bin/sh\necho client\n") << QStringLiteral("Unknown");
        // The 64 bytes keep the DOS header and its PE offset, but nothing that offset points to.
        QTest::newRow("DOS header only") << BuildPe(standard).left(64) << QStringLiteral("Unknown");
        QByteArray elf = BuildPe(standard);
        // Only the first four bytes change and the rest of a valid PE stays, so the reader must
        // refuse on the leading signature.
        elf.replace(0, 4,
                    "\x7f"
                    "ELF");
        QTest::newRow("ELF magic") << elf << QStringLiteral("Unknown");
    }
    // Both readers run on each row and must give the same answer.
    void reads()
    {
        QFETCH(QByteArray, image);
        QFETCH(QString, expected);
        QCOMPARE(PeImageFileVersion(image), expected);

        // The file reader, which reads piece by piece, agrees with the one on memory.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("CVLCLIENT.EXE"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image);
        file.close();
        QCOMPARE(PeFileVersion(path), expected);
    }

    // Images a real resource compiler and linker made: the first translation's table is the second.
    void realImages()
    {
        // The build passes image paths joined by '|'; when it passes none the list is empty and
        // the test is skipped.
        const QStringList images = QStringLiteral(CVL_REAL_IMAGES).split(u'|', Qt::SkipEmptyParts);
        if (images.isEmpty())
            QSKIP("the LLVM resource compiler and linker are not installed");
        for (const QString& image : images)
            QCOMPARE(PeFileVersion(image), QStringLiteral("10.0.3.1"));
    }

    void unreadableFiles()
    {
        QTemporaryDir dir;
        QCOMPARE(PeFileVersion(dir.filePath(QStringLiteral("missing.exe"))),
                 QStringLiteral("Unknown"));
        // A folder of the program's name is not the program.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("CVLCLIENT.EXE")));
        // A directory with the program's name must read as Unknown.
        QCOMPARE(PeFileVersion(dir.filePath(QStringLiteral("CVLCLIENT.EXE"))),
                 QStringLiteral("Unknown"));
    }

    // Every cut short of the whole file loses a part the reader needs.
    void truncated()
    {
        // The resource is the last thing in the image and its root length covers all of it, so no
        // strict prefix can look complete.
        const QByteArray image = BuildPe(StandardResource(QStringLiteral("1.2.3.4")));
        for (qsizetype size = 0; size < image.size(); ++size)
            QCOMPARE(PeImageFileVersion(image.left(size)), QStringLiteral("Unknown"));
        QCOMPARE(PeImageFileVersion(image), QStringLiteral("1.2.3.4"));
    }

    // Hostile header and resource values: each is refused, none is followed out of bounds.
    void hostile_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("expected");
        // Each row copies this default image and overwrites one field at an offset into BuildPe's
        // layout.
        const QByteArray good = BuildPe(StandardResource(QStringLiteral("1.2.3.4")));
        auto patched32 = [&good](qsizetype at, quint32 v) {
            QByteArray b = good;
            Set32(b, at, v);
            return b;
        };
        auto patched16 = [&good](qsizetype at, quint16 v) {
            QByteArray b = good;
            Set16(b, at, v);
            return b;
        };
        const QString unknown = QStringLiteral("Unknown");
        QTest::newRow("PE offset past the end") << patched32(0x3c, 0xfffffff0u) << unknown;
        QTest::newRow("PE offset into the DOS header") << patched32(0x3c, 0) << unknown;
        // The section count follows the four signature bytes and the two-byte machine field.
        QTest::newRow("65535 sections") << patched16(kPeOffset + 6, 0xffff) << unknown;
        QTest::newRow("no sections") << patched16(kPeOffset + 6, 0) << unknown;
        // kPeOffset + 20 is the optional header size in the COFF header.
        QTest::newRow("optional header larger than the file")
            << patched16(kPeOffset + 20, 0xffff) << unknown;
        QTest::newRow("optional header too small") << patched16(kPeOffset + 20, 16) << unknown;
        // The optional header, and its magic word, start right after the 4-byte signature and the
        // 20-byte COFF header.
        QTest::newRow("unknown optional magic") << patched16(kPeOffset + 24, 0x107) << unknown;
        // With two directories declared, the third entry, which holds the resources, falls outside
        // the count.
        QTest::newRow("two data directories") << patched32(kPeOffset + 24 + 92, 2) << unknown;
        // Offset 312 is where the section header starts, behind the 224-byte PE32 optional header;
        // +20 is its file offset and +16 its raw size.
        QTest::newRow("section raw data past the end")
            << patched32(kPeOffset + 24 + 224 + 20, 0xfffff000u) << unknown;
        // A section that claims more than the file holds still gives what the file does hold.
        QTest::newRow("section size beyond the file")
            << patched32(kPeOffset + 24 + 224 + 16, 0xffffffffu) << QStringLiteral("1.2.3.4");
        // Claims 65535 entries in the root directory, far more than the section holds.
        QTest::newRow("65535 root entries") << patched16(kRootCountAt, 0xffff) << unknown;
        // The RVA field of the data entry.
        QTest::newRow("data entry points to the end of memory")
            << patched32(kDataEntryAt, 0xfffffffeu) << unknown;
        QTest::newRow("data entry size 4 GiB")
            << patched32(kDataEntryAt + 4, 0xffffffffu) << unknown;
        // Ten bytes cannot even hold the root node's header and key.
        QTest::newRow("data entry size too small") << patched32(kDataEntryAt + 4, 10) << unknown;
        // The first word of the resource is the root node's length.
        QTest::newRow("root length 0") << patched16(kVersionAt, 0) << unknown;
        QTest::newRow("root length beyond the data") << patched16(kVersionAt, 0xfff0) << unknown;
        // A root key without its terminating zero runs into the value, which holds no zero pair.
        QByteArray noTerminator = BuildPe(StandardResource(QStringLiteral("1.2.3.4")));
        // 6 header bytes plus 15 key characters of two bytes each: the length ends just before the
        // key's zero unit.
        Set16(noTerminator, kVersionAt, 6 + 30);
        QTest::newRow("root key without terminator") << noTerminator << unknown;

        // A child that claims no length ends the list: no endless loop, the entry is not found.
        const QByteArray resource = StandardResource(QStringLiteral("1.2.3.4"));
        const qsizetype stringFileInfo =
            resource.indexOf(Utf16z(QStringLiteral("StringFileInfo"))) - 6;
        QByteArray zeroChild = good;
        Set16(zeroChild, kVersionAt + stringFileInfo, 0);
        // The version resource is still found, so the answer is empty text rather than Unknown.
        QTest::newRow("zero-length child") << zeroChild << QString();
        QByteArray bigChild = good;
        Set16(bigChild, kVersionAt + stringFileInfo, 0xffff);
        // A child length reaching past the root's end is not followed, and again the answer is
        // empty.
        QTest::newRow("child longer than its parent") << bigChild << QString();
    }
    void hostile()
    {
        QFETCH(QByteArray, image);
        QFETCH(QString, expected);
        QCOMPARE(PeImageFileVersion(image), expected);
    }

    // Damage at every byte of the headers, directories and resource, and random garbage behind a
    // valid start: the reader answers every time, within its bounds (run under the sanitizers).
    void corruptedNeverCrashes()
    {
        const QByteArray good = BuildPe(StandardResource(QStringLiteral("1.2.3.4")));
        // Zero, both signed-byte limits and all ones, each written in turn over every byte.
        const char patterns[] = {'\x00', '\x7f', '\x80', '\xff'};
        for (qsizetype at = 0; at < good.size(); ++at) {
            if (at >= kPeOffset + 24 + 224 && at < kSectionFileOffset)
                continue; // padding the reader never looks at
            for (char pattern : patterns) {
                QByteArray image = good;
                image[at] = pattern;
                // The result is not checked; only returning without a crash or an out-of-bounds
                // access counts.
                PeImageFileVersion(image);
            }
        }
        // The fixed seed makes every run try the same 2000 images.
        QRandomGenerator random(20261217);
        for (int i = 0; i < 2000; ++i) {
            // Each image is a prefix shorter than the whole, and then one to eight of its bytes
            // are overwritten at random.
            QByteArray image = good.left(random.bounded(qsizetype(good.size())));
            for (int n = random.bounded(8); n >= 0; --n) {
                if (!image.isEmpty())
                    image[random.bounded(qsizetype(image.size()))] = char(random.bounded(256));
            }
            PeImageFileVersion(image);
        }
    }
};

QTEST_GUILESS_MAIN(TestPeVersion)
#include "tst_peversion.moc"
