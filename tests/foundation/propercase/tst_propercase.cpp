/*
 * Table-driven tests of ProperCase and NameCase. properCase checks each row's expected casing,
 * checks that the length is unchanged, and checks that NameCase with false gives the same text.
 * The rows cover the Mc and Mac prefixes, words forced to a fixed casing, small words lowered
 * inside text, words without vowels, words whose casing depends on their position, and which
 * characters separate words. The remaining tests cover the vowel scan's reach and NameCase with
 * true.
 */
#include "foundation/Utilities.h"

#include <QTest>

using namespace cvl;

class TestProperCase : public QObject
{
    Q_OBJECT

private slots:
    void properCase_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The worked results.
        QTest::newRow("Mc prefix") << "mcdonald"
                                   << "McDonald";
        QTest::newRow("Mc prefix typed in capitals") << "MCDONALD"
                                                     << "MCDONALD";
        QTest::newRow("Mc prefix twice") << "mckinley and McKINLEY"
                                         << "McKinley and McKINLEY";
        QTest::newRow("Mac prefix") << "macleod"
                                    << "MacLeod";
        // Any long enough word starting with mac is treated as a prefix word, so "machine" becomes
        // "MacHine".
        QTest::newRow("Mac prefix on an ordinary word") << "machine shop"
                                                        << "MacHine Shop";
        // At five letters, lower-case "mcrae" falls to the default, which raises only the first
        // letter.
        QTest::newRow("prefix too short") << "mcrae"
                                          << "Mcrae";
        // Listed words take a fixed casing whatever was typed: phd to PhD, blvd to Blvd, po to PO,
        // a1a to A1A, mr to Mr.
        QTest::newRow("address word PhD") << "jane doe phd"
                                          << "Jane Doe PhD";
        QTest::newRow("number and Blvd") << "123 elm blvd"
                                         << "123 Elm Blvd";
        QTest::newRow("St first") << "st paul"
                                  << "St Paul";
        // Small words such as "of", "the" and "with" are lowered except at position 0. There, "in"
        // becomes "IN", per the next row.
        QTest::newRow("small words inside") << "the lord of the rings"
                                            << "The Lord of the Rings";
        QTest::newRow("small word first is upper-case word") << "in the house"
                                                             << "IN the House";
        QTest::newRow("PO box") << "po box 7"
                                << "PO Box 7";
        QTest::newRow("A1A") << "a1a"
                             << "A1A";
        QTest::newRow("title typed in capitals") << "MR JONES"
                                                 << "Mr Jones";
        QTest::newRow("Jr") << "smith jr"
                            << "Smith Jr";
        QTest::newRow("single letter") << "john q public"
                                       << "John Q Public";
        // A word with no vowel (y counts as one) stays as typed, and so does a word starting with
        // a digit, such as "4TH".
        QTest::newRow("no vowel left as typed") << "dvd player"
                                                << "dvd Player";
        QTest::newRow("digit first left as typed") << "4TH ST"
                                                   << "4TH St";
        // Positions count words, and a leading blank or a comma followed by a blank adds an empty
        // position. In "Hartford, CT" the code sits at position 2 and becomes "Ct". At position 1,
        // as in "oak ct" or " ct x", it stays as typed, and alone it becomes "CT".
        QTest::newRow("CT third word") << "12 oak ct"
                                       << "12 Oak Ct";
        QTest::newRow("CT second of two words") << "oak ct"
                                                << "Oak ct";
        QTest::newRow("CT after comma and blank") << "Hartford, CT"
                                                  << "Hartford, Ct";
        QTest::newRow("CT alone") << "ct"
                                  << "CT";
        QTest::newRow("Mr alone") << "mr"
                                  << "Mr";
        QTest::newRow("initials") << "j.r.r. tolkien"
                                  << "J.R.R. Tolkien";
        // The apostrophe joins the letters around it, so the letter after it is lowered like any
        // inner letter.
        QTest::newRow("apostrophe does not separate") << "JOHN O'NEIL"
                                                      << "John O'neil";
        QTest::newRow("hyphen separates") << "mary-jane"
                                          << "Mary-Jane";
        // The leading blank pushes "the" to position 1, where it is lowered as a small word.
        QTest::newRow("leading blank moves positions on") << " the cat"
                                                          << " the Cat";

