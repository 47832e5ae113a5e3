/*
 * Provides the suite's text helpers: ASCII-only case changes, trimming of every code up to U+0020,
 * character filtering, case-blind replace and split, hex conversion of byte strings, folder lookup
 * and unique ids. NewUniqueID joins a time stamp to the file-level UniqueIdCounter and the random
 * part drawn once at start, so two calls in the same millisecond still get different ids.
 * ProperCase cuts the text into words at separator characters, each word keeping the separator
 * that ended it. It then passes every word with its position through CaseWord's ordered rules and
 * joins the results back with their separators.
 */
#include "foundation/Utilities.h"

#include "foundation/Globals.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/Folders.h"
#include "platform/os/RegionalSettings.h"

#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>
#include <array>
#include <cmath>
#include <string_view>

namespace cvl {

namespace {

// Past this value NewUniqueID restarts the counter at 0; every value up to it fits the six hex
// digits the id gives it, since 16^6 is 16,777,216.
constexpr qint64 kUniqueIdCounterMax = 16777000; // 0xFFFF28

QString DrawUniqueIdRandomPart()
{
    const quint32 value = QRandomGenerator::global()->bounded(1u, 16777000u);
    // Width 6, base 16 and '0' fill pad the number, so 255 becomes 0000FF after upper-casing.
    return QStringLiteral("%1").arg(value, 6, 16, QChar(u'0')).toUpper();
}

char16_t AsciiUpper(char16_t c)
{
    // Only a to z move, by the 32 code points between the ASCII cases; accented letters are left
    // as they are.
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}
char16_t AsciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}
bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

// Starts at 1 and is raised before use, so the first id of a run carries 000002.
qint64 UniqueIdCounter = 1;
// Drawn once, when this file's globals are initialised, and then shared by every id of the run.
QString UniqueIdRandomPart = DrawUniqueIdRandomPart();

QString AsciiUpperCase(const QString& Text)
{
    QString out = Text;
    for (QChar& c : out)
        c = QChar(AsciiUpper(c.unicode()));
    return out;
}

QString AsciiLowerCase(const QString& Text)
{
    QString out = Text;
    for (QChar& c : out)
        c = QChar(AsciiLower(c.unicode()));
    return out;
}

QString SuiteTrim(const QString& Text)
{
    qsizetype first = 0;
    qsizetype last = Text.size();
    // Both ends skip every code up to U+0020, control characters included, not only spaces; a text
    // of only such codes ends with first == last and gives an empty result.
    while (first < last && Text[first].unicode() <= 0x20)
        ++first;
    while (last > first && Text[last - 1].unicode() <= 0x20)
        --last;
    return Text.mid(first, last - first);
}

QString NewUniqueID()
{
    ++UniqueIdCounter;
    // The wrap sets 0, not 1, so after 16,777,000 calls the counter field reads 000000.
    if (UniqueIdCounter > kUniqueIdCounterMax)
        UniqueIdCounter = 0;

    // The offset is added to the wall-clock time as a day count, so it is done on a zone-free copy.
    const QDateTime local = QDateTime::currentDateTime();
    QDateTime wall(local.date(), local.time(), Qt::UTC);
    // The offset is a fraction of a day, so 0.5 becomes 43,200,000 ms, or twelve hours. Without
    // Global, or for a zero, NaN or infinite offset, the local time is used as it is.
    const double offset = Global != nullptr ? Global->ServerDateTimeOffset : 0.0;
    if (offset != 0.0 && std::isfinite(offset))
        wall = wall.addMSecs(std::llround(offset * 86400000.0));
    // 17 time characters, 6 counter digits and 6 random digits make the 29 characters.
    return wall.toString(QStringLiteral("yyyyMMddhhmmsszzz")) +
           QStringLiteral("%1").arg(UniqueIdCounter, 6, 16, QChar(u'0')).toUpper() +
           UniqueIdRandomPart;
}

QString IncludeTrailingChar(const QString& Text, QChar Ch)
{
    // A text of only blanks and controls gives an empty result, not Ch alone; otherwise the
    // untrimmed text is tested and kept, so "ab " gets its Ch after the space.
    if (SuiteTrim(Text).isEmpty())
        return {};
    return Text.endsWith(Ch) ? Text : Text + Ch;
}

QString ExcludeTrailingChar(const QString& Text, QChar Ch)
{
    if (SuiteTrim(Text).isEmpty())
        return {};
    // Only one trailing Ch is removed: "a//" gives "a/".
    return Text.endsWith(Ch) ? Text.left(Text.size() - 1) : Text;
}

QString StripControlChars(const QString& Text, bool SingleLine)
{
    QString out;
    out.reserve(Text.size());
    for (const QChar c : Text) {
        const char16_t u = c.unicode();
        // Keeps printable ASCII only: tabs and every character above U+007E, accented letters
        // included, are dropped, and CR and LF survive only when SingleLine is false.
        if ((u >= 0x20 && u <= 0x7E) || (!SingleLine && (u == 0x0D || u == 0x0A)))
            out += c;
    }
    return out;
}

QString DigitsOnly(const QString& Text)
{
    QString out;
    for (const QChar c : Text) {
        if (IsDigit(c.unicode()))
            out += c;
    }
    return out;
}

QString NumericOnly(const QString& Text)
{
    const QChar decimal = os::RegionalSettings::DecimalSeparator();
    const qsizetype n = Text.size();
    QString out;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = Text[i].unicode();
        if (c == u'E' || c == u'e') {
            // At either end an E is kept without looking at neighbours, which also keeps the reads
            // of i - 1 and i + 1 below in range.
            if (i == 0 || i == n - 1) {
                out += Text[i];
                continue;
            }
            const char16_t before = Text[i - 1].unicode();
            const char16_t after = Text[i + 1].unicode();
            // Kept only between a digit and a digit or sign: "1e5" and "2E-3" keep it, "1ex" and
            // "xe5" lose it. The neighbours are read from Text, not from the filtered output.
            if (IsDigit(before) && (IsDigit(after) || after == u'+' || after == u'-'))
                out += Text[i];
            continue;
        }
        // The decimal separator comes from the regional settings, so any other separator
        // character, '.' or ',', is dropped.
        if (IsDigit(c) || c == u'+' || c == u'-' || Text[i] == decimal)
            out += Text[i];
    }
    return out;
}

