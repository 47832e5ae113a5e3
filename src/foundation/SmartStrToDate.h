#pragma once

#include "foundation/Exception.h"

#include <QDate>
#include <QDateTime>
#include <QString>

namespace cvl {

// A text that does not read as a date and time.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// The suite's reading of a typed date: month, day and an optional year in the order of the
// regional short date format, separated by '/' or the regional date separator, optionally
// followed by a time. A date without a year that would
// lie in the future is taken from last year; a one- or two-digit year above the current one
// (as years go in this century) is read as last century. Raises EConvertError
// ("'<text>' is not a valid date and time") for text that is not a date; else returns true.
bool SmartStrToDate(const QString& Text, QDateTime& Date);

// The same, as if typed on `Today`.
bool SmartStrToDate(const QString& Text, QDateTime& Date, const QDate& Today);

} // namespace cvl
