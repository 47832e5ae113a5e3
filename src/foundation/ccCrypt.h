#pragma once

#include "foundation/IniFiles.h"

#include <QByteArray>
#include <QDate>
#include <QString>

namespace cvl {

// INI file whose format version ("CryptINI"/"Version") is brought up to the current plain
// format "2" when it is opened; can also keep single entries with enciphered name and value.
class TCryptIniFile : public TIniFile
{
public:
    // Migrates the file; throws EIniFileException when a migration step cannot write it.
    explicit TCryptIniFile(const QString& fileName);

    QString ReadStringSecure(const QString& section, const QString& name, const QString& def) const;
    void WriteStringSecure(const QString& section, const QString& name, const QString& value);

private:
    void UpgradeCryptIniToV1();
    void UpgradeCryptIniToV2();
};

// The suite's text cipher: AES-128 keyed with the MD5 of the key text, CBC over whole blocks from
// a chaining value of AES(zero block), a short tail masked with AES(last chaining value). The
// cipher text is as long as the plain text. Byte strings are Windows-1252.
QByteArray EncipherBytes(QByteArrayView data, QByteArrayView keyText);
QByteArray DecipherBytes(QByteArrayView data, QByteArrayView keyText);

// Upper-case hexadecimal cipher text; empty for data that is empty or only blanks and controls.
QByteArray EncryptToHex(QByteArrayView data, QByteArrayView keyText);
QByteArray DecryptFromHex(QByteArrayView hex, QByteArrayView keyText);

// The same under key A, as the settings files use it.
QString EncryptIniText(QByteArrayView text);
QString DecryptIniText(QByteArrayView hex);

// The sign-in token. The daily key is the local date as day, separator, year, separator, month
// with the regional date separator.
QByteArray DailyKeyText(const QDate& date);
QByteArray EncryptWithDailyKey(QByteArrayView data);
// Enciphers data under a fresh one-time key text and leaves that key, enciphered with the daily
// key, in Global's LastAccess (written at once; a failed write throws and returns nothing).
QByteArray EncryptLoginSecret(QByteArrayView data);

} // namespace cvl
