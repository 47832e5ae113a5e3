/*
 * Tests the text, hex, unique-id and folder helpers by comparing their results with hand-worked
 * expectations. Regional settings, the program folder override, XDG_DATA_HOME and the UserCfgIni
 * pointer are process-wide. Tests that change them undo the change before returning, and cleanup
 * resets the regional settings. The unique-id tests depend on the counter state left by earlier
 * calls. For that reason initTestCase checks the starting value, and the wrap test saves and
 * restores the counter.
 */
#include "foundation/Globals.h"
#include "foundation/Utilities.h"
#include "platform/os/Folders.h"
#include "platform/os/RegionalSettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace cvl;

class TestUtilities : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The counter stands at 1 after start and is advanced before use.
        QCOMPARE(UniqueIdCounter, 1);
        // Characters 17 to 22 of an id hold the counter as six hex digits, so the first call after
        // start gives 000002.
        QCOMPARE(NewUniqueID().mid(17, 6), QString("000002"));
    }

    void cleanup() { os::RegionalSettings::Reset(); }

    // Text of only blanks or control characters yields empty text, not a lone slash. A trailing
    // blank on real text is kept, and the slash goes after it.
    void includeTrailingChar_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("appended") << "/data"
                                  << "/data/";
        QTest::newRow("already there") << "/data/"
                                       << "/data/";
        QTest::newRow("after a trailing blank") << "/data "
                                                << "/data /";
        QTest::newRow("three blanks") << "   "
                                      << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("controls only") << "\t\r\n"
                                       << "";
    }
    void includeTrailingChar()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(IncludeTrailingChar(text, u'/'), expected);
    }

    // Only one trailing slash is removed. Blank text and a lone slash both give empty text.
    void excludeTrailingChar_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("removed") << "/data/"
                                 << "/data";
        QTest::newRow("only one of two") << "/data//"
                                         << "/data/";
        QTest::newRow("not there") << "/data"
                                   << "/data";
        QTest::newRow("blank") << "  "
                               << "";
        QTest::newRow("single slash") << "/"
                                      << "";
    }
    void excludeTrailingChar()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ExcludeTrailingChar(text, u'/'), expected);
    }

    // Only printable ASCII from blank to tilde survives, so accented letters, DEL and NUL are
    // dropped. CR and LF stay only when singleLine is false, and tabs go in both modes.
    void stripControlChars_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("singleLine");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tab dropped") << "a\tb" << true << "ab";
        QTest::newRow("accents dropped") << "caf\u00e9 na\u00efve" << true << "caf nave";
        QTest::newRow("line breaks dropped on one line") << "a\r\nb" << true << "ab";
        QTest::newRow("line breaks kept") << "a\r\nb\tc" << false << "a\r\nbc";
        QTest::newRow("DEL and NUL dropped")
            << QStringLiteral("a\u007f\u0000b~ ") << false << "ab~ ";
    }
    void stripControlChars()
    {
        QFETCH(QString, text);
        QFETCH(bool, singleLine);
        QFETCH(QString, expected);
        QCOMPARE(StripControlChars(text, singleLine), expected);
    }

    void digitsOnly()
    {
        // Only ASCII digits are kept, in order: "cvl10.2-b7.fxc" gives 1, 0, 2, 7.
        QCOMPARE(DigitsOnly("cvl10.2-b7.fxc"), QString("1027"));
        QCOMPARE(DigitsOnly("\u0661\u0662 x"), QString()); // other scripts' digits do not count
        QCOMPARE(DigitsOnly(""), QString());
    }

    // Digits and the regional decimal separator are kept, and other symbols are dropped. With '.',
    // "$1,234.50" loses '$' and the comma and gives "1234.50". With ',' as separator, "1.234,50"
    // gives "1234,50". Whether an e or E and the sign after it stay depends on the characters
    // beside it in the input, as these rows show.
    void numericOnly_data()
    {
        QTest::addColumn<QChar>("decimal");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("exponent") << QChar('.') << "1e5"
                                  << "1e5";
        QTest::newRow("e before a letter") << QChar('.') << "1ex5"
                                           << "15";
        QTest::newRow("neighbours come from the text") << QChar('.') << "x1E-3"
                                                       << "1E-3";
        QTest::newRow("e first") << QChar('.') << "e5"
                                 << "e5";
        QTest::newRow("money") << QChar('.') << "$1,234.50"
                               << "1234.50";
        QTest::newRow("e last") << QChar('.') << "15e"
                                << "15e";
        QTest::newRow("e after a dropped character") << QChar('.') << "1$e5"
                                                     << "15";
        QTest::newRow("e before plus") << QChar('.') << "2E+7"
                                       << "2E+7";
        QTest::newRow("comma separator") << QChar(',') << "1.234,50"
                                         << "1234,50";
        QTest::newRow("plain number") << QChar('.') << "9011"
                                      << "9011";
        QTest::newRow("host name") << QChar('.') << "director.example"
                                   << ".e";
        QTest::newRow("empty") << QChar('.') << ""
                               << "";
    }
    void numericOnly()
    {
        QFETCH(QChar, decimal);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // NumericOnly reads the decimal separator from the regional settings, so each row sets it
        // first.
        os::RegionalSettings::SetDecimalSeparator(decimal);
        QCOMPARE(NumericOnly(text), expected);
    }

    void replaceAllText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("oldPattern");
        QTest::addColumn<QString>("newPattern");
        QTest::addColumn<QString>("expected");
        // Matching ignores case by comparing the upper-case forms of text and pattern.
        QTest::newRow("case-blind") << "Abc aBC abc"
                                    << "abc"
                                    << "x"
                                    << "x x x";
        QTest::newRow("accented capitals match") << "caf\u00c9 caf\u00e9"
                                                 << "\u00e9"
                                                 << "e"
                                                 << "cafe cafe";
        // By the upper-case mapping, not by case folding.
        QTest::newRow("dotless i meets its capital") << "\u0131d ID"
                                                     << "id"
                                                     << "x"
                                                     << "x x";
        // The Kelvin sign upper-cases to itself while 'k' upper-cases to 'K', so the two do not
        // match.
        QTest::newRow("Kelvin sign is no k") << "\u212a k"
                                             << "k"
                                             << "x"
                                             << "\u212a x";
        // Scanning resumes after each inserted text, so replacing "a" with "aa" in "aa" gives
        // "aaaa" and does not loop.
        QTest::newRow("inserted text not searched again") << "aa"
                                                          << "a"
                                                          << "aa"
                                                          << "aaaa";
        // Matches are taken left to right without overlap: "aaa" holds one "aa" at its start,
        // which leaves "ba".
        QTest::newRow("no overlaps") << "aaa"
                                     << "aa"
                                     << "b"
                                     << "ba";
        // An empty pattern leaves the text as it is.
        QTest::newRow("empty pattern") << "abc"
                                       << ""
                                       << "x"
                                       << "abc";
        QTest::newRow("empty text") << ""
                                    << "a"
                                    << "x"
                                    << "";
    }
    void replaceAllText()
    {
        QFETCH(QString, text);
        QFETCH(QString, oldPattern);
        QFETCH(QString, newPattern);
        QFETCH(QString, expected);
        QCOMPARE(ReplaceAllText(text, oldPattern, newPattern), expected);
    }

    // The whole text is trimmed before splitting, but the parts are not. A leading delimiter adds
    // an empty first part, a trailing one adds no empty last part, and blank text gives no parts.
    void splitByChar_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("empty part inside") << "a;b;;c" << QStringList{"a", "b", "", "c"};
        QTest::newRow("leading delimiter") << ";a" << QStringList{"", "a"};
        QTest::newRow("trailing delimiter") << "a;b;" << QStringList{"a", "b"};
        QTest::newRow("parts not trimmed") << "a ; b" << QStringList{"a ", " b"};
        QTest::newRow("three blanks") << "   " << QStringList{};
        QTest::newRow("text trimmed first") << "  a;b  " << QStringList{"a", "b"};
        QTest::newRow("delimiter only") << ";" << QStringList{""};
        QTest::newRow("no delimiter") << "abc" << QStringList{"abc"};
    }
    void splitByChar()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, parts);
        // The list starts with an entry, to show that SplitByChar appends to it and does not clear
        // it.
        QStringList list{"kept"};
        QVERIFY(SplitByChar(text, list, u';'));
        QCOMPARE(list, QStringList{"kept"} + parts);
    }
    // Empty text returns false and leaves the list alone. Blank text, by contrast, returns true
    // with nothing added.
    void splitByCharEmptyText()
    {
        QStringList list{"kept"};
        QVERIFY(!SplitByChar(QString(), list, u';'));
        QCOMPARE(list, QStringList{"kept"});
    }

    // SameTrimmedText and DiffersTrimmedText trim both sides and fold only ASCII case.
    // TextContains takes the part first, the whole second and a flag for ignoring case. An empty
    // part is not found, even in empty text.
    void comparisons()
    {
        QVERIFY(SameTrimmedText("  abc\t", "ABC"));
        QVERIFY(!DiffersTrimmedText("  abc\t", "ABC"));
        QVERIFY(SameTrimmedText("", "  "));
        QVERIFY(!SameTrimmedText("\u00e9", "\u00c9")); // only ASCII letters fold
        QVERIFY(DiffersTrimmedText("a b", "ab"));
        QVERIFY(!TextContains("", "abc", true));
        QVERIFY(!TextContains("", "", false));
        QVERIFY(TextContains("BC", "abcd", true));
        QVERIFY(!TextContains("BC", "abcd", false));
        QVERIFY(TextContains("bc", "abcd", false));
        QVERIFY(!TextContains("\u00c9", "\u00e9", true));
    }

    void hex_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("hex");
        // Hex comes out upper case, two digits per byte, and is read back in either case.
        QTest::newRow("zero and full") << QByteArray("\x00\xff", 2) << QByteArray("00FF");
        QTest::newRow("text") << QByteArray("Jz") << QByteArray("4A7A");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void hex()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, hex);
        QCOMPARE(StrToHex(bytes), hex);
        QCOMPARE(HexToStr(hex), bytes);
        QCOMPARE(HexToStr(hex.toLower()), bytes);
    }

    // Only the last eight digits count, and the value wraps to a signed 32-bit int: "FFFFFFFF"
    // gives -1 and "80000000" gives the lowest int. A non-hex character still shifts as a zero
    // digit, so "1G" gives 0x10, which is 16.
    void hexToInt_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("all bits") << QByteArray("FFFFFFFF") << -1;
        QTest::newRow("non-digit still takes its place") << QByteArray("1G") << 16;
        QTest::newRow("lower case") << QByteArray("ff") << 255;
        QTest::newRow("only the last 8 digits count") << QByteArray("123456789") << 0x23456789;
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("highest positive") << QByteArray("7FFFFFFF") << 0x7FFFFFFF;
        QTest::newRow("sign bit") << QByteArray("80000000") << int(0x80000000u - 0x100000000ll);
    }
    void hexToInt()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, value);
        QCOMPARE(HexToInt(text), value);
    }

    // An odd last digit is dropped, and a bad digit counts as zero, so "G1" gives byte 0x01. "Z"
    // alone is an odd last digit and gives nothing.
    void hexToStrOddAndBad()
    {
        QCOMPARE(HexToStr("4A4"), QByteArray("\x4a"));
        QCOMPARE(HexToStr("G1"), QByteArray("\x01"));
        QCOMPARE(HexToStr("Z"), QByteArray());
    }

    // An id is a 17-digit local timestamp yyyyMMddhhmmsszzz, six hex counter digits, and a
    // six-digit hex random part that stays fixed for the run. The timestamp must lie between
    // readings taken just before and just after.
    void newUniqueIdForm()
    {
        static const QRegularExpression form(QStringLiteral("^[0-9]{17}[0-9A-F]{12}$"));
        const QString before = QDateTime::currentDateTime().toString("yyyyMMddhhmmsszzz");
        const QString a = NewUniqueID();
        const QString b = NewUniqueID();
        const QString after = QDateTime::currentDateTime().toString("yyyyMMddhhmmsszzz");
        QVERIFY2(form.match(a).hasMatch(), qPrintable(a));
        QVERIFY(a.left(17) >= before && a.left(17) <= after);
        QCOMPARE(a.right(6), UniqueIdRandomPart);
        QCOMPARE(b.right(6), UniqueIdRandomPart);
        // Ids made one after the other differ in their counter digits.
        QCOMPARE(b.mid(17, 6).toInt(nullptr, 16), (a.mid(17, 6).toInt(nullptr, 16) + 1) % 0xFFFF29);
        bool ok = false;
        const int random = UniqueIdRandomPart.toInt(&ok, 16);
        // The random part lies in 1 to 0xFFFF27 and is written in upper case.
        QVERIFY(ok && random >= 1 && random <= 0xFFFF27);
        QCOMPARE(UniqueIdRandomPart, UniqueIdRandomPart.toUpper());
    }

    // The counter holds the last value used. From 0xFFFF27 the next id shows FFFF28, and the one
    // after wraps to 000000 and leaves the counter at 0.
    void newUniqueIdCounterWraps()
    {
        const qint64 saved = UniqueIdCounter;
        UniqueIdCounter = 0xFFFF27;
        QCOMPARE(NewUniqueID().mid(17, 6), QString("FFFF28"));
        QCOMPARE(NewUniqueID().mid(17, 6), QString("000000"));
        QCOMPARE(UniqueIdCounter, 0);
        QCOMPARE(NewUniqueID().mid(17, 6), QString("000001"));
        // Restoring the counter lets later tests' ids keep counting from where they were.
        UniqueIdCounter = saved;
    }

    void newUniqueIdAddsServerOffset_data()
    {
        QTest::addColumn<double>("days");
        QTest::newRow("a day and a half ahead") << 1.5;
        QTest::newRow("six hours behind") << -0.25;
    }
    // The offset is a day count: 1.5 days is 129,600,000 ms ahead, and -0.25 is six hours behind.
    void newUniqueIdAddsServerOffset()
    {
        QFETCH(double, days);
        const QString installIni = os::ProgramFolder() + "install.ini";
        QTemporaryDir program;
        // The globals start from a temporary program folder that holds a copy of install.ini.
        QVERIFY(QFile::copy(installIni, program.filePath("install.ini")));
        os::SetProgramFolderOverride(program.path());
        // The offset is added to the wall-clock time as a day count.
        const auto shifted = [days] {
            const QDateTime now = QDateTime::currentDateTime();
            // Relabelling the local wall-clock fields as UTC lets addMSecs shift them exactly, so
            // the bracket has no daylight-saving jump.
            return QDateTime(now.date(), now.time(), Qt::UTC)
                .addMSecs(qint64(days * 86400000.0))
                .toString("yyyyMMddhhmmsszzz");
        };
        QString before;
        QString id;
        QString after;
        {
            // The scope ends the globals before the folder override is cleared.
            GlobalsScope scope({"carevale-login"});
            Global->ServerDateTimeOffset = days;
            before = shifted();
            id = NewUniqueID();
            after = shifted();
        }
        os::SetProgramFolderOverride({});
        // The id's timestamp must fall between the shifted readings taken just before and just
        // after it.
        QVERIFY2(id.left(17) >= before && id.left(17) <= after,
                 qPrintable(before + " " + id + " " + after));
    }

    void foldersEndWithSlash()
    {
        QCOMPARE(GetAppFolder(), os::ProgramFolder());
        QVERIFY(GetAppFolder().endsWith(u'/'));
    }

    // UseAppDir is read as a number. A missing key, zero or a non-numeric word keep data in the
    // program folder. Any non-zero value, negative ones included, moves it to a subfolder under
    // XDG_DATA_HOME.
    void dataFolderFollowsUseAppDir_data()
    {
        QTest::addColumn<QString>("value"); // empty: the key is missing
        QTest::addColumn<bool>("appData");
        QTest::newRow("missing") << QString() << false;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("a word") << "true" << false;
        QTest::newRow("one") << "1" << true;
        QTest::newRow("other number") << "2" << true;
        QTest::newRow("negative") << "-1" << true;
    }
    void dataFolderFollowsUseAppDir()
    {
        QFETCH(QString, value);
        QFETCH(bool, appData);
        QTemporaryDir program;
        QTemporaryDir home;
        QVERIFY(program.isValid() && home.isValid());
        os::SetProgramFolderOverride(program.path());
        // XDG_DATA_HOME is pointed into the temporary home. At the end it is restored, or unset if
        // it had been unset before.
        const QByteArray savedXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/share"));
        {
            QFile f(program.filePath("usercfg.ini"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[CryptINI]\r\nVersion=2\r\n");
            // A null value writes no [Config] section, so the key is absent from the file.
            if (!value.isNull())
                f.write("[Config]\r\nUseAppDir=" + value.toLatin1() + "\r\n");
        }
        auto ini = std::make_unique<TCryptIniFile>(program.filePath("usercfg.ini"));
        TCryptIniFile* const savedIni = UserCfgIni;
        // GetDataFolder reads the global UserCfgIni, so it is swapped for the test file here and
        // restored afterwards.
        UserCfgIni = ini.get();

        const QString expected = appData ? home.path() + "/share/Carevale/" : program.path() + "/";
        QCOMPARE(GetDataFolder(), expected);
        QCOMPARE(QDir(expected).exists(), true); // made when missing
        // The temp folder is the data folder plus "temp/", and it is created as well.
        QCOMPARE(GetTempFolder(), expected + "temp/");
        QVERIFY(QDir(expected + "temp/").exists());

        UserCfgIni = savedIni;
        os::SetProgramFolderOverride({});
        if (savedXdg.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedXdg);
    }

    // Writing the key between two calls changes the result, so the folder is not cached.
    void dataFolderReadsTheKeyAtEveryCall()
    {
        QTemporaryDir program;
        QTemporaryDir home;
        os::SetProgramFolderOverride(program.path());
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
        auto ini = std::make_unique<TCryptIniFile>(program.filePath("usercfg.ini"));
        TCryptIniFile* const savedIni = UserCfgIni;
        UserCfgIni = ini.get();
        QCOMPARE(GetDataFolder(), program.path() + "/");
        ini->WriteInteger("Config", "UseAppDir", 1);
        QCOMPARE(GetDataFolder(), home.path() + "/Carevale/");
        UserCfgIni = savedIni;
        os::SetProgramFolderOverride({});
        qunsetenv("XDG_DATA_HOME");
    }

    void dataFolderThatCannotBeMade()
    {
        // The path comes back all the same; the failure shows when a file there is written.
        QTemporaryDir program;
        QTemporaryDir home;
        os::SetProgramFolderOverride(program.path());
        QFile blocker(home.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // XDG_DATA_HOME names an ordinary file, so no folder can be created beneath it.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("file")));
        auto ini = std::make_unique<TCryptIniFile>(program.filePath("usercfg.ini"));
        ini->WriteInteger("Config", "UseAppDir", 1);
        TCryptIniFile* const savedIni = UserCfgIni;
        UserCfgIni = ini.get();
        QCOMPARE(GetTempFolder(), home.filePath("file") + "/Carevale/temp/");
        // Nothing was created, yet the path was still returned.
        QVERIFY(!QDir(home.filePath("file") + "/Carevale").exists());
        UserCfgIni = savedIni;
        os::SetProgramFolderOverride({});
        qunsetenv("XDG_DATA_HOME");
    }
};

QTEST_GUILESS_MAIN(TestUtilities)
#include "tst_utilities.moc"
