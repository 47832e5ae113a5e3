/*
 * Checks that PreloadLibrary opens a library on a worker thread so later lazy symbol lookups find
 * it, and that a missing library makes preload return false while the failure only surfaces, as an
 * exception, when a symbol is asked for. Mapped reads /proc/self/maps, so these checks rely on
 * Linux.
 */
#include "platform/os/LazyLibrary.h"
#include "platform/os/LibCrypto.h"

#include <QFile>
#include <QTest>
#include <future>
#include <stdexcept>

using namespace cvl::os;

namespace {

// Whether a library of that file name is mapped into this process.
bool Mapped(const char* soname)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QByteArray("/") + soname);
}

} // namespace

class TestLazyLibrary : public QObject
{
    Q_OBJECT

private slots:
    void preloadOnWorkerOpensForLaterUse()
    {
        // If the library is already mapped, the mapping check after the preload would prove
        // nothing.
        if (Mapped(kLibCrypto))
            QSKIP("this build links libcrypto at load time (as sanitizer builds do)");
        auto worker = std::async(std::launch::async, [] { return PreloadLibrary(kLibCrypto); });
        QVERIFY(worker.get());
        QVERIFY(Mapped(kLibCrypto));
        // The later use finds it open.
        QVERIFY(CVL_LIBCRYPTO(OpenSSL_version_num)() >= 0x30000000UL);
        // Preloading a library that is already open also succeeds.
        QVERIFY(PreloadLibrary(kLibCrypto));
    }

    void missingLibraryLeftToItsUse()
    {
        const char* missing = "libcvl-no-such-library.so.9";
        QVERIFY(!PreloadLibrary(missing));
        // The failure is raised at symbol lookup as std::runtime_error.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, LazySymbol(missing, "f"));
    }
};

QTEST_GUILESS_MAIN(TestLazyLibrary)
#include "tst_lazylibrary.moc"