QString ReplaceAllText(const QString& Text, const QString& OldPattern, const QString& NewPattern)
{
    if (Text.isEmpty() || OldPattern.isEmpty())
        return Text;
    // Matched by the upper-case mapping, not by case folding (a dotless i matches I and i, a
    // Kelvin sign no k); one code unit for one, so positions in the copies are those of Text.
    const auto upper = [](const QString& s) {
        QString out = s;
        for (QChar& c : out)
            c = c.toUpper();
        return out;
    };
    const QString upperText = upper(Text);
    const QString upperOld = upper(OldPattern);
    QString out;
    qsizetype from = 0;
    for (qsizetype at = upperText.indexOf(upperOld); at >= 0;
         at = upperText.indexOf(upperOld, from)) {
        // Each match copies the untouched stretch of the original Text, so unmatched characters
        // keep their case. The search resumes after the match, so "aaa" with pattern "aa" is
        // replaced once.
        out += QStringView(Text).mid(from, at - from);
        out += NewPattern;
        // OldPattern.size() equals upperOld's size because the upper-case mapping here is one code
        // unit for one.
        from = at + OldPattern.size();
    }
    out += QStringView(Text).mid(from);
    return out;
}

bool SplitByChar(const QString& Text, QStringList& List, QChar Delimiter)
{
    // Only a truly empty Text returns false; a text of blanks trims to nothing, appends nothing
    // and still returns true.
    if (Text.isEmpty())
        return false;
    QString part;
    bool added = false;
    // Parts come from the trimmed text and are not trimmed themselves. Empty parts between
    // delimiters are kept, but a trailing delimiter adds none: "a,,b," appends "a", "" and "b".
    for (const QChar c : SuiteTrim(Text)) {
        if (c == Delimiter) {
            List.append(part);
            part.clear();
            added = false;
        } else {
            part += c;
            added = true;
        }
    }
    if (added)
        List.append(part);
    return true;
}

