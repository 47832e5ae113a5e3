#include "foundation/HostAddresses.h"

#include "foundation/InstallSettings.h"
#include "foundation/Utilities.h"
#include "platform/archive/ZipArchive.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/HostLookup.h"
#include "platform/os/MachineIdentity.h"
#include "platform/update/ProgramFolderUpdate.h"

#include <QScopeGuard>
#include <chrono>
#include <future>
#include <thread>

namespace cvl {

void GetHostAddresses(const QString& hostName, QStringList& list)
{
    list.clear();
    // The local computer's addresses are its interfaces' own: its host name may resolve to a
    // loopback address only, or not at all.
    if (hostName.isEmpty()) {
        list = os::MachineIdentity::LocalIPv4Addresses();
        return;
    }
    list = os::HostLookup::ResolveIPv4Bytes(os::ToAnsi(hostName));
}

QByteArray MakeArchivePassword(const QString& archiveFileName)
{
    const QString fileName = archiveFileName.mid(archiveFileName.lastIndexOf(u'/') + 1);
    const QString prefix =
        InstallPrintableText(QStringLiteral("Archive"), QStringLiteral("PasswordPrefix"), 16);
    const QString suffix =
        InstallPrintableText(QStringLiteral("Archive"), QStringLiteral("PasswordSuffix"), 16);
    return os::ToAnsi(QString(prefix + DigitsOnly(fileName) + suffix));
}

std::unique_ptr<archive::ZipArchive> CreateClientArchive(const QString& archiveFileName)
{
    using namespace archive;
    auto zip = std::make_unique<ZipArchive>();
    zip->SetFileName(archiveFileName);
    zip->SetCompressionAlgorithm(TCompressionAlgorithm::caBZIP);
    zip->SetEncryptionAlgorithm(TEncryptionAlgorithm::caRijndael_256);
    TArchiveOptions& options = zip->Options();
    options.StorePath = TStorePath::spNoPath;
    options.OverwriteMode = TOverwriteMode::omNever;
    options.CreateDirs = true;
    options.ReplaceReadOnly = true;
    options.ShareMode = TShareMode::smShareDenyNone;
    zip->NoCompressionMasks() << QStringLiteral("*.zip") << QStringLiteral("*.tif");
    // Archives made on Windows mark nothing executable; the client program must be.
    zip->ExecutableMasks() << QStringLiteral("CVLCLIENT.EXE");
    zip->SetPassword(MakeArchivePassword(archiveFileName));
    // Damaged archives are never opened in part: the reader refuses them whole.
    return zip;
}

void ExtractClientArchive(const QString& archiveFileName, const QString& destFolder,
                          const std::function<void()>& WhileWaiting)
{
    // The settings are read here, on the calling thread.
    const auto zip = CreateClientArchive(archiveFileName);
    zip->SetBaseDir(destFolder);
    const auto unpack = [&zip] {
        update::AtPoint("unpack-running");
        zip->OpenArchive();
        zip->ExtractFiles();
        zip->CloseArchive();
    };
    if (!WhileWaiting) {
        unpack();
        return;
    }
    // The archive offers no report while it unpacks: it runs beside the caller's events instead.
    std::packaged_task<void()> task(unpack);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    // Also when WhileWaiting throws: the unpack ends before what it uses goes.
    const auto join = qScopeGuard([&] {
        if (done.valid())
            done.wait();
        worker.join();
    });
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        WhileWaiting();
    done.get();
}

} // namespace cvl
