#include "SevenZip.h"
#include "TestSupport.h"
#include "ZipBytes.h"
#include "platform/archive/ArchiveError.h"
#include "platform/archive/Parallel.h"
#include "platform/archive/ZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using cvl::archive::ArchiveError;
using cvl::archive::ForcedDecodingThreads;
using cvl::archive::ZipArchive;
using ziptest::Bzip2;
using ziptest::Noise;
using ziptest::RawEntry;

namespace {

const QByteArray kPassword = "017025C753ABA52F1234235F50F092225658";
constexpr quint64 BlockMagic = 0x314159265359;

// File contents by relative path.
using Tree = QMap<QString, QByteArray>;

Tree ReadTree(const QString& root)
{
    Tree tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(root).relativeFilePath(path), ReadFile(path));
    }
    return tree;
}

// Text that BZIP2 shrinks about as much as program files.
QByteArray Text(qsizetype size)
{
    QByteArray text;
    for (int i = 0; text.size() < size; ++i)
        text += QByteArray::number(qint64(i) * 7919 % 100003) + (i % 13 ? ' ' : '\n');
    text.truncate(size);
    return text;
}

// Bytes whose BZIP2 blocks all carry the 48-bit block marker in their header, `shift` bits into
// the map of the byte values used (after its 16 bits of which ranges of 16 values occur). The
// map is a bit per value: one bits, then the marker, then one bits to the end. No byte repeats
// the one before, so that run-length coding adds no value of its own.
QByteArray MarkerInSymbolMap(int shift, qsizetype size)
{
    QList<char> values;
    for (int value = 0; value < 256; ++value) {
        const int bit = value - shift; // of the marker
        if (bit < 0 || bit >= 48 || (BlockMagic >> (47 - bit)) & 1)
            values.append(char(value));
    }
    QRandomGenerator random{quint32(shift)};
    QByteArray out(size, Qt::Uninitialized);
    int previous = -1;
    for (qsizetype i = 0; i < size; ++i) {
        int pick = int(random.bounded(quint32(values.size() - 1)));
        if (pick >= previous && previous >= 0)
            ++pick;
        out[i] = values[pick];
        previous = pick;
    }
    return out;
}

// A BZIP2 entry of data already compressed, with the declared size of `data`.
RawEntry Bzip2Entry(const QByteArray& name, const QByteArray& packed, const QByteArray& data)
{
    RawEntry entry{name, packed};
    entry.method = 12;
    entry.declaredSize = data.size();
    entry.declaredCrc = ziptest::Crc(data);
    return entry;
}

} // namespace

