#include "foundation/ccCrypt.h"

namespace cvl {
// First cut: the cipher follows.
TCryptIniFile::TCryptIniFile(const QString& fileName) : TIniFile(fileName) {}
QString TCryptIniFile::ReadStringSecure(const QString&, const QString&, const QString& def) const
{
    return def;
}
void TCryptIniFile::WriteStringSecure(const QString&, const QString&, const QString&) {}
void TCryptIniFile::UpgradeCryptIniToV1() {}
void TCryptIniFile::UpgradeCryptIniToV2() {}
QByteArray EncipherBytes(QByteArrayView data, QByteArrayView)
{
    return data.toByteArray();
}
QByteArray DecipherBytes(QByteArrayView data, QByteArrayView)
{
    return data.toByteArray();
}
QByteArray EncryptToHex(QByteArrayView, QByteArrayView)
{
    return {};
}
QByteArray DecryptFromHex(QByteArrayView, QByteArrayView)
{
    return {};
}
QString EncryptIniText(QByteArrayView)
{
    return {};
}
QString DecryptIniText(QByteArrayView)
{
    return {};
}
QByteArray DailyKeyText(const QDate&)
{
    return {};
}
QByteArray EncryptWithDailyKey(QByteArrayView)
{
    return {};
}
QByteArray EncryptLoginSecret(QByteArrayView)
{
    return {};
}
} // namespace cvl
