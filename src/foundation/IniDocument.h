#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace cvl {

// The lines of one INI file, parsed the way the Windows profile functions do, with lookups and
// edits that keep every other line as it was. Section and key names compare trimmed and without
// regard to case; the first section of a name is the one that counts.
class TIniDocument
{
public:
    static TIniDocument Parse(const QByteArray& bytes);
    // A value as the profile functions hand it out: one pair of matching outer quotes dropped.
    static QString Unquote(const QString& value);
    // CRLF lines in the encoding the file had (Windows-1252 unless it began with a Unicode mark).
    QByteArray Serialize() const;

    QStringList Sections() const;
    bool HasSection(const QString& section) const;
    QStringList Keys(const QString& section) const;
    // The text after "=", without the blanks around it; nullopt when the key is missing or its
    // line has no "=".
    std::optional<QString> Value(const QString& section, const QString& key) const;

    // Each returns whether the document changed.
    bool SetValue(const QString& section, const QString& key, const QString& value);
    bool RemoveKey(const QString& section, const QString& key);
    bool RemoveSection(const QString& section);

private:
    enum class TEncoding
    {
        Ansi,
        Utf8,
        Utf16LE,
        Utf16BE
    };
    struct TLine
    {
        QString text;
        QString name;                 // empty for blank lines and comments
        std::optional<QString> value; // text after "=", trimmed
        bool IsKey() const { return !name.isEmpty(); }
    };
    struct TSection
    {
        bool hasHeader = false; // false for the lines before the first header
        QString header;
        QString name;
        std::vector<TLine> lines;
    };

    static TLine ParseLine(const QString& text);
    TSection* FindSection(const QString& section);
    const TSection* FindSection(const QString& section) const;

    TEncoding FEncoding = TEncoding::Ansi;
    std::vector<TSection> FSections;
};

} // namespace cvl
