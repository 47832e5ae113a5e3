#pragma once

#include "platform/rpc/Value.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

// The eight parameters of a sign-in as the launcher sends them, with a fixed machine identity and
// local time, for tests and benchmarks that call the director test server.
inline void FillLoginParams(cvl::rpc::Record& p, const QString& company, const QString& user,
                            const QString& password)
{
    p.SetString(QStringLiteral("username"), user);
    p.SetString(QStringLiteral("password"), password);
    p.SetString(QStringLiteral("company"), company);
    p.SetDateTime(QStringLiteral("LocalTime"), QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)));
    p.SetString(QStringLiteral("IP"), QStringLiteral("192.168.1.20"));
    p.SetString(QStringLiteral("MacAddress"), QStringLiteral("AA-BB-CC-DD-EE-FF"));
    p.SetString(QStringLiteral("ComputerName"), QStringLiteral("FRONTDESK\\jane"));
    p.SetString(QStringLiteral("Version"), QStringLiteral("10.0.5.1"));
}
