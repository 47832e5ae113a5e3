/*
 * Keeps one process-wide set of date and decimal settings, built from the system locale on first
 * use and changed afterwards only by the setters or Reset. FromLocale turns Qt's short date
 * pattern into the suite's notation, keeping only day, month and year letters and marking each gap
 * between them with "/". QtShortDateFormat turns that notation back into a Qt pattern with the
 * current separator, and FormatShortDate writes dates with it.
 */
#include "platform/os/RegionalSettings.h"

#include <QLocale>

namespace cvl::os {

namespace {

struct Values
{
    QString shortDateFormat;
    QChar dateSeparator;
    QChar decimalSeparator;
};

bool IsDateLetter(QChar c)
{
    const char16_t u = c.toLower().unicode();
    return u == u'd' || u == u'm' || u == u'y';
}

Values FromLocale()
{
    const QLocale locale = QLocale::system();
    Values v;
    v.decimalSeparator = locale.decimalPoint().isEmpty() ? QChar(u'.') : locale.decimalPoint()[0];
    // Qt's short format, reduced to the day/month/year letters with "/" for the separator, as the
    // suite's notation keeps them.
    const QString qt = locale.dateFormat(QLocale::ShortFormat);
    // Example: "dd.MM.yy" gives "dd/MM/yy" with separator ".". Text before the first letter is
    // dropped, a run of non-letters becomes one "/", and a gap made only of spaces adds a "/" but
    // leaves the separator at "/".
    v.dateSeparator = QChar(u'/');
    bool separatorSeen = false;
    QString format;
    for (const QChar c : qt) {
        if (IsDateLetter(c)) {
            format += c;
        } else if (!format.isEmpty() && !format.endsWith(u'/')) {
            if (!separatorSeen && !c.isSpace()) {
                v.dateSeparator = c;
                separatorSeen = true;
            }
            format += u'/';
        }
    }
    // Text after the last letter leaves a trailing "/", which is removed here; a pattern with no
    // letters at all falls back to "M/d/yyyy".
    while (format.endsWith(u'/'))
        format.chop(1);
    v.shortDateFormat = format.isEmpty() ? QStringLiteral("M/d/yyyy") : format;
    return v;
}

Values& Current()
{
    // Built on the first call; Reset replaces the whole set at once.
    static Values values = FromLocale();
    return values;
}

} // namespace

QString RegionalSettings::ShortDateFormat()
{
    return Current().shortDateFormat;
}

void RegionalSettings::SetShortDateFormat(const QString& format)
{
    Current().shortDateFormat = format;
}

QChar RegionalSettings::DateSeparator()
{
    return Current().dateSeparator;
}

void RegionalSettings::SetDateSeparator(QChar separator)
{
    Current().dateSeparator = separator;
}

QChar RegionalSettings::DecimalSeparator()
{
    return Current().decimalSeparator;
}

void RegionalSettings::SetDecimalSeparator(QChar separator)
{
    Current().decimalSeparator = separator;
}

void RegionalSettings::Reset()
{
    Current() = FromLocale();
}

// Example: "dd/MM/yyyy" with separator "." becomes "dd'.'MM'.'yyyy". A quote inside literal text
// is doubled, as Qt reads it.
QString RegionalSettings::QtShortDateFormat()
{
    // The suite's letters are case-blind ("mm" is the month in a date format); Qt wants "M" for the
    // month and quotes around literal text.
    QString out;
    QString literal;
    const auto flushLiteral = [&] {
        if (literal.isEmpty())
            return;
        out += u'\'' + QString(literal).replace(u'\'', QStringLiteral("''")) + u'\'';
        literal.clear();
    };
    for (const QChar c : Current().shortDateFormat) {
        const char16_t u = c.toLower().unicode();
        if (u == u'd' || u == u'y') {
            flushLiteral();
            out += QChar(u);
        } else if (u == u'm') {
            flushLiteral();
            out += u'M';
        } else if (c == u'/') {
            literal += Current().dateSeparator;
        } else {
            literal += c;
        }
    }
    flushLiteral();
    return out;
}

QString RegionalSettings::FormatShortDate(const QDate& date)
{
    if (!date.isValid())
        return {};
    // The C locale keeps the result independent of the system locale's own conventions.
    return QLocale::c().toString(date, QtShortDateFormat());
}

} // namespace cvl::os
