#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

namespace cvl {

// Texts are UTF-16; byte strings (QByteArray) are in the ANSI code page, as the text cipher takes
// them. Trimming removes every character of code U+0020 or below from both ends; the case
// conversions and case-blind comparisons here touch only the ASCII letters (ReplaceAllText apart).

// Call counter of NewUniqueID: 1 after start, always within 0 to 16,777,000.
extern qint64 UniqueIdCounter;
// Drawn once at start: 6 upper-case hexadecimal digits of a number from 1 to 16,776,999.
extern QString UniqueIdRandomPart;

// A 29-character id: the server-adjusted local time "yyyymmddhhnnsszzz", the counter as 6 hex
// digits and the random part. User-interface thread only (the counter takes no lock).
QString NewUniqueID();

QString IncludeTrailingChar(const QString& Text, QChar Ch);
QString ExcludeTrailingChar(const QString& Text, QChar Ch);
QString StripControlChars(const QString& Text, bool SingleLine);
QString DigitsOnly(const QString& Text);
// Digits, '+', '-', the decimal separator of the regional settings, and an 'E'/'e' only where it
// can belong to an exponent (or at either end of the text).
QString NumericOnly(const QString& Text);
// Case-blind by the upper-case mapping of every character (not only ASCII), not by case folding;
// searched left to right without overlaps.
QString ReplaceAllText(const QString& Text, const QString& OldPattern, const QString& NewPattern);
// Appends the parts of trimmed Text to List (never cleared); false only for an empty Text.
bool SplitByChar(const QString& Text, QStringList& List, QChar Delimiter);
bool TextContains(const QString& SubText, const QString& Text, bool IgnoreCase);
bool SameTrimmedText(const QString& A, const QString& B);
bool DiffersTrimmedText(const QString& A, const QString& B);

// ASCII-only case changes and trimming, as the suite's conventions have them.
QString AsciiUpperCase(const QString& Text);
QString AsciiLowerCase(const QString& Text);
QString SuiteTrim(const QString& Text);

QByteArray StrToHex(const QByteArray& S);
qint32 HexToInt(const QByteArray& S);
QByteArray HexToStr(const QByteArray& S);

// The folders end with "/", so callers append file names directly.
QString GetAppFolder();
// The application-data folder + "Carevale/" (made when missing) when [Config] UseAppDir of
// usercfg.ini is a non-zero number, else the program folder. Reads the key at every call.
QString GetDataFolder();
// GetDataFolder() + "temp/", made when missing.
QString GetTempFolder();

// Capitalisation of typed names, addresses and titles, word by word; the result is as long as
// Text and differs from it only in the case of ASCII letters.
QString ProperCase(const QString& Text);
// FirstOnly: the whole text lowered and its first character raised; else ProperCase(Text).
QString NameCase(const QString& Text, bool FirstOnly);

} // namespace cvl
