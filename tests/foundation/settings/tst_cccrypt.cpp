/*
 * Tests the text cipher (EncryptToHex and DecryptFromHex), the settings-text wrappers keyed with
 * key A from install.ini, and the way TCryptIniFile brings settings files to version 2 when it
 * opens them. Expected cipher output comes from reference::, an implementation on the openssl
 * command line, and key A is read from install.ini with a regular expression rather than with the
 * project's code. Every test that touches files builds its own SettingsFixture, so the program
 * folder and the data home belong to that test alone.
 */
#include "OpenSslReference.h"
#include "SettingsFixture.h"
#include "foundation/Globals.h"
#include "foundation/ccCrypt.h"

#include <QRegularExpression>

using namespace cvl;

namespace {

// Key A as the installation gives it, read here without the project's code.
QByteArray KeyAFromInstallIni(const QString& folder)
{
    const QByteArray text = SettingsFixture::Read(folder + QStringLiteral("install.ini"));
    // Takes the first 16 hex digits after KeyA=, which give 8 bytes; with no match the result is
    // empty, and the size check of 8 in the tests fails.
    const auto match = QRegularExpression(QStringLiteral("KeyA=([0-9A-Fa-f]{16})"))
                           .match(QString::fromLatin1(text));
    return match.hasMatch() ? QByteArray::fromHex(match.captured(1).toLatin1()) : QByteArray();
}

// Repeats the alphabet, so Text(28) is "ABCDEFGHIJKLMNOPQRSTUVWXYZAB".
QByteArray Text(qsizetype length)
{
    QByteArray text;
    for (qsizetype i = 0; i < length; ++i)
        text.append(char('A' + i % 26));
    return text;
}

} // namespace

