#pragma once

#include <QChar>
#include <QDate>
#include <QString>

namespace cvl::os {

// The process's regional settings, as the suite's date and number texts use them. They start from
// the user's locale and stay process-wide; the suite changes them at start (month-first dates).
// User-interface thread only.
class RegionalSettings
{
public:
    // Short date format in the suite's notation: d, dd, M/m, MM/mm, yy, yyyy; every "/" stands for
    // DateSeparator().
    static QString ShortDateFormat();
    static void SetShortDateFormat(const QString& format);

    static QChar DateSeparator();
    static void SetDateSeparator(QChar separator);

    static QChar DecimalSeparator();
    static void SetDecimalSeparator(QChar separator);

    // Back to the values of the user's locale.
    static void Reset();

    // The short date format as a Qt date format with the date separator in place.
    static QString QtShortDateFormat();

    // A date written with the short date format; an invalid date gives an empty text.
    static QString FormatShortDate(const QDate& date);
};

} // namespace cvl::os
