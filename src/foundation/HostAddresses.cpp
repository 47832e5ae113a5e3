#include "foundation/HostAddresses.h"

#include "foundation/InstallSettings.h"
#include "foundation/Utilities.h"
#include "platform/archive/UnpackFolder.h"
#include "platform/archive/ZipArchive.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/HostLookup.h"

namespace cvl {

void GetHostAddresses(const QString& hostName, QStringList& list)
{
    list.clear();
    QByteArray name = os::ToAnsi(hostName);
    if (name.isEmpty())
        name = os::ToAnsi(os::HostLookup::LocalHostName());
    list = os::HostLookup::ResolveIPv4Bytes(name);
}

QByteArray MakeArchivePassword(const QString& archiveFileName)
{
    const QString fileName = archiveFileName.mid(archiveFileName.lastIndexOf(u'/') + 1);
    const QString prefix =
        InstallSetting(QStringLiteral("Archive"), QStringLiteral("PasswordPrefix"));
    const QString suffix =
        InstallSetting(QStringLiteral("Archive"), QStringLiteral("PasswordSuffix"));
    return os::ToAnsi(prefix + DigitsOnly(fileName) + suffix);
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

void ExtractClientArchive(const QString& archiveFileName, const QString& destFolder)
{
    const auto zip = CreateClientArchive(archiveFileName);
    zip->SetBaseDir(destFolder);
    zip->OpenArchive();
    zip->ExtractFiles();
    zip->CloseArchive();
}

void SettleInterruptedUnpack(const QString& folder)
{
    archive::SettleInterruptedUnpack(folder);
}

} // namespace cvl
