// The suite's reading of typed dates, on fixed days so the year rules can be checked.
#include "foundation/SmartStrToDate.h"
#include "platform/os/RegionalSettings.h"

#include <QtTest>

using cvl::SmartStrToDate;
using cvl::os::RegionalSettings;

class TestSmartStrToDate : public QObject
{
    Q_OBJECT

private slots:
    // init runs before every test, so the format and separator changes made by dayFirstSettings
    // and regionalSeparatorAsWell never reach the tests that follow.
    void init()
    {
        // As the settings object leaves them at start.
        RegionalSettings::SetShortDateFormat("MM/dd/yyyy");
        RegionalSettings::SetDateSeparator(u'/');
    }
    void cleanupTestCase() { RegionalSettings::Reset(); }

    void converts_data()
    {
        QTest::addColumn<QString>("text");
        // Today is passed in, so the year rules give the same result on any run. A date without a
        // year takes this year unless it is after today, in which case it takes last year. A
        // two-digit year above today's two digits falls in the 1900s, and one at or below them
        // falls in the 2000s.
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QDateTime>("expected");
        const QDate june1(2025, 6, 1);
        // Builds a midnight timestamp unless an hour and a minute are given.
        const auto at = [](int y, int m, int d, int h = 0, int n = 0) {
            return QDateTime(QDate(y, m, d), QTime(h, n));
        };
        QTest::newRow("future day without year is last year")
            << "12/25" << june1 << at(2024, 12, 25);
        QTest::newRow("trailing slash dropped") << "12/25/" << june1 << at(2024, 12, 25);
        QTest::newRow("past day this year") << "5/1" << june1 << at(2025, 5, 1);
        QTest::newRow("today stays") << "6/1" << june1 << at(2025, 6, 1);
        QTest::newRow("two-digit year of now") << "1/2/25" << june1 << at(2025, 1, 2);
        // On 2025-06-01, 30 and 74 are above 25 and give 1930 and 1974, while 05, and 5 with one
        // digit, give 2005.
        QTest::newRow("two-digit year above now is last century")
            << "1/2/30" << june1 << at(1930, 1, 2);
        QTest::newRow("window's upper end is last century too")
            << "1/2/74" << june1 << at(1974, 1, 2);
        QTest::newRow("two-digit year in the window's past half")
            << "1/2/80" << june1 << at(1980, 1, 2);
        QTest::newRow("year below now stays") << "1/2/05" << june1 << at(2005, 1, 2);
        QTest::newRow("one-digit year") << "1/2/5" << june1 << at(2005, 1, 2);
        QTest::newRow("four-digit year as written") << "1/2/1880" << june1 << at(1880, 1, 2);
        QTest::newRow("four-digit future year as written") << "1/2/2030" << june1 << at(2030, 1, 2);
        // When a time follows, the expected year is 2030, so the two-digit rule is not applied
        // here.
        QTest::newRow("time after the year hides it")
            << "1/2/30 10:00" << june1 << at(2030, 1, 2, 10, 0);
        QTest::newRow("time with seconds and pm")
            << "5/1/2025 3:30:00 PM" << june1 << at(2025, 5, 1, 15, 30);
        // From 2024-01-01, 2/29 is after today and so falls in 2023, which has no 29 February; the
        // expected date is 28 February 2023.
        QTest::newRow("leap day of a past leap year")
            << "2/29" << QDate(2024, 1, 1) << at(2023, 2, 28);
        QTest::newRow("new year's eve from new year's day")
            << "12/31" << QDate(2025, 1, 1) << at(2024, 12, 31);
        QTest::newRow("blanks around") << "  3/4  " << june1 << at(2025, 3, 4);
    }
    void converts()
    {
        QFETCH(QString, text);
        QFETCH(QDate, today);
        QFETCH(QDateTime, expected);
        QDateTime result;
        QVERIFY(SmartStrToDate(text, result, today));
        QCOMPARE(result, expected);
    }