class TestCcCrypt : public QObject
{
    Q_OBJECT

private slots:
    void cipherLengths_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("digits");
        // There is no padding: each byte becomes two upper-case hex digits, so 17 bytes give 34
        // digits.
        for (const int n : {1, 15, 16, 17, 32, 33, 1000})
            QTest::addRow("%d bytes", n) << n << 2 * n;
    }
    void cipherLengths()
    {
        QFETCH(int, length);
        QFETCH(int, digits);
        const QByteArray plain = Text(length);
        const QByteArray hex = EncryptToHex(plain, "key text");
        QCOMPARE(hex.size(), digits);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]*$"))
                    .match(QString::fromLatin1(hex))
                    .hasMatch());
        QCOMPARE(DecryptFromHex(hex, "key text"), plain);
    }

    void blankTexts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("three blanks") << QByteArray("   ");
        QTest::newRow("controls") << QByteArray("\t\r\n \x01");
    }
    void blankTexts()
    {
        QFETCH(QByteArray, text);
        // A text that is empty or holds only blanks and control bytes gives empty output both
        // ways, with an empty key, a one-byte key and a 40-byte key.
        for (const QByteArray& key : {QByteArray(), QByteArray("k"), QByteArray(40, 'z')}) {
            QCOMPARE(EncryptToHex(text, key), QByteArray());
            QCOMPARE(DecryptFromHex(text, key), QByteArray());
        }
        QCOMPARE(EncryptIniText(text), QString());
        QCOMPARE(DecryptIniText(text), QString());
    }

    void cipherProperties()
    {
        const QByteArray text = "Some settings text of forty bytes, give or take";
        QCOMPARE(EncryptToHex(text, "k1"), EncryptToHex(text, "k1"));
        QVERIFY(EncryptToHex(text, "k1") != EncryptToHex(text, "k2"));
        const QByteArray other = text.left(16) + "quite another ending";
        // The two texts share their first 16 bytes, the first block, so the first 32 digits match;
        // the 17th byte differs and, being chained from the first block, changes digits 33 and 34.
        QCOMPARE(EncryptToHex(text, "k1").left(32), EncryptToHex(other, "k1").left(32));
        QVERIFY(EncryptToHex(text, "k1").left(34) != EncryptToHex(other, "k1").left(34));
        const QByteArray hex = EncryptToHex(text, "k1");
        // Lower-case hex decrypts as well as upper-case.
        QCOMPARE(DecryptFromHex(hex.toLower(), "k1"), text);
        // Blanks around real text are kept; only texts that are entirely blank come back empty.
        QCOMPARE(DecryptFromHex(EncryptToHex("  padded  ", "k"), "k"), QByteArray("  padded  "));
        // A wrong key gives other bytes, not an error.
        QVERIFY(DecryptFromHex(hex, "k2") != text);
    }

    // The cipher against a second implementation on the openssl command line, both ways.
    void matchesIndependentImplementation_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("keyText");
        QTest::newRow("one byte, empty key") << QByteArray("x") << QByteArray();
        QTest::newRow("15 bytes") << Text(15) << QByteArray("k");
        QTest::newRow("one block") << Text(16) << QByteArray("0123456789abcdef0123");
        QTest::newRow("block and a byte")
            << Text(17) << QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08");
        QTest::newRow("two blocks and a byte")
            << Text(33) << QByteArray("20261217033405123000001ABCDEF");
        QByteArray bytes;
        for (int i = 1; i < 256; ++i)
            bytes.append(char(i));
        // Covers every byte value but zero, with a key that has bytes outside ASCII.
        QTest::newRow("every byte value") << bytes << QByteArray("\xe9t\xe9");
    }
    void matchesIndependentImplementation()
    {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, keyText);
        const QByteArray expected = reference::EncryptToHex(plain, keyText);
        QCOMPARE(EncryptToHex(plain, keyText), expected);
        QCOMPARE(DecryptFromHex(expected, keyText), plain);
        // Each side must also decrypt what the other one encrypts.
        QCOMPARE(reference::DecryptFromHex(EncryptToHex(plain, keyText), keyText), plain);
    }

    void settingsTextsUseKeyA()
    {
        SettingsFixture fx;
        const QByteArray keyA = KeyAFromInstallIni(fx.programFolder);
        QCOMPARE(keyA.size(), 8);
        QCOMPARE(GetIniCipherKey(), keyA);
        const QString hex = EncryptIniText("M\xfcller");
        // The wrapper's hex output must equal the reference run with the independently read key A;
        // decryption turns the bytes back into text with the Latin-1 u-umlaut.
        QCOMPARE(hex.toLatin1(), reference::EncryptToHex("M\xfcller", keyA));
        QCOMPARE(DecryptIniText(hex.toLatin1()), QStringLiteral("M\u00fcller"));
    }

    void migration_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");

        // The data function needs key A for its version 1 row, so it builds a fixture of its own
        // to read it.
        SettingsFixture fx;
        const QByteArray keyA = KeyAFromInstallIni(fx.programFolder);
        const auto E = [&](const QByteArray& text) { return reference::EncryptToHex(text, keyA); };
        const QByteArray plain = "[Main]\r\n; note\r\nName=Value\r\nBlank=   \r\nQuoted=\"q \"\r\n"
                                 "\r\n[Other]\r\nA=M\xfcller\r\nnovalue\r\n[Empty]\r\n";
        // Migration cuts trailing blanks, drops the quotes around a value, adds "=" to a line
        // without one and appends a CryptINI section with Version=2 at the end.
        const QByteArray migrated = "[Main]\r\n; note\r\nName=Value\r\nBlank=\r\nQuoted=q \r\n"
                                    "\r\n[Other]\r\nA=M\xfcller\r\nnovalue=\r\n[Empty]\r\n"
                                    "[CryptINI]\r\nVersion=2\r\n";
        QTest::newRow("no version") << plain << migrated;
        // An existing version line is renumbered in place instead of a second section being added.
        QTest::newRow("version 0") << QByteArray("[CryptINI]\r\nVersion=0\r\n" + plain)
                                   << QByteArray("[CryptINI]\r\nVersion=2\r\n" +
                                                 migrated.left(migrated.indexOf("[CryptINI]")));
        QTest::newRow("version not a number")
            << QByteArray("[CryptINI]\r\nVersion=abc\r\n[Main]\r\nk=v\r\n")
            << QByteArray("[CryptINI]\r\nVersion=2\r\n[Main]\r\nk=v\r\n");
        QTest::newRow("negative version")
            << QByteArray("[Main]\r\nk=v\r\n[cryptini]\r\nversion=-3\r\n")
            << QByteArray("[Main]\r\nk=v\r\n[cryptini]\r\nversion=2\r\n");
        QTest::newRow("missing file") << QByteArray() << QByteArray("[CryptINI]\r\nVersion=2\r\n");
        const QByteArray longValue(1500, 'L');
        // Enciphered, the 1500 bytes become 3000 hex digits; the value must survive whole.
        QTest::newRow("value longer than a read when enciphered")
            << QByteArray("[s]\r\nlong=" + longValue + "\r\nnext=1\r\n")
            << QByteArray("[s]\r\nlong=" + longValue + "\r\nnext=1\r\n[CryptINI]\r\nVersion=2\r\n");
        // Version 1 files have both names and values enciphered with key A; migration deciphers
        // each, keeps the blanks around " Acme " and keeps an empty value empty.
        QTest::newRow("version 1")
            << QByteArray("[CryptINI]\r\nVersion=1\r\n[Main]\r\n" + E("Name") + "=" + E("Value") +
                          "\r\n" + E("Second") + "=" + E("Two words") + "\r\n" + E("Empty") +
                          "=\r\n[Carevale]\r\n" + E("Company") + "=" + E(" Acme ") + "\r\n")
            << QByteArray("[CryptINI]\r\nVersion=2\r\n[Main]\r\nName=Value\r\nSecond=Two words\r\n"
                          "Empty=\r\n[Carevale]\r\nCompany= Acme \r\n");
        // Files at version 2 or higher are left byte for byte, spaces, quotes and LF line ends
        // included.
        const QByteArray current = "[Main]\nName = \"q\"  \n\n[CryptINI]\nversion = 2\n";
        QTest::newRow("version 2 untouched") << current << current;
        const QByteArray later = "[CryptINI]\r\nVersion=3\r\n[Main]\r\n" + E("x") + "=1\r\n";
        QTest::newRow("version 3 untouched") << later << later;
    }
    void migration()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        SettingsFixture fx;
        const QString path = fx.Path("usercfg.ini");
        // An empty before means no file at all; opening one creates it at version 2.
        if (!before.isEmpty())
            fx.Write(path, before);
        TCryptIniFile ini(path);
        QCOMPARE(SettingsFixture::Read(path), after);
        // Opening again changes nothing more.
        TCryptIniFile again(path);
        QCOMPARE(SettingsFixture::Read(path), after);
    }

    void migrationWriteRefused_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("refused");
        QTest::newRow("version 0") << QByteArray("[s]\r\nk=v\r\n") << true;
        QTest::newRow("version 1") << QByteArray("[CryptINI]\r\nVersion=1\r\n") << true;
        QTest::newRow("version 2 is only read")
            << QByteArray("[CryptINI]\r\nVersion=2\r\n[s]\r\nk=v\r\n") << false;
    }
    void migrationWriteRefused()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, refused);
        SettingsFixture fx;
        const QString path = fx.Path("carevale.ini");
        fx.Write(path, before);
        // Read-only: the files that need rewriting raise EIniFileException naming the path, while
        // version 2 is only read and opens; in every row the file stays as it was.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        try {
            TCryptIniFile ini(path);
            QVERIFY(!refused);
        } catch (const EIniFileException& e) {
            QVERIFY(refused);
            QCOMPARE(e.Message(), QStringLiteral("Unable to write to %1").arg(path));
        }
        QCOMPARE(SettingsFixture::Read(path), before);
    }

    void missingFolderRefused()
    {
        SettingsFixture fx;
        const QString path = fx.Path("gone/usercfg.ini");
        // A missing folder makes even a new file fail at construction, with the same message.
        QVERIFY_THROWS_EXCEPTION(EIniFileException, TCryptIniFile{path});
        try {
            TCryptIniFile ini(path);
        } catch (const EIniFileException& e) {
            QCOMPARE(e.Message(), QStringLiteral("Unable to write to %1").arg(path));
        }
    }

    void secureEntries()
    {
        SettingsFixture fx;
        const QString path = fx.Path("t.ini");
        TCryptIniFile ini(path);
        ini.WriteStringSecure("Secure", "Password", QStringLiteral("s\u00e9cret value"));
        QCOMPARE(ini.ReadStringSecure("Secure", "Password", ""),
                 QStringLiteral("s\u00e9cret value"));
        QCOMPARE(ini.ReadStringSecure("Secure", "Never", ""), QString());
        const QByteArray file = SettingsFixture::Read(path);
        QVERIFY(!file.contains("Password"));
        QVERIFY(!file.contains("cret"));
        const QByteArray keyA = KeyAFromInstallIni(fx.programFolder);
        // The entry's name is stored enciphered too, so the section lists the enciphered name and
        // the plain name does not exist.
        QCOMPARE(ini.ReadSection("Secure"),
                 QStringList{QString::fromLatin1(reference::EncryptToHex("Password", keyA))});
        QVERIFY(!ini.ValueExists("Secure", "Password"));
        // The default goes through the decipher step too.
        QCOMPARE(ini.ReadStringSecure("Secure", "Never", EncryptIniText("fallback")),
                 QStringLiteral("fallback"));
    }

    void missingKeyANamesTheSetting()
    {
        SettingsFixture fx;
        // Only KeyB is present, so the message names the missing KeyA.
        fx.Write(fx.Path("install.ini"), "[Keys]\r\nKeyB=0011223344556677\r\n");
        try {
            EncryptIniText("x");
            QFAIL("no error");
        } catch (const Exception& e) {
            QCOMPARE(
                e.Message(),
                QStringLiteral("Installation setting [Keys] KeyA is missing from install.ini"));
        }
        fx.Write(fx.Path("install.ini"), "[Keys]\r\nKeyA=00112233\r\n");
        // A KeyA of 8 hex digits, 4 bytes, is refused.
        QVERIFY_THROWS_EXCEPTION(Exception, GetIniCipherKey());
        fx.Write(fx.Path("install.ini"), "[Keys]\r\nKeyA=0011223344556677\r\n");
        // The key follows the file as rewritten during this test, and repeated reads give the same
        // bytes.
        QCOMPARE(GetIniCipherKey(), QByteArray::fromHex("0011223344556677"));
        QCOMPARE(GetIniCipherKey(), GetIniCipherKey());
    }
};

QTEST_GUILESS_MAIN(TestCcCrypt)
#include "tst_cccrypt.moc"
