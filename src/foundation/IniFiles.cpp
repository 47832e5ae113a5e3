/*
 * Reads and writes a settings file through TIniDocument without caching anything: every read loads
 * and parses the whole file, and every edit is a TChange closure. Modify either runs that closure
 * at once through Apply (load, edit, save when changed) or, while a TIniFileBatch is open, queues
 * it in FPending. LoadDocument replays the queued changes over the loaded file, so reads inside a
 * batch see the pending writes. SaveDocument checks write permission on the file and its folder
 * before the atomic replace, and throws EIniFileException on any refusal. The typed reads and
 * writes all go through ReadString and WriteString.
 */
#include "foundation/IniFiles.h"

#include "foundation/IniDocument.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/RegionalSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <limits>

namespace cvl {

namespace {

// The profile functions read into a buffer of 2,048 characters with its terminating zero.
constexpr qsizetype kMaxValueLength = 2047;

// The default goes through the same steps as a stored value, less its trailing blanks.
QString PrepareDefault(QString def)
{
    // Only spaces are stripped from the end, not tabs or leading blanks; "abc  " becomes "abc",
    // while "  abc" stays as it is.
    while (!def.isEmpty() && def.back() == QLatin1Char(' '))
        def.chop(1);
    return def;
}

bool HasAnyWriteBit(const QFileInfo& info)
{
    // True when any of the owner, group or other write bits is set, whoever the process runs as.
    return info.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther);
}

// A file or folder without any write permission is read-only for everyone, root included, as the
// read-only attribute is on Windows.
bool RefusesWrites(const QFileInfo& info)
{
    // isWritable reflects the process's own access; the bit test adds the rule that a mode with no
    // write bits refuses even a process that could write anyway.
    return !info.isWritable() || !HasAnyWriteBit(info);
}

[[noreturn]] void ThrowWriteError(const QString& fileName)
{
    throw EIniFileException(QStringLiteral("Unable to write to %1").arg(fileName));
}

} // namespace

TIniFile::TIniFile(const QString& fileName) : FFileName(fileName) {}

TIniFile::~TIniFile() = default;

// When the open fails, *Unreadable comes from exists(): a missing file gives false, a present but
// unopenable one gives true, and both give an empty document. Queued batch changes are replayed in
// order, so a read during a batch returns the pending values; their results are ignored here.
TIniDocument TIniFile::LoadDocument(bool* Unreadable) const
{
    QFile file(FFileName);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (!opened && Unreadable)
        *Unreadable = file.exists();
    TIniDocument document = TIniDocument::Parse(opened ? file.readAll() : QByteArray());
    for (const TChange& change : FPending)
        change(document);
    return document;
}

void TIniFile::SaveDocument(const TIniDocument& document)
{
    // Every check throws before anything is written: the target must not be a folder or read-only,
    // and its folder must exist and accept writes, since the replacement is created beside the
    // file.
    const auto fail = [this] { ThrowWriteError(FFileName); };
    const QFileInfo target(FFileName);
    if (target.exists() && (target.isDir() || RefusesWrites(target)))
        fail();
    const QFileInfo folder(target.absolutePath());
    if (!folder.isDir() || RefusesWrites(folder))
        fail();

    // Written beside the file and renamed over it, so the old file stays whole until the new one
    // is complete; the file keeps its mode, group and (where the process may) owner, so a file
    // shared by a group stays writable for every member.
    if (!os::ReplaceFileAtomically(FFileName, document.Serialize()).Ok)
        fail();
}

void TIniFile::Modify(const TChange& change)
{
    // Within a batch the change is only queued; no load or save happens until the outermost batch
    // commits.
    if (FBatchDepth > 0)
        FPending.push_back(change);
    else
        Apply({change});
}

void TIniFile::Apply(const std::vector<TChange>& changes)
{
    bool unreadable = false;
    TIniDocument document = LoadDocument(&unreadable);
    // A file that is there but cannot be read must not be replaced by one holding only the change.
    if (unreadable)
        ThrowWriteError(FFileName);
    bool changed = false;
    for (const TChange& change : changes)
        changed = change(document) || changed;
    // When no change reports a change, the file is left untouched.
    if (changed)
        SaveDocument(document);
}

