/*
 * Reads and edits INI text as a list of sections, each holding its raw lines, so that writing it
 * back keeps the comments, spacing, order and byte-order mark. Parse picks the encoding from the
 * byte-order mark (ANSI code page without one), starts a section at each bracketed header, and
 * keeps the lines before the first header in a leading section without a header. Lookups ignore
 * case and surrounding white space, and the first section or key of a name wins. SetValue and
 * RemoveKey change single lines, and Serialize joins every line with CR LF in the encoding that
 * was read.
 */
#include "foundation/IniDocument.h"

#include "platform/os/AnsiCodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>

namespace cvl {

namespace {

// The profile functions' notion of white space (0x1A is the old end-of-file mark).
bool IsSpace(QChar c)
{
    return c.isSpace() || c.unicode() == 0x1A;
}

QString TrimSpace(QStringView text)
{
    // Trims both ends by IsSpace, so " Port \x1A" gives "Port".
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin).toString();
}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A line break inside a name or value would split it and start a line of its own.
QString OneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

// Strips one pair of matching quotes only: "'abc'" gives abc, while "\"abc'" and a lone quote stay
// as they are.
QString TIniDocument::Unquote(const QString& value)
{
    if (value.size() >= 2 &&
        (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
        value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

TIniDocument TIniDocument::Parse(const QByteArray& bytes)
{
    TIniDocument doc;
    QString text;
    // The mark is cut from the text and kept in FEncoding, so that Serialize writes the same mark
    // again.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        doc.FEncoding = TEncoding::Utf8;
        text = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE")) {
        doc.FEncoding = TEncoding::Utf16LE;
        text = QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    } else if (bytes.startsWith("\xFE\xFF")) {
        doc.FEncoding = TEncoding::Utf16BE;
        text = QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    } else {
        text = os::FromAnsi(bytes);
    }

    // FSections is never empty from here on, so back() below always has a section to take each
    // line.
    doc.FSections.emplace_back();
    // Lines end with CR LF, LF or a lone CR.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    // The last line break leaves an empty piece; without dropping it, each parse and write would
    // add one blank line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines) {
        const QString trimmed = TrimSpace(line);
        if (trimmed.startsWith(QLatin1Char('['))) {
            // The last ']' closes the name, so "[a]b]" names "a]b". A '[' line with no ']' falls
            // through and is parsed as an ordinary line.
            const qsizetype close = trimmed.lastIndexOf(QLatin1Char(']'));
            if (close > 0) {
                TSection section;
                section.hasHeader = true;
                section.header = line;
                section.name = TrimSpace(QStringView(trimmed).mid(1, close - 1));
                doc.FSections.push_back(std::move(section));
                continue;
            }
        }
        doc.FSections.back().lines.push_back(ParseLine(line));
    }
    return doc;
}

TIniDocument::TLine TIniDocument::ParseLine(const QString& text)
{
    TLine line;
    line.text = text;
    const QString trimmed = TrimSpace(text);
    // Blank lines and ';' comments keep an empty name and value; only their text is written back.
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')))
        return line;
    // Only the first '=' splits, so "a=b=c" gives name "a" and value "b=c".
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    if (eq < 0) {
        line.name = trimmed;
        return line;
    }
    line.name = TrimSpace(QStringView(trimmed).left(eq));
    line.value = TrimSpace(QStringView(trimmed).mid(eq + 1));
    return line;
}

QByteArray TIniDocument::Serialize() const
{
    QString text;
    for (const TSection& section : FSections) {
        if (section.hasHeader)
            text += section.header + QLatin1String("\r\n");
        for (const TLine& line : section.lines)
            text += line.text + QLatin1String("\r\n");
    }
    switch (FEncoding) {
    case TEncoding::Utf8:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TEncoding::Utf16LE:
        return QByteArray("\xFF\xFE") +
               QByteArray(QStringEncoder(QStringEncoder::Utf16LE).encode(text));
    case TEncoding::Utf16BE:
        return QByteArray("\xFE\xFF") +
               QByteArray(QStringEncoder(QStringEncoder::Utf16BE).encode(text));
    case TEncoding::Ansi:
        break;
    }
    return os::ToAnsi(text);
}

const TIniDocument::TSection* TIniDocument::FindSection(const QString& section) const
{
    const QString name = TrimSpace(section);
    for (const TSection& s : FSections) {
        if (s.hasHeader && SameName(s.name, name))
            return &s;
    }
    return nullptr;
}

TIniDocument::TSection* TIniDocument::FindSection(const QString& section)
{
    // The const lookup returns a section of this object, which is not const here, so the cast only
    // restores the access the caller already has.
    return const_cast<TSection*>(std::as_const(*this).FindSection(section));
}

QStringList TIniDocument::Sections() const
{
    QStringList names;
    for (const TSection& s : FSections) {
        if (s.hasHeader)
            names.append(s.name);
    }
    return names;
}

bool TIniDocument::HasSection(const QString& section) const
{
    return FindSection(section) != nullptr;
}

QStringList TIniDocument::Keys(const QString& section) const
{
    QStringList names;
    if (const TSection* s = FindSection(section)) {
        for (const TLine& line : s->lines) {
            if (line.IsKey())
                names.append(line.name);
        }
    }
    return names;
}

std::optional<QString> TIniDocument::Value(const QString& section, const QString& key) const
{
    const TSection* s = FindSection(section);
    if (!s)
        return std::nullopt;
    const QString name = TrimSpace(key);
    for (const TLine& line : s->lines) {
        if (line.IsKey() && SameName(line.name, name))
            return line.value;
    }
    return std::nullopt;
}

bool TIniDocument::SetValue(const QString& section, const QString& key, const QString& value)
{
    // Line breaks are turned into spaces, so the name and value stay on one line and cannot add
    // keys or headers.
    const QString keyName = OneLine(TrimSpace(key));
    const QString newValue = OneLine(value);
    TSection* s = FindSection(section);
    if (!s) {
        // A missing section is added at the end of the document, with the header "[name]".
        TSection added;
        added.hasHeader = true;
        added.name = OneLine(TrimSpace(section));
        added.header = QLatin1Char('[') + added.name + QLatin1Char(']');
        FSections.push_back(std::move(added));
        s = &FSections.back();
    }
    for (TLine& line : s->lines) {
        if (line.IsKey() && SameName(line.name, keyName)) {
            // The line keeps the spelling of its name.
            const QString text = line.name + QLatin1Char('=') + newValue;
            if (text == line.text)
                return false;
            line = ParseLine(text);
            return true;
        }
    }
    // After the last line with content, so blank lines keep separating the sections.
    auto insertAt = s->lines.end();
    // With lines "a=1", "", "", the search stops at index 1, so the new key goes right after
    // "a=1".
    while (insertAt != s->lines.begin() && TrimSpace(std::prev(insertAt)->text).isEmpty())
        --insertAt;
    s->lines.insert(insertAt, ParseLine(keyName + QLatin1Char('=') + newValue));
    return true;
}

bool TIniDocument::RemoveKey(const QString& section, const QString& key)
{
    TSection* s = FindSection(section);
    if (!s)
        return false;
    const QString name = TrimSpace(key);
    // Only the first line of the name goes; a later duplicate of that name then becomes the one
    // Value returns.
    const auto it = std::find_if(s->lines.begin(), s->lines.end(), [&](const TLine& line) {
        return line.IsKey() && SameName(line.name, name);
    });
    if (it == s->lines.end())
        return false;
    s->lines.erase(it);
    return true;
}

bool TIniDocument::RemoveSection(const QString& section)
{
    // Every section of the name goes, so no older copy comes to light afterwards.
    const QString name = TrimSpace(section);
    const auto before = FSections.size();
    // The leading section without a header is never removed, because only sections with a header
    // can match.
    std::erase_if(FSections,
                  [&](const TSection& s) { return s.hasHeader && SameName(s.name, name); });
    return FSections.size() != before;
}

} // namespace cvl