        // Edge cases.
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("separators only") << " ,.-/ &() "
                                         << " ,.-/ &() ";
        QTest::newRow("apostrophe in lower case") << "o'neil"
                                                  << "O'neil";
        QTest::newRow("grave accent does not separate") << "o`neil"
                                                        << "O`neil";
        // "MAC" alone is not a prefix word and gets the default casing.
        QTest::newRow("MAC is no prefix word") << "MAC"
                                               << "Mac";
        QTest::newRow("MCD upper-case word") << "mcd"
                                             << "MCD";
        // Mc words typed in capitals stay as typed between 4 and 6 letters, while lower-case
        // "mcco" takes the default.
        QTest::newRow("Mc word of 4 to 6 capitals stays") << "MCRAE"
                                                          << "MCRAE";
        QTest::newRow("Mc word of 4 letters goes on to default") << "mcco"
                                                                 << "Mcco";
        QTest::newRow("Mac word of 7 with lower case") << "MACHINE"
                                                       << "MACHINE";
        QTest::newRow("Mac word, some lower case") << "MacKENZIE"
                                                   << "MacKENZIE";
        // "HWY" contains y and so is recased, while vowel-less "RT" stays as typed.
        QTest::newRow("no vowel typed in capitals, y a vowel") << "RT 66 HWY"
                                                               << "RT 66 Hwy";
        QTest::newRow("no vowel mixed case kept") << "the dVd"
                                                  << "The dVd";
        QTest::newRow("y counts as a vowel") << "my gym"
                                             << "My Gym";
        // A text too short to hold a vowel-less word is raised whole, and surrounding blanks are
        // trimmed before its length is counted.
        QTest::newRow("short text without vowel raised") << "nj"
                                                         << "NJ";
        QTest::newRow("short text trimmed before counting") << "  nj  "
                                                            << "  NJ  ";
        QTest::newRow("CT at position 1 after leading blank") << " ct x"
                                                              << " ct X";
        QTest::newRow("CT at position 2 of 3") << "a, ct"
                                               << "A, Ct";
        QTest::newRow("small word at position 0 not lowered") << "of mice"
                                                              << "Of Mice";
        QTest::newRow("small word 'with' inside") << "go with it"
                                                  << "Go with it";
        QTest::newRow("upper-case state code") << "boise, id"
                                               << "Boise, ID";
        QTest::newRow("roman numeral") << "henry viii"
                                       << "Henry VIII";
        // The fixed casing for "mcd" does not reach the longer "mcdmo", which takes the default.
        QTest::newRow("long upper-case word not looked up") << "mcdmo"
                                                            << "Mcdmo";
        QTest::newRow("address word typed in capitals") << "MAIN BLVD"
                                                        << "Main Blvd";
        QTest::newRow("Dr as address word") << "dr smith"
                                            << "Dr Smith";
        QTest::newRow("title ending in r") << "sr"
                                           << "Sr";
        QTest::newRow("digits with vowel") << "1st ave"
                                           << "1st Ave";
        // Accented letters are not raised at the start of a word and do not count as vowels, so
        // the second word has no vowel and keeps its typed casing.
        QTest::newRow("accented letters keep their case and are no vowels")
            << "\u00e9COLE \u00c9T\u00c9"
            << "\u00e9cole \u00c9T\u00c9";
        // Among characters up to U+00FF, guillemets and the C1 control separate words but the
        // non-breaking space does not; nothing above U+00FF separates.
        QTest::newRow("non-breaking space does not separate") << "ann\u00a0lee"
                                                              << "Ann\u00a0lee";
        QTest::newRow("guillemet separates") << "\u00abjoe\u00bb"
                                             << "\u00abJoe\u00bb";
        QTest::newRow("C1 control separates") << "ann\u0085lee"
                                              << "Ann\u0085Lee";
        QTest::newRow("code above U+00FF does not separate") << "ann\u2014lee"
                                                             << "Ann\u2014lee";
        QTest::newRow("tab and line break separate") << "ann\tlee\r\nbo"
                                                     << "Ann\tLee\r\nBo";
        QTest::newRow("trailing separator") << "smith, "
                                            << "Smith, ";
    }
    void properCase()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString result = ProperCase(text);
        QCOMPARE(result, expected);
        // Casing never changes the length, so positions in the input line up with the output.
        QCOMPARE(result.size(), text.size());
        QCOMPARE(NameCase(text, false), expected);
    }

    void vowelScanLooksAt255Characters()
    {
        // A vowel beyond the first 255 characters of a word is not seen.
        const QString late = QString(255, u'x') + QStringLiteral("a");
        QCOMPARE(ProperCase(late), late);
        const QString early = QString(254, u'x') + QStringLiteral("a");
        QCOMPARE(ProperCase(early), QStringLiteral("X") + QString(253, u'x') + QStringLiteral("a"));
    }

    // From the rows, NameCase with true lowers the text and raises only its first character. A
    // leading blank therefore leaves the whole text lower case.
    void nameCaseFirstOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two words") << "JOHN SMITH"
                                   << "John smith";
        QTest::newRow("apostrophe and hyphen") << "O'BRIEN-SMITH"
                                               << "O'brien-smith";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("leading blank keeps everything lower") << " JOHN"
                                                              << " john";
        QTest::newRow("non-ASCII untouched") << "\u00c9MILE ZOLA"
                                             << "\u00c9mile zola";
    }
    void nameCaseFirstOnly()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(NameCase(text, true), expected);
    }
};

QTEST_GUILESS_MAIN(TestProperCase)
#include "tst_propercase.moc"