    void refuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("today");
        QTest::newRow("no leap day this year") << "2/29" << QDate(2025, 6, 1);
        QTest::newRow("letters") << "tomorrow" << QDate(2025, 6, 1);
        QTest::newRow("month 13") << "13/1/2025" << QDate(2025, 6, 1);
        QTest::newRow("day 32") << "1/32" << QDate(2025, 6, 1);
        QTest::newRow("hour 25") << "1/2/2025 25:00" << QDate(2025, 6, 1);
        QTest::newRow("single number") << "12" << QDate(2025, 6, 1);
        QTest::newRow("dashes") << "1-2-2025" << QDate(2025, 6, 1);
    }
    void refuses()
    {
        QFETCH(QString, text);
        QFETCH(QDate, today);
        // result is preset, so after the exception the test can check that a refused text leaves
        // it untouched.
        QDateTime result(QDate(2000, 1, 1), QTime(0, 0));
        try {
            SmartStrToDate(text, result, today);
            QFAIL("converted");
        } catch (const cvl::EConvertError& e) {
            // The message quotes the input exactly as given.
            QCOMPARE(e.Message(), QString("'%1' is not a valid date and time").arg(text));
        }
        QCOMPARE(result, QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    }

    void dayFirstSettings()
    {
        // With a day-first format, "25/12" is read as day 25 of month 12, and "2/1/30" as 2
        // January 1930.
        RegionalSettings::SetShortDateFormat("dd/MM/yyyy");
        QDateTime result;
        QVERIFY(SmartStrToDate("25/12", result, QDate(2025, 6, 1)));
        QCOMPARE(result.date(), QDate(2024, 12, 25));
        QVERIFY(SmartStrToDate("2/1/30", result, QDate(2025, 6, 1)));
        QCOMPARE(result.date(), QDate(1930, 1, 2));
    }

    void regionalSeparatorAsWell()
    {
        RegionalSettings::SetShortDateFormat("dd/MM/yyyy");
        RegionalSettings::SetDateSeparator(u'.');
        QDateTime result;
        QVERIFY(SmartStrToDate("24.12", result, QDate(2025, 6, 1)));
        QCOMPARE(result.date(), QDate(2024, 12, 24));
        QVERIFY(SmartStrToDate("24.12.", result, QDate(2025, 6, 1)));
        QCOMPARE(result.date(), QDate(2024, 12, 24));
        // A full date with the regional separator is not taken as one without a year.
        QVERIFY(SmartStrToDate("24.12.2025", result, QDate(2025, 6, 1)));
        QCOMPARE(result.date(), QDate(2025, 12, 24));
        // The regional separator and "/" both work, and give the same 1930 date.
        QVERIFY(SmartStrToDate("2.1.30", result, QDate(2025, 6, 1)));
        QCOMPARE(result.date(), QDate(1930, 1, 2));
        QVERIFY(SmartStrToDate("2/1/30", result, QDate(2025, 6, 1)));
        QCOMPARE(result.date(), QDate(1930, 1, 2));
        // The time's fraction of a second is not the year, although written after a full stop.
        QVERIFY(SmartStrToDate("2.1.30 10:00:00.50", result, QDate(2025, 6, 1)));
        // With a time after the date, 30 is again read as 2030.
        QCOMPARE(result.date(), QDate(2030, 1, 2));
        QCOMPARE(result.time().hour(), 10);
    }

    void todayIsTheDefault()
    {
        QDateTime result;
        const QDate today = QDate::currentDate();
        // The overload without a date uses the current date.
        QVERIFY(SmartStrToDate(QString("%1/%2").arg(today.month()).arg(today.day()), result));
        // Run across midnight the day may have moved on by one.
        QVERIFY(result.date() == today || result.date() == today.addDays(1).addYears(-1));
    }
};

QTEST_GUILESS_MAIN(TestSmartStrToDate)
#include "tst_smartdate.moc"
