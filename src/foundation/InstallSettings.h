#pragma once

#include <QByteArray>
#include <QString>

namespace cvl {

// "install.ini" in the program folder: what the installation decides (keys, secrets, host
// names). The launcher only reads it.
QString InstallSettingsFile();

// The value, trimmed; a missing file, key or empty value throws cvl::Exception naming the setting.
QString InstallSetting(const QString& section, const QString& key);

// The value, trimmed, or def when the file or key is missing or empty (non-secret overrides).
QString InstallSettingOr(const QString& section, const QString& key, const QString& def);

// A key given as 2 * bytes hexadecimal digits, decoded pair by pair; throws when missing or not
// of that form.
QByteArray InstallHexKey(const QString& section, const QString& key, int bytes);

// A text of exactly `length` printable ASCII characters other than the blank (letters, digits,
// punctuation); throws when missing or not of that form.
QString InstallPrintableText(const QString& section, const QString& key, int length);

} // namespace cvl
