/*
 * Reads single values from install.ini in the program folder, found by a case-insensitive name
 * match, through a fresh TIniFile each time. InstallSetting tells an unreadable file apart from a
 * missing value, checking only after a read comes back empty. The hexadecimal and printable-text
 * readers build on it and add exact length and character checks.
 */
#include "foundation/InstallSettings.h"

#include "foundation/Exception.h"
#include "foundation/IniFiles.h"
#include "foundation/Utilities.h"
#include "platform/os/Folders.h"
#include "platform/os/PosixIo.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace cvl {

namespace {

const QString kFileName = QStringLiteral("install.ini");

QString ReadValue(const QString& section, const QString& key)
{
    const QString path = InstallSettingsFile();
    // A path that is not a regular file, such as a folder of that name, reads as empty.
    if (!QFileInfo(path).isFile())
        return {};
    return TIniFile(path).ReadString(section, key, QString()).trimmed();
}

// A file that is there but may not be read says so, with the system's reason: the settings in it
// are not missing.
void ThrowIfUnreadable()
{
    const QString path = InstallSettingsFile();
    if (!QFileInfo(path).isFile())
        return;
    // TIniFile reads an unreadable file as empty, so the system's reason has to come from a direct
    // open; the descriptor is closed at once, and O_CLOEXEC keeps it from being inherited by
    // programs started meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    const int error = errno;
    throw Exception(QStringLiteral("The installation settings file %1 cannot be read: %2")
                        .arg(path, os::SystemError(error)));
}

[[noreturn]] void ThrowMalformed(const QString& section, const QString& key, const QString& form)
{
    throw Exception(QStringLiteral("Installation setting [%1] %2 in %3 must be %4")
                        .arg(section, key, kFileName, form));
}

} // namespace

QString InstallSettingsFile()
{
    return os::FindFileNoCase(os::ProgramFolder(), kFileName);
}

QString InstallSetting(const QString& section, const QString& key)
{
    const QString value = ReadValue(section, key);
    // Only an empty result needs this check, so a readable file with the value costs no extra
    // open.
    if (value.isEmpty())
        ThrowIfUnreadable();
    if (value.isEmpty())
        throw Exception(QStringLiteral("Installation setting [%1] %2 is missing from %3")
                            .arg(section, key, kFileName));
    return value;
}

QString InstallSettingOr(const QString& section, const QString& key, const QString& def)
{
    const QString value = ReadValue(section, key);
    return value.isEmpty() ? def : value;
}

QByteArray InstallHexKey(const QString& section, const QString& key, int bytes)
{
    const QString value = InstallSetting(section, key);
    const bool allHex = std::all_of(value.begin(), value.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    });
    // For bytes = 16 exactly 32 digits are required, in either case; HexToStr then decodes them
    // pair by pair.
    if (value.size() != 2 * bytes || !allHex)
        ThrowMalformed(section, key, QStringLiteral("%1 hexadecimal digits").arg(2 * bytes));
    return HexToStr(value.toLatin1());
}

QString InstallPrintableText(const QString& section, const QString& key, int length)
{
    const QString value = InstallSetting(section, key);
    const bool printable = std::all_of(value.begin(), value.end(), [](QChar c) {
        // The range 0x21 to 0x7E leaves out the blank, control characters and anything beyond
        // ASCII.
        return c.unicode() > 0x20 && c.unicode() < 0x7F;
    });
    if (value.size() != length || !printable)
        ThrowMalformed(section, key, QStringLiteral("%1 printable ASCII characters").arg(length));
    return value;
}

} // namespace cvl