// Entries of 4 MiB of compressed BZIP2 data and more are decoded block by block on several
// threads. Every case runs on one thread and on several, with the same outcome.
class TestParallelUnpack : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    int FRuns = 0;

    // Extracts `archive` with `threads` decoding threads into a fresh folder; returns it.
    QString Extract(const QString& archive, int threads)
    {
        const QString dest = FDir.filePath(QStringLiteral("out-%1").arg(++FRuns));
        const ForcedDecodingThreads forced(threads);
        ZipArchive zip;
        zip.SetFileName(archive);
        zip.SetPassword(kPassword);
        zip.SetBaseDir(dest);
        zip.OpenArchive();
        zip.ExtractFiles();
        return dest;
    }

    // An archive of `files` made by 7-Zip as release engineers make them.
    QString SevenZipArchive(const Tree& files)
    {
        const QString source = FDir.filePath(QStringLiteral("src-%1").arg(++FRuns));
        for (auto it = files.begin(); it != files.end(); ++it) {
            QDir().mkpath(QFileInfo(source + u'/' + it.key()).path());
            WriteFile(source + u'/' + it.key(), it.value());
        }
        const QString archive = FDir.filePath(QStringLiteral("7z-%1.fxc").arg(FRuns));
        if (!Run7z(source, {QStringLiteral("a"), QStringLiteral("-tzip"),
                            QStringLiteral("-mm=BZip2"), QStringLiteral("-mem=AES256"),
                            QStringLiteral("-p") + QString::fromLatin1(kPassword), archive,
                            QStringLiteral(".")}))
            return {};
        return archive;
    }

    QString RawArchive(const QList<RawEntry>& entries)
    {
        const QString archive = FDir.filePath(QStringLiteral("raw-%1.zip").arg(++FRuns));
        WriteFile(archive, ziptest::Build(entries));
        return archive;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty(),
                 "7z (Debian package p7zip-full) is needed");
    }

    // The same files on one thread and on several; on several, the large entry went block by
    // block, or, where the marker's bits stand inside a block, gave up and went to one thread.
    void sameFilesOnEveryPath_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<Tree>("files");
        QTest::addColumn<bool>("cut"); // false: the large entry cannot be cut into blocks

        const QByteArray big = Noise(3 << 20) + Text(3 << 20) + Noise(2 << 20, 8);
        Tree release{{QStringLiteral("client/big.bin"), big}};
        for (int i = 0; i < 24; ++i)
            release.insert(QStringLiteral("small/f%1.txt").arg(i), Text(1000 + 700 * i));
        QTest::newRow("7-Zip, encrypted, a large entry among small ones")
            << SevenZipArchive(release) << release << true;

        const qsizetype half = big.size() / 2;
        QTest::newRow("streams in a row, blocks of 100 and 300 kB")
            << RawArchive(
                   {Bzip2Entry("big.bin", Bzip2(big.left(half), 1) + Bzip2(big.mid(half), 3), big)})
            << Tree{{QStringLiteral("big.bin"), big}} << true;

        // 9 MiB of zeros make one block of a few bytes whose output passes 4 MiB.
        const QByteArray hollow = Noise(2 << 20) + QByteArray(9 << 20, '\0') + Noise(3 << 20, 9);
        QTest::newRow("a block of over 4 MiB of output")
            << RawArchive({Bzip2Entry("hollow.bin", Bzip2(hollow, 9), hollow)})
            << Tree{{QStringLiteral("hollow.bin"), hollow}} << true;

        // The first block starts at bit 32: its false marker at bit 153 + shift.
        for (const int shift : {0, 3, 7}) {
            const QByteArray marked = MarkerInSymbolMap(shift, (9 << 20) / 2);
            QTest::addRow("marker bits inside each block, at bit %d", 153 + shift)
                << RawArchive({Bzip2Entry("marked.bin", Bzip2(marked, 9), marked)})
                << Tree{{QStringLiteral("marked.bin"), marked}} << false;
        }
    }
    void sameFilesOnEveryPath()
    {
        QFETCH(QString, archive);
        QFETCH(Tree, files);
        QFETCH(bool, cut);
        QVERIFY(!archive.isEmpty());
        for (const int threads : {1, 2, 5}) {
            QCOMPARE(ReadTree(Extract(archive, threads)), files);
            const quint64 blocks = ForcedDecodingThreads::BlocksDecoded();
            const quint64 gaveUp = ForcedDecodingThreads::GaveUp();
            if (threads == 1) {
                QCOMPARE(blocks, quint64(0));
                QCOMPARE(gaveUp, quint64(0));
            } else if (cut) {
                QVERIFY2(blocks >= 5, qPrintable(QString::number(blocks)));
                QCOMPARE(gaveUp, quint64(0));
            } else {
                QVERIFY(blocks >= 1);
                QCOMPARE(gaveUp, quint64(1));
            }
        }
    }

    // Output past the declared size stops the entry on every path, with nothing left behind:
    // in a block decoded whole, and in streams of 40 MB of zeros each, which would be tens of
    // GiB to decode.
    void bombRefused_data()
    {
        QTest::addColumn<QString>("archive");
        const QByteArray noise = Noise(9 << 19);
        RawEntry past = Bzip2Entry("bomb.bin", Bzip2(noise, 9), noise);
        past.declaredSize = 4 << 20;
        QTest::newRow("blocks past the declared size")
            << RawArchive({{"first.txt", "first"}, past});
        const QByteArray zeros = Bzip2(QByteArray(40 * 1000 * 1000, '\0'), 9);
        RawEntry streams = Bzip2Entry("bomb.bin", Bzip2(noise, 9) + zeros.repeated(1500), noise);
        streams.declaredSize += 100;
        QTest::newRow("streams of zeros after the declared size")
            << RawArchive({{"first.txt", "first"}, streams});
    }
    void bombRefused()
    {
        QFETCH(QString, archive);
        for (const int threads : {1, 2, 5}) {
            try {
                Extract(archive, threads);
                QFAIL("the bomb was unpacked");
            } catch (const ArchiveError& e) {
                QVERIFY2(QByteArray(e.what()).contains("bomb.bin is larger than its declared size"),
                         e.what());
            }
            QCOMPARE(QDir(FDir.filePath(QStringLiteral("out-%1").arg(FRuns)))
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList());
            QCOMPARE(ForcedDecodingThreads::BlocksDecoded() > 0, threads > 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestParallelUnpack)
#include "tst_parallelunpack.moc"
