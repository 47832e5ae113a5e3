#include "foundation/SmartStrToDate.h"

#include "foundation/Utilities.h"
#include "platform/os/RegionalSettings.h"

#include <QRegularExpression>

namespace cvl {

namespace {

enum class TDateOrder
{
    MDY,
    DMY,
    YMD,
};

// The order of day, month and year as the short date format writes them.
TDateOrder DateOrder()
{
    const QString format = os::RegionalSettings::ShortDateFormat().toUpper();
    const qsizetype d = format.indexOf(QLatin1Char('D'));
    const qsizetype m = format.indexOf(QLatin1Char('M'));
    const qsizetype y = format.indexOf(QLatin1Char('Y'));
    if (y >= 0 && (d < 0 || y < d) && (m < 0 || y < m))
        return TDateOrder::YMD;
    if (d >= 0 && m >= 0 && d < m)
        return TDateOrder::DMY;
    return TDateOrder::MDY;
}

[[noreturn]] void RaiseConvertError(const QString& text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
}

// Month, day, optional year and optional time under the regional settings; a year of one or two
// digits goes into the hundred years that begin 50 years before the current one. `dateEnd` gets
// the position where the date ends (and a time may begin).
QDateTime ReadDateTime(const QString& text, const QDate& today, qsizetype& dateEnd)
{
    const QString sep = QStringLiteral("[%1]").arg(QRegularExpression::escape(
        QString(os::RegionalSettings::DateSeparator()) + QLatin1Char('/')));
    static const QString timePart = QStringLiteral(
        R"((?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.(\d{1,3}))?)?\s*(AM|PM|A|P)?)?)");
    const QRegularExpression re(
        QStringLiteral(R"(^\s*(\d{1,4})\s*%1\s*(\d{1,4})(?:\s*%1\s*(\d{1,4}))?)").arg(sep) +
            timePart + QStringLiteral(R"(\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        RaiseConvertError(text);

    dateEnd = m.capturedEnd(m.hasCaptured(3) ? 3 : 2);
    const QString a = m.captured(1);
    const QString b = m.captured(2);
    const QString c = m.captured(3);
    int year = today.year();
    int month = 0;
    int day = 0;
    QString yearText;
    switch (DateOrder()) {
    case TDateOrder::MDY:
        month = a.toInt();
        day = b.toInt();
        yearText = c;
        break;
    case TDateOrder::DMY:
        day = a.toInt();
        month = b.toInt();
        yearText = c;
        break;
    case TDateOrder::YMD:
        if (c.isEmpty()) {
            month = a.toInt();
            day = b.toInt();
        } else {
            yearText = a;
            month = b.toInt();
            day = c.toInt();
        }
        break;
    }
    if (!yearText.isEmpty()) {
        year = yearText.toInt();
        if (yearText.size() <= 2) {
            const int centuryBase = today.year() - 50;
            year += centuryBase / 100 * 100;
            if (year < centuryBase)
                year += 100;
        }
    }
    const QDate date(year, month, day);
    if (!date.isValid() || year < 1)
        RaiseConvertError(text);

    QTime time(0, 0);
    if (!m.captured(4).isEmpty()) {
        int hour = m.captured(4).toInt();
        const int minute = m.captured(5).toInt();
        const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
        const int msec = m.captured(7).isEmpty() ? 0 : m.captured(7).leftJustified(3, u'0').toInt();
        const QString half = m.captured(8).toUpper();
        if (!half.isEmpty()) {
            if (hour < 1 || hour > 12)
                RaiseConvertError(text);
            hour %= 12;
            if (half.startsWith(QLatin1Char('P')))
                hour += 12;
        }
        time = QTime(hour, minute, second, msec);
        if (!time.isValid())
            RaiseConvertError(text);
    }
    return QDateTime(date, time);
}

} // namespace

bool SmartStrToDate(const QString& Text, QDateTime& Date)
{
    return SmartStrToDate(Text, Date, QDate::currentDate());
}

bool SmartStrToDate(const QString& Text, QDateTime& Date, const QDate& Today)
{
    // '/' always separates the parts; so does the regional date separator where it differs.
    const QChar regional = os::RegionalSettings::DateSeparator();
    const auto isSeparator = [regional](QChar c) { return c == QLatin1Char('/') || c == regional; };

    QString text = Text;
    if (!SuiteTrim(text).isEmpty() && isSeparator(text.back()))
        text.chop(1);

    qsizetype dateEnd = 0;
    QDateTime result = ReadDateTime(text, Today, dateEnd);

    // A regional separator that is also the time's decimal point counts only within the date.
    qsizetype separators = 0;
    qsizetype lastSeparator = -1;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i) == QLatin1Char('/') || (i < dateEnd && isSeparator(text.at(i)))) {
            ++separators;
            lastSeparator = i;
        }
    if (separators <= 1) {
        // A date without a year is meant to be a past one.
        if (result.date() > Today)
            result = QDateTime(result.date().addMonths(-12), result.time());
    } else {
        const QString yearPart = text.mid(lastSeparator + 1).left(4);
        bool ok = false;
        int yearNumber = yearPart.toInt(&ok);
        if (!ok)
            yearNumber = 0;
        if (yearNumber < 100 && yearNumber > Today.year() - 2000 && result.date().year() >= 2000)
            result = QDateTime(result.date().addYears(-100), result.time());
    }
    Date = result;
    return true;
}

} // namespace cvl