bool TextContains(const QString& SubText, const QString& Text, bool IgnoreCase)
{
    // An empty SubText is never found here, unlike QString::contains, which finds the empty string
    // in any text.
    if (SubText.isEmpty())
        return false;
    if (IgnoreCase)
        return AsciiUpperCase(Text).contains(AsciiUpperCase(SubText));
    return Text.contains(SubText);
}

bool SameTrimmedText(const QString& A, const QString& B)
{
    // Compared after trimming and ASCII upper-casing only: " Abc" equals "ABC ", but an accented
    // lower-case letter still differs from its capital.
    return AsciiUpperCase(SuiteTrim(A)) == AsciiUpperCase(SuiteTrim(B));
}

bool DiffersTrimmedText(const QString& A, const QString& B)
{
    return !SameTrimmedText(A, B);
}

QByteArray StrToHex(const QByteArray& S)
{
    return S.toHex().toUpper();
}

qint32 HexToInt(const QByteArray& S)
{
    // Unsigned arithmetic wraps the way the 32-bit original does; only the last 8 digits count.
    quint32 sum = 0;
    quint32 weight = 1;
    // Digits are read right to left, each weighted by the next power of 16. A character that is
    // not a hex digit counts as 0 but still takes its place, so "1G" gives 16 and "FF" gives 255.
    for (qsizetype i = S.size() - 1; i >= 0; --i) {
        const char c = S[i];
        quint32 digit = 0;
        if (c >= '0' && c <= '9')
            digit = quint32(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = quint32(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = quint32(c - 'a' + 10);
        sum += digit * weight;
        weight *= 16u;
    }
    return static_cast<qint32>(sum);
}

QByteArray HexToStr(const QByteArray& S)
{
    QByteArray out;
    out.reserve(S.size() / 2);
    // Two digits make one byte: "4142" gives the bytes 0x41 and 0x42. An odd last digit is
    // ignored.
    for (qsizetype i = 0; i + 1 < S.size(); i += 2)
        out.append(static_cast<char>(HexToInt(S.mid(i, 2)) & 0xFF));
    return out;
}

QString GetAppFolder()
{
    return os::ProgramFolder();
}

QString GetDataFolder()
{
    // Read straight from the file: TGlobal's constructor asks before Global exists.
    const bool useAppDir =
        UserCfgIni != nullptr &&
        UserCfgIni->ReadInteger(QStringLiteral("Config"), QStringLiteral("UseAppDir"), 0) != 0;
    // Unless the key is set, data lives in the program folder and nothing is created.
    if (!useAppDir)
        return GetAppFolder();
    const QString folder =
        IncludeTrailingChar(os::ApplicationDataFolder(), u'/') + QStringLiteral("Carevale/");
    QDir().mkpath(folder); // a failure shows later, when a file there cannot be written
    return folder;
}

QString GetTempFolder()
{
    const QString folder = GetDataFolder() + QStringLiteral("temp/");
    // Made at every call, after GetDataFolder has made its parent.
    QDir().mkpath(folder);
    return folder;
}

// ---------------------------------------------------------------------------------------------
// Proper case

namespace {

// A word ends at codes up to U+0020, at ASCII characters other than letters, digits, apostrophe
// and backtick, at the listed codes from U+007F to U+009B, and at U+00AB and U+00BB. Every other
// character, letters beyond ASCII included, belongs to the word, and keeping the apostrophe makes
// "o'neil" one word.
bool IsWordSeparator(char16_t c)
{
    if (c <= 0x20)
        return true;
    if (c < 0x7F) {
        const bool letterOrDigit =
            (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        return !letterOrDigit && c != u'\'' && c != u'`';
    }
    if (c == 0x7F || (c >= 0x80 && c <= 0x89) || c == 0x8B || (c >= 0x91 && c <= 0x99) || c == 0x9B)
        return true;
    return c == 0xAB || c == 0xBB;
}

// The tables are matched case-blind against the whole ANSI form of a word; an address word is then
// written exactly as its entry is spelled, "phd" becoming "PhD".
constexpr std::array<std::string_view, 2> kNamePrefixes = {"Mc", "Mac"};
constexpr std::array<std::string_view, 8> kAddressWords = {"Blvd", "Dr", "Ft", "Ln",
                                                           "PhD",  "Pl", "Rd", "St"};
constexpr std::array<std::string_view, 24> kSmallWords = {
    "a",    "am", "a.m.", "an", "as",  "and", "at", "by", "cm",   "for", "if",  "in",
    "into", "is", "it",   "mm", "mph", "on",  "of", "pm", "p.m.", "to",  "the", "with"};
constexpr std::array<std::string_view, 71> kUpperCaseWords = {
    "AARP", "ACCT", "ADJ", "A1A",  "AA",  "AE",  "AK",    "AL",  "AP",  "AR",  "AS",  "AZ",
    "CA",   "CO",   "CPA", "CRNA", "CLM", "DED", "DE",    "DOS", "EOB", "GA",  "GU",  "HI",
    "HMO",  "IA",   "ID",  "IL",   "IN",  "II",  "III",   "IPO", "IPA", "IV",  "IX",  "KY",
    "LA",   "MA",   "ME",  "MI",   "MCD", "MCR", "MCDMO", "MO",  "NE",  "NY",  "NIP", "NW",
    "OH",   "OK",   "OR",  "PA",   "PO",  "PPO", "REF",   "RI",  "SE",  "SW",  "US",  "USA",
    "UT",   "VI",   "VII", "VIII", "VA",  "WA",  "WI",    "WY",  "XI",  "XII", "XIII"};

char AsciiLowerByte(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

bool SameAsciiNoCase(const QByteArray& word, std::string_view entry)
{
    // Different lengths fail at once, so the entry "St" never matches "Street".
    if (word.size() != qsizetype(entry.size()))
        return false;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (AsciiLowerByte(word[qsizetype(i)]) != AsciiLowerByte(entry[i]))
            return false;
    }
    return true;
}

// The table entry equal to `word` without regard to ASCII case, or an empty view.
template <std::size_t N>
std::string_view FindEntry(const std::array<std::string_view, N>& table, const QByteArray& word)
{
    for (const std::string_view entry : table) {
        if (SameAsciiNoCase(word, entry))
            return entry;
    }
    return {};
}

bool StartsWithAsciiNoCase(const QString& word, std::string_view prefix)
{
    if (word.size() < qsizetype(prefix.size()))
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (AsciiLower(word[qsizetype(i)].unicode()) != char16_t(AsciiLowerByte(prefix[i])))
            return false;
    }
    return true;
}

bool HasAsciiLowerLetter(const QString& word)
{
    for (const QChar c : word) {
        if (c.unicode() >= u'a' && c.unicode() <= u'z')
            return true;
    }
    return false;
}

QString DefaultCase(const QString& word)
{
    QString out = AsciiLowerCase(word);
    if (!out.isEmpty())
        out[0] = QChar(AsciiUpper(out[0].unicode()));
    return out;
}

struct Word
{
    QString text;
    QString separator; // empty only for a last word that no separator ends
};

// Rules are tried in order and the first that applies decides. Position and wordCount count every
// entry of ProperCase's list, including the empty ones made by consecutive separators, so in "
// the" the word sits at position 1 and is lowered as a small word.
QString CaseWord(const QString& word, qsizetype position, qsizetype wordCount,
                 qsizetype trimmedTextLength)
{
    const qsizetype length = word.size();

    // 1. Name prefix.
    if (length >= 4) {
        for (const std::string_view prefix : kNamePrefixes) {
            if (!StartsWithAsciiNoCase(word, prefix))
                continue;
            // A prefixed word with no ASCII lower-case letter, such as "MCDONALD", is kept as
            // typed.
            if (!HasAsciiLowerLetter(word))
                return word;
            // Words of seven or more units raise the letter after the prefix and keep the rest as
            // typed, so "mcdonald" becomes "McDonald". Shorter ones such as "macy" fall through to
            // the later rules and end as "Macy".
            if (length >= 7) {
                const qsizetype p = qsizetype(prefix.size());
                return QString::fromLatin1(prefix.data(), p) +
                       QChar(AsciiUpper(word[p].unicode())) + word.mid(p + 1);
            }
            break;
        }
    }

    // The lookups and the vowel scan see the word in the ANSI code page, at most 255 characters.
    const QByteArray ansi = os::ToAnsi(word).left(255);

    // The table lookups run only for words shorter than five UTF-16 units: "st" gives "St", "and"
    // after the first position stays "and", and "ny" gives "NY".
    if (length < 5) {
        // 2. Address word.
        if (const std::string_view entry = FindEntry(kAddressWords, ansi); !entry.empty())
            return QString::fromLatin1(entry.data(), qsizetype(entry.size()));
        // 3. Small word, except at the start.
        if (position != 0 && !FindEntry(kSmallWords, ansi).empty())
            return AsciiLowerCase(word);
        // 4. Upper-case word.
        if (!FindEntry(kUpperCaseWords, ansi).empty())
            return AsciiUpperCase(word);
    }

    // 5. Two-letter title ending in r.
    if (length == 2 && ansi.size() >= 2 && (ansi[1] == 'r' || ansi[1] == 'R'))
        return DefaultCase(word);

    // 6. Single character.
    if (length == 1)
        return AsciiUpperCase(word);

    // 7. No vowel before the first digit.
    bool vowel = false;
    // The scan stops at the first digit, so "1st" and "4wd" count as having no vowel; y counts as
    // a vowel.
    for (const char c : ansi) {
        if (c >= '0' && c <= '9')
            break;
        const char l = AsciiLowerByte(c);
        if (l == 'a' || l == 'e' || l == 'i' || l == 'o' || l == 'u' || l == 'y') {
            vowel = true;
            break;
        }
    }
    if (!vowel) {
        // A whole text under three characters is upper-cased, so "tv" alone gives "TV". "CT" at
        // position 2 or later of a list with more than two entries becomes "Ct". Any other
        // vowel-less word, such as "bldg" or "1st", is kept as typed.
        if (trimmedTextLength < 3)
            return AsciiUpperCase(word);
        if (SameAsciiNoCase(ansi, "CT") && wordCount > 2 && position >= 2)
            return QStringLiteral("Ct");
        return word;
    }

    // 8. Default.
    return DefaultCase(word);
}

} // namespace

QString ProperCase(const QString& Text)
{
    QList<Word> words;
    Word current;
    bool added = false;
    for (const QChar c : Text) {
        if (IsWordSeparator(c.unicode())) {
            // A separator ends the current word and is stored with it, so two separators in a row
            // make an entry with empty text that still takes a position.
            current.separator = c;
            words.append(current);
            current = Word();
            added = false;
        } else {
            current.text += c;
            added = true;
        }
    }
    // Only text that ends outside a separator gives a last word with no separator.
    if (added)
        words.append(current);

    // Measured on the trimmed text, so surrounding blanks do not lift a two-letter text past
    // CaseWord's upper-casing of short texts.
    const qsizetype trimmedLength = SuiteTrim(Text).size();
    QString out;
    out.reserve(Text.size());
    for (qsizetype i = 0; i < words.size(); ++i) {
        const Word& w = words[i];
        if (!w.text.isEmpty())
            out += CaseWord(w.text, i, words.size(), trimmedLength);
        out += w.separator;
    }
    return out;
}

QString NameCase(const QString& Text, bool FirstOnly)
{
    if (!FirstOnly)
        return ProperCase(Text);
    // No word rules apply here: "mcdonald ST" gives "Mcdonald st".
    QString out = AsciiLowerCase(Text);
    if (!out.isEmpty())
        out[0] = QChar(AsciiUpper(out[0].unicode()));
    return out;
}

} // namespace cvl
