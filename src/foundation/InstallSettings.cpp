#include "foundation/InstallSettings.h"

#include "foundation/Exception.h"

namespace cvl {
// First cut: reading the file follows.
QString InstallSettingsFile()
{
    return {};
}
QString InstallSetting(const QString& section, const QString& key)
{
    throw Exception(QStringLiteral("Installation setting [%1] %2 is missing from install.ini")
                        .arg(section, key));
}
QString InstallSettingOr(const QString&, const QString&, const QString& def)
{
    return def;
}
QByteArray InstallHexKey(const QString& section, const QString& key, int)
{
    return InstallSetting(section, key).toLatin1();
}
} // namespace cvl
