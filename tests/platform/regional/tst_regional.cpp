/*
 * Checks RegionalSettings, a store shared by the whole process for the short date format, the date
 * separator and the decimal separator, which starts from the system locale and can be overridden.
 * Reset runs before each test and after all of them, so overrides made by one test never reach the
 * next.
 */
#include "platform/os/RegionalSettings.h"

#include <QTest>

using cvl::os::RegionalSettings;

class TestRegional : public QObject
{
    Q_OBJECT

private slots:
    void init() { RegionalSettings::Reset(); }
    void cleanupTestCase() { RegionalSettings::Reset(); }

    void startsFromTheLocale()
    {
        QVERIFY(!RegionalSettings::ShortDateFormat().isEmpty());
        QVERIFY(!RegionalSettings::DateSeparator().isNull());
        QVERIFY(!RegionalSettings::DecimalSeparator().isNull());
        // Whatever the locale writes, a date formatted with it holds the year.
        QVERIFY(RegionalSettings::FormatShortDate(QDate(2018, 4, 16)).contains("18"));
    }

    void formatShortDate_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("text");
        const QDate d(2018, 4, 6);
        // The slash in the format is a placeholder that the separator set next replaces, as the
        // dot row shows.
        QTest::newRow("month first, slash") << "MM/dd/yyyy" << QChar('/') << d << "04/06/2018";
        QTest::newRow("separator stays the machine's")
            << "MM/dd/yyyy" << QChar('.') << d << "04.06.2018";
        // Lower-case m, d and yy give an unpadded month, an unpadded day and a two-digit year.
        QTest::newRow("lower-case m is the month") << "m/d/yy" << QChar('-') << d << "4-6-18";
        QTest::newRow("day first") << "dd/MM/yyyy" << QChar('/') << d << "06/04/2018";
        QTest::newRow("literal text is kept")
            << "yyyy/MM/dd 'x'" << QChar('/') << d << "2018/04/06 'x'";
        // An invalid date formats to empty text.
        QTest::newRow("invalid date") << "MM/dd/yyyy" << QChar('/') << QDate() << "";
    }
    void formatShortDate()
    {
        QFETCH(QString, format);
        QFETCH(QChar, separator);
        QFETCH(QDate, date);
        QFETCH(QString, text);
        RegionalSettings::SetShortDateFormat(format);
        RegionalSettings::SetDateSeparator(separator);
        QCOMPARE(RegionalSettings::ShortDateFormat(), format);
        QCOMPARE(RegionalSettings::DateSeparator(), separator);
        QCOMPARE(RegionalSettings::FormatShortDate(date), text);
        // Qt reads back what it wrote.
        if (date.isValid() && !format.contains('\''))
            QCOMPARE(QDate::fromString(text, RegionalSettings::QtShortDateFormat()).month(), 4);
    }

    void decimalSeparatorIsSettable()
    {
        RegionalSettings::SetDecimalSeparator(',');
        QCOMPARE(RegionalSettings::DecimalSeparator(), QChar(','));
        RegionalSettings::Reset();
        // After Reset the separator is the first character of the system decimal point, or '.'
        // when that is empty.
        QCOMPARE(RegionalSettings::DecimalSeparator(), QLocale::system().decimalPoint().isEmpty()
                                                           ? QChar('.')
                                                           : QLocale::system().decimalPoint()[0]);
    }
};

QTEST_GUILESS_MAIN(TestRegional)
#include "tst_regional.moc"
