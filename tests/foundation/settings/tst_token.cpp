/*
 * Checks the login hand-over against the OpenSSL reference helpers. A daily key is built from
 * today's date and the regional date separator. EncryptLoginSecret makes a one-time key, stores it
 * enciphered with the daily key as the LastAccess token, and enciphers the credential with it.
 * ClientDailyKey rebuilds the daily key the way the client does, so each comparison shows that
 * both sides agree. Tests that set the date separator depend on cleanup to reset it.
 */
#include "OpenSslReference.h"
#include "SettingsFixture.h"
#include "foundation/Globals.h"
#include "foundation/ccCrypt.h"
#include "platform/os/RegionalSettings.h"

using namespace cvl;

namespace {

// The daily key as the client program builds it: day, separator, year, separator, month.
QByteArray ClientDailyKey(const QDate& date, char separator)
{
    // Day and month are zero-padded to two digits and the year is not padded: 7 March 2026 with
    // '/' gives "07/2026/03".
    return QByteArray::number(date.day()).rightJustified(2, '0') + separator +
           QByteArray::number(date.year()) + separator +
           QByteArray::number(date.month()).rightJustified(2, '0');
}

} // namespace

class TestToken : public QObject
{
    Q_OBJECT

private slots:
    // The date separator is a process-wide regional setting, so resetting it keeps one test's
    // separator out of the next.
    void cleanup() { os::RegionalSettings::Reset(); }

    void dailyKeyForm_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("slash") << QDate(2026, 3, 7) << QChar('/') << QByteArray("07/2026/03");
        QTest::newRow("dot") << QDate(2026, 12, 31) << QChar('.') << QByteArray("31.2026.12");
        QTest::newRow("dash") << QDate(2009, 1, 2) << QChar('-') << QByteArray("02-2009-01");
    }
    void dailyKeyForm()
    {
        QFETCH(QDate, date);
        QFETCH(QChar, separator);
        QFETCH(QByteArray, key);
        // DailyKeyText takes its separator from the regional settings, not from an argument, so
        // the row's separator is set first.
        os::RegionalSettings::SetDateSeparator(separator);
        QCOMPARE(DailyKeyText(date), key);
    }

    void dailyKeyChangesWithDayAndSeparator()
    {
        const QByteArray data = "29-character one-time key txt";
        os::RegionalSettings::SetDateSeparator(QLatin1Char('/'));
        const QByteArray slash = EncryptWithDailyKey(data);
        QCOMPARE(slash, reference::EncryptToHex(data, ClientDailyKey(QDate::currentDate(), '/')));
        os::RegionalSettings::SetDateSeparator(QLatin1Char('-'));
        QVERIFY(EncryptWithDailyKey(data) != slash);
        // A key for tomorrow must give different bytes, which shows that the key changes with the
        // date.
        QVERIFY(EncipherBytes(data, DailyKeyText(QDate::currentDate().addDays(1))) !=
                EncipherBytes(data, DailyKeyText(QDate::currentDate())));
        // Empty input gives empty output. Each enciphered byte becomes two hex digits, so three
        // blanks give six.
        QCOMPARE(EncryptWithDailyKey(""), QByteArray());
        // Blanks are enciphered here, unlike the settings texts.
        QCOMPARE(EncryptWithDailyKey("   ").size(), 6);
    }

    // The hand-over as the client program reads it, with the openssl command line only.
    void clientRecoversTheCredential()
    {
        SettingsFixture fx;
        GlobalsScope scope({QStringLiteral("prog")});
        os::RegionalSettings::SetDateSeparator(QLatin1Char('/'));
        const QByteArray secret = "jo smith;p\xe4ssw\xf6rd with blanks ";
        // Each call makes a fresh one-time key and stores it as LastAccess, so two calls give
        // different tokens and different credentials.
        const QByteArray first = EncryptLoginSecret(secret);
        const QString firstToken = Global->LastAccess();
        const QByteArray second = EncryptLoginSecret(secret);
        QVERIFY(first != second);
        QVERIFY(Global->LastAccess() != firstToken);
        QCOMPARE(second.size(), 2 * secret.size());

        const QByteArray token = Global->LastAccess().toLatin1();
        // 58 hex digits are the 29-byte one-time key, enciphered and hex-encoded.
        QCOMPARE(token.size(), 58);
        // LastAccess is in carevale.ini for the client.
        QVERIFY(SettingsFixture::Read(fx.Path("carevale.ini")).contains("LastAccess=" + token));
        const QDate today = QDate::currentDate();
        const QByteArray oneTimeKey = reference::DecryptFromHex(token, ClientDailyKey(today, '/'));
        QCOMPARE(oneTimeKey.size(), 29);
        // The one-time key has the form of NewUniqueID: 17 decimal timestamp digits followed by 12
        // upper-case hex digits.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{17}[0-9A-F]{12}$"))
                    .match(QString::fromLatin1(oneTimeKey))
                    .hasMatch());
        QCOMPARE(reference::DecryptFromHex(second, oneTimeKey), secret);
        // The first credential belongs to a key that is gone.
        QVERIFY(reference::DecryptFromHex(first, oneTimeKey) != secret);
    }

    void failedTokenWriteGivesNoCredential()
    {
        SettingsFixture fx;
        GlobalsScope scope({QStringLiteral("prog")});
        // Making the ini file read-only makes storing the token fail.
        QVERIFY(QFile::setPermissions(fx.Path("carevale.ini"), QFile::ReadOwner));
        QByteArray credential = "untouched";
        // The exception leaves the assignment undone, so no credential comes out when its token
        // could not be stored.
        QVERIFY_THROWS_EXCEPTION(EIniFileException, credential = EncryptLoginSecret("a;b"));
        QCOMPARE(credential, QByteArray("untouched"));
    }
};

QTEST_GUILESS_MAIN(TestToken)
#include "tst_token.moc"