QString TIniFile::ReadString(const QString& section, const QString& ident, const QString& def) const
{
    // The default is used only when the key is missing or its line has no "="; an existing empty
    // value wins over it. Both paths are unquoted and cut to 2,047 characters, so a default of
    // "\"x\"  " comes back as x.
    const std::optional<QString> value = LoadDocument().Value(section, ident);
    return TIniDocument::Unquote(value ? *value : PrepareDefault(def)).left(kMaxValueLength);
}

void TIniFile::WriteString(const QString& section, const QString& ident, const QString& value)
{
    // Captures by value because Modify may keep the closure in FPending after this call returns.
    Modify([=](TIniDocument& doc) { return doc.SetValue(section, ident, value); });
}

int TIniFile::StrToIntDef(const QString& text, int def)
{
    QStringView s(text);
    bool negative = false;
    // An optional sign comes first, then "$" or "0x" selects hexadecimal; "0x" alone has size 2,
    // so it stays decimal, fails on the "x" and gives def.
    if (!s.isEmpty() && (s.front() == QLatin1Char('-') || s.front() == QLatin1Char('+'))) {
        negative = s.front() == QLatin1Char('-');
        s = s.mid(1);
    }
    int base = 10;
    if (s.startsWith(QLatin1Char('$'))) {
        base = 16;
        s = s.mid(1);
    } else if (s.size() > 2 && s.startsWith(QLatin1Char('0')) &&
               (s[1] == QLatin1Char('x') || s[1] == QLatin1Char('X'))) {
        base = 16;
        s = s.mid(2);
    }
    if (s.isEmpty())
        return def;
    qint64 value = 0;
    for (const QChar c : s) {
        // Only ASCII digits count; any character at or above 128 is rejected, whatever digit value
        // it has.
        const int digit =
            c.unicode() < 128 ? QChar::fromLatin1(char(c.unicode())).digitValue() : -1;
        int d = digit;
        // digitValue gives no value for letters, so a-f and A-F are mapped here, in hexadecimal
        // only.
        if (base == 16 && d < 0) {
            const char16_t u = c.unicode();
            if (u >= 'a' && u <= 'f')
                d = u - 'a' + 10;
            else if (u >= 'A' && u <= 'F')
                d = u - 'A' + 10;
        }
        if (d < 0 || d >= base)
            return def;
        value = value * base + d;
        // Checking after each digit keeps value within 64 bits; anything above 0xFFFFFFFF gives
        // def in either base.
        if (value > 0xFFFFFFFFLL)
            return def;
    }
    if (base == 16) {
        // Hexadecimal covers the 32 bits, so $FFFFFFFF is -1.
        auto bits = static_cast<quint32>(value);
        if (negative)
            bits = 0u - bits;
        return static_cast<qint32>(bits);
    }
    if (negative)
        value = -value;
    // Decimal keeps the signed range: "2147483648" gives def, "-2147483648" gives INT_MIN.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return def;
    return static_cast<int>(value);
}

int TIniFile::ReadInteger(const QString& section, const QString& ident, int def) const
{
    // An empty default makes a missing key read as empty text, which StrToIntDef turns into def.
    return StrToIntDef(ReadString(section, ident, QString()), def);
}

void TIniFile::WriteInteger(const QString& section, const QString& ident, int value)
{
    WriteString(section, ident, QString::number(value));
}

bool TIniFile::ReadBool(const QString& section, const QString& ident, bool def) const
{
    // Any nonzero integer reads as true; text that is not an integer gives def.
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const QString& section, const QString& ident, bool value)
{
    WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}

double TIniFile::ReadFloat(const QString& section, const QString& ident, double def) const
{
    QString text = ReadString(section, ident, QString());
    if (text.isEmpty())
        return def;
    // The stored text uses the regional decimal separator, as WriteFloat writes it; turning that
    // back into '.' lets the C locale parse it whatever the user's locale is.
    text.replace(os::RegionalSettings::DecimalSeparator(), QLatin1Char('.'));
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    return ok ? value : def;
}

void TIniFile::WriteFloat(const QString& section, const QString& ident, double value)
{
    // Fifteen significant digits, so 0.1 is written as "0.1" rather than a longer binary
    // approximation.
    QString text = QString::number(value, 'g', 15);
    text.replace(QLatin1Char('.'), os::RegionalSettings::DecimalSeparator());
    WriteString(section, ident, text);
}

