#pragma once

#include <QByteArray>
#include <QString>

namespace cvl::os {

// The system ANSI code page of the suite is Windows-1252. Characters it lacks become "?".
QByteArray ToAnsi(QStringView text);
QString FromAnsi(QByteArrayView bytes);

} // namespace cvl::os