QDateTime TIniFile::ReadDateTime(const QString& section, const QString& ident,
                                 const QDateTime& def) const
{
    const QString text = ReadString(section, ident, QString());
    if (text.isEmpty())
        return def;
    // The date is the text up to the first space, in the regional short date format; the rest,
    // trimmed, is a time in H:mm:ss or H:mm, and a time that fits neither gives def rather than
    // the date alone.
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    const QDate date = QDate::fromString(text.left(space < 0 ? text.size() : space),
                                         os::RegionalSettings::QtShortDateFormat());
    if (!date.isValid())
        return def;
    QTime time(0, 0);
    if (space >= 0) {
        const QString timeText = text.mid(space + 1).trimmed();
        time = QTime::fromString(timeText, QStringLiteral("H:mm:ss"));
        if (!time.isValid())
            time = QTime::fromString(timeText, QStringLiteral("H:mm"));
        if (!time.isValid())
            return def;
    }
    return QDateTime(date, time);
}

void TIniFile::WriteDateTime(const QString& section, const QString& ident, const QDateTime& value)
{
    QString text = os::RegionalSettings::FormatShortDate(value.date());
    // Midnight is written as the date alone, which ReadDateTime reads back with the time 00:00.
    if (value.time() != QTime(0, 0))
        text += QLatin1Char(' ') + value.time().toString(QStringLiteral("HH:mm:ss"));
    WriteString(section, ident, text);
}

bool TIniFile::SectionExists(const QString& section) const
{
    // A section counts only when it holds a key, as the suite's INI class has it.
    return !ReadSection(section).isEmpty();
}

bool TIniFile::ValueExists(const QString& section, const QString& ident) const
{
    // The ident is trimmed because key names compare trimmed, and the match ignores case, as the
    // document's lookups do.
    return ReadSection(section).contains(ident.trimmed(), Qt::CaseInsensitive);
}

QStringList TIniFile::ReadSection(const QString& section) const
{
    return LoadDocument().Keys(section);
}

QStringList TIniFile::ReadSections() const
{
    return LoadDocument().Sections();
}

QStringList TIniFile::ReadSectionValues(const QString& section) const
{
    QStringList lines;
    const TIniDocument doc = LoadDocument();
    // A key whose line has no "=" is listed with an empty value.
    for (const QString& key : doc.Keys(section)) {
        const std::optional<QString> value = doc.Value(section, key);
        lines.append(key + QLatin1Char('=') +
                     TIniDocument::Unquote(value.value_or(QString())).left(kMaxValueLength));
    }
    return lines;
}

void TIniFile::EraseSection(const QString& section)
{
    Modify([=](TIniDocument& doc) { return doc.RemoveSection(section); });
}

void TIniFile::DeleteKey(const QString& section, const QString& ident)
{
    Modify([=](TIniDocument& doc) { return doc.RemoveKey(section, ident); });
}

TIniFileBatch::TIniFileBatch(TIniFile& file) : FFile(file)
{
    // The depth lives on the file object, so nested batches share one FPending.
    ++FFile.FBatchDepth;
}

TIniFileBatch::~TIniFileBatch()
{
    // Commit already ran, so its write or its exception has already happened.
    if (FEnded)
        return;
    // A destructor must not throw; a failed write here is dropped.
    try {
        Commit();
    } catch (...) {
    }
}

void TIniFileBatch::Commit()
{
    if (FEnded)
        return;
    // Set before the decrement, so a second Commit or the destructor never lowers FBatchDepth
    // twice; an inner batch only closes its own level and leaves its changes queued for the
    // outermost.
    FEnded = true;
    if (--FFile.FBatchDepth > 0)
        return;
    // Out of the batch before the write, so the load underneath sees the file alone.
    const std::vector<TIniFile::TChange> changes = std::move(FFile.FPending);
    // A moved-from vector is only valid but unspecified, so it is cleared to be sure it is empty.
    FFile.FPending.clear();
    // If Apply throws, FPending is already empty and the depth is zero, so the file object can
    // still be used.
    FFile.Apply(changes);
}

} // namespace cvl
