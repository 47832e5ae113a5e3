/*
 * Tests the program-wide settings object: starting and ending it, the catalogue of settings it
 * reads from and writes to two INI files, defaults and read rules, command-line switches, the
 * choice of data folder, and several helpers. Each test first builds a SettingsFixture, which
 * supplies a scratch folder and file helpers, and then a GlobalsScope that starts the globals with
 * the given arguments. cleanup ends them after every test function and data row, so no state
 * carries over. Properties are reached by name through the Getters and Setters maps, which render
 * every value as text so one data-driven test can compare any of them. Files written by hand begin
 * with the CryptINI Version=2 header, which the startUpFields test shows is what a file at the
 * current format holds.
 */
#include "SettingsFixture.h"
#include "foundation/Globals.h"
#include "foundation/Utilities.h"
#include "platform/os/RegionalSettings.h"

#include <functional>
#include <map>

using namespace cvl;

namespace {

// Renders a getter's result as text so getters of all three property types fit one map of
// QString-returning functions; overload resolution on the getter's return type picks the right
// one.
QString Show(const QString& v)
{
    return v;
}
// Decimal text, e.g. 9011 gives "9011"; everySetterReadsBack relies on this form to recognise
// numbers.
QString Show(int v)
{
    return QString::number(v);
}
// Lower-case words, the spelling every boolean in the data tables uses and the only one
// Parse<bool> takes as true.
QString Show(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

using Getter = std::function<QString(const TGlobal&)>;
using Setter = std::function<void(TGlobal&, const QString&)>;

// Builds one map entry: the stringised property name as key and a lambda that calls the getter of
// that name and passes its result through Show.
#define CVL_GET(name)                                                                              \
    {                                                                                              \
        QStringLiteral(#name), [](const TGlobal& g) { return Show(g.name()); }                     \
    }
// Every property of the catalogue, by name, through its own getter.
const std::map<QString, Getter>& Getters()
{
    // Function-local static, built on first use. It also holds DirectorAddress and
    // IsAllowEligibility, which have no setter, so it is the full list of readable properties
    // whose size catalogueDefaults_data checks.
    static const std::map<QString, Getter> getters{CVL_GET(DirectorAddr),
                                                   CVL_GET(DirectorAddress),
                                                   CVL_GET(DirectorPort),
                                                   CVL_GET(ClientDownloadProtocol),
                                                   CVL_GET(ClientDownloadAddress),
                                                   CVL_GET(ClientDownloadPort),
                                                   CVL_GET(ClientDownloadAddressWEB),
                                                   CVL_GET(ClientDownloadAddressFTP),
                                                   CVL_GET(ClientDownloadPortFTP),
                                                   CVL_GET(SecureClientAdv),
                                                   CVL_GET(UseAppDir),
                                                   CVL_GET(ClientCaption),
                                                   CVL_GET(LastAccess),
                                                   CVL_GET(LastPracticeID),
                                                   CVL_GET(LoginCompany),
                                                   CVL_GET(LoginUser),
                                                   CVL_GET(LoginAQICompany),
                                                   CVL_GET(LoginAQIuser),
                                                   CVL_GET(SkipTaskConf),
                                                   CVL_GET(IsSuperDebug),
                                                   CVL_GET(IsAllowEligibilityBatch),
                                                   CVL_GET(IsAllowEligibilityRealTime),
                                                   CVL_GET(IsAllowEligibility),
                                                   CVL_GET(IsAllowClaimStatusRealTime),
                                                   CVL_GET(IsAllowEmdeon),
                                                   CVL_GET(IsAllowEmdeonERA),
                                                   CVL_GET(IsXNVQuality),
                                                   CVL_GET(FTPClientPath),
                                                   CVL_GET(WEBClientPath),
                                                   CVL_GET(TaskViewerWindow),
                                                   CVL_GET(ImagingWindow),
                                                   CVL_GET(SpreadsheetWindow),
                                                   CVL_GET(WordProcessorWindow),
                                                   CVL_GET(ScannerDuplex),
                                                   CVL_GET(ScannerOptional),
                                                   CVL_GET(SplitImage),
                                                   CVL_GET(DashboardSplit),
                                                   CVL_GET(IsSSToolbarHidden),
                                                   CVL_GET(CacheVersion)};
    return getters;
}
#undef CVL_GET

// Turns table text into a setter's parameter type. The primary template is declared but never
// defined, so a property of a type other than the three below fails to link.
template <typename T> T Parse(const QString& text);
template <> QString Parse<QString>(const QString& text)
{
    return text;
}
template <> int Parse<int>(const QString& text)
{
    // toInt gives 0 for text that is not a decimal number, so a malformed row sets the property to
    // 0 rather than failing.
    return text.toInt();
}
template <> bool Parse<bool>(const QString& text)
{
    // Only the exact word "true" gives true; "True" or "1" give false, matching the spelling Show
    // produces.
    return text == QStringLiteral("true");
}

// Builds one entry whose lambda parses the text as the getter's return type, with decay_t
// stripping any const or reference, and passes the result to the setter named Set followed by the
// property name.
#define CVL_SET(name)                                                                              \
    {                                                                                              \
        QStringLiteral(#name), [](TGlobal& g, const QString& v) {                                  \
            g.Set##name(Parse<std::decay_t<decltype(g.name())>>(v));                               \
        }                                                                                          \
    }
const std::map<QString, Setter>& Setters()
{
    // One entry per property with a setter; DirectorAddress and IsAllowEligibility are absent, so
    // everySetterReadsBack never tries to write them.
    static const std::map<QString, Setter> setters{CVL_SET(DirectorAddr),
                                                   CVL_SET(DirectorPort),
                                                   CVL_SET(ClientDownloadProtocol),
                                                   CVL_SET(ClientDownloadAddress),
                                                   CVL_SET(ClientDownloadPort),
                                                   CVL_SET(ClientDownloadAddressWEB),
                                                   CVL_SET(ClientDownloadAddressFTP),
                                                   CVL_SET(ClientDownloadPortFTP),
                                                   CVL_SET(SecureClientAdv),
                                                   CVL_SET(UseAppDir),
                                                   CVL_SET(ClientCaption),
                                                   CVL_SET(LastAccess),
                                                   CVL_SET(LastPracticeID),
                                                   CVL_SET(LoginCompany),
                                                   CVL_SET(LoginUser),
                                                   CVL_SET(LoginAQICompany),
                                                   CVL_SET(LoginAQIuser),
                                                   CVL_SET(SkipTaskConf),
                                                   CVL_SET(IsSuperDebug),
                                                   CVL_SET(IsAllowEligibilityBatch),
                                                   CVL_SET(IsAllowEligibilityRealTime),
                                                   CVL_SET(IsAllowClaimStatusRealTime),
                                                   CVL_SET(IsAllowEmdeon),
                                                   CVL_SET(IsAllowEmdeonERA),
                                                   CVL_SET(IsXNVQuality),
                                                   CVL_SET(FTPClientPath),
                                                   CVL_SET(WEBClientPath),
                                                   CVL_SET(TaskViewerWindow),
                                                   CVL_SET(ImagingWindow),
                                                   CVL_SET(SpreadsheetWindow),
                                                   CVL_SET(WordProcessorWindow),
                                                   CVL_SET(ScannerDuplex),
                                                   CVL_SET(ScannerOptional),
                                                   CVL_SET(SplitImage),
                                                   CVL_SET(DashboardSplit),
                                                   CVL_SET(IsSSToolbarHidden),
                                                   CVL_SET(CacheVersion)};
    return setters;
}
#undef CVL_SET

// Expected default director host; DirectorAddress also falls back to it in the read-rule rows.
const QString kDirector = QStringLiteral("director.carevale.com");
// Expected default web address, the default of both ClientDownloadAddress and
// ClientDownloadAddressWEB.
const QString kWeb = QStringLiteral("https://download.carevale.com/");

} // namespace

// Qt Test class: each private slot is a test function, and each slot ending in _data supplies the
// rows that QTest runs the slot of the same base name against, once per row.
class TestGlobals : public QObject
{
    Q_OBJECT

private:
    // usercfg.ini in the program folder; carevale.ini there too unless UseAppDir says otherwise.
    static QString FilePath(const SettingsFixture& fx, const QString& file)
    {
        // Maps the short file names of the data tables to real names; any value other than
        // "usercfg" selects carevale.ini.
        return fx.Path(file == QStringLiteral("usercfg") ? QStringLiteral("usercfg.ini")
                                                         : QStringLiteral("carevale.ini"));
    }

private slots:
    // Qt Test calls this after every test function and every data row. It also runs after tests
    // that already ended the globals themselves or never started them, such as endClearsUnitState
    // and startFailsCleanlyWhenAFileCannotBeMigrated.
    void cleanup()
    {
        EndGlobals();
        // Undoes the date order and separator a test may have set, so regional changes do not
        // reach the next test.
        os::RegionalSettings::Reset();
    }

    // Fresh files: every property reads its default. (Expected values from the catalogue.)
    void catalogueDefaults_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("expected");
        // Expected values in the text form Show gives: decimal numbers and lower-case true/false.
        const QList<std::pair<const char*, QString>> rows{
            {"DirectorAddr", kDirector},
            {"DirectorAddress", kDirector},
            {"DirectorPort", "9011"},
            {"ClientDownloadProtocol", "NEW"},
            {"ClientDownloadAddress", kWeb},
            {"ClientDownloadPort", "21"},
            {"ClientDownloadAddressWEB", kWeb},
            {"ClientDownloadAddressFTP", "NEW"},
            {"ClientDownloadPortFTP", "21"},
            {"SecureClientAdv", ""},
            {"UseAppDir", "false"},
            {"ClientCaption", ""},
            {"LastAccess", ""},
            {"LastPracticeID", ""},
            {"LoginCompany", ""},
            {"LoginUser", ""},
            {"LoginAQICompany", ""},
            {"LoginAQIuser", ""},
            {"SkipTaskConf", "false"},
            {"IsSuperDebug", "false"},
            {"IsAllowEligibilityBatch", "false"},
            {"IsAllowEligibilityRealTime", "false"},
            {"IsAllowEligibility", "false"},
            {"IsAllowClaimStatusRealTime", "false"},
            {"IsAllowEmdeon", "false"},
            {"IsAllowEmdeonERA", "false"},
            {"IsXNVQuality", "false"},
            {"FTPClientPath", "/release"},
            {"WEBClientPath", "/release"},
            {"TaskViewerWindow", "true"},
            {"ImagingWindow", "false"},
            {"SpreadsheetWindow", "false"},
            {"WordProcessorWindow", "false"},
            {"ScannerDuplex", "false"},
            {"ScannerOptional", "false"},
            {"SplitImage", "125"},
            {"DashboardSplit", "225"},
            {"IsSSToolbarHidden", "false"},
            {"CacheVersion", "0"},
        };
        // The row count must equal the Getters count, so a property added to the map without a
        // default row here fails the test.
        QCOMPARE(qsizetype(rows.size()), qsizetype(Getters().size()));
        for (const auto& [property, expected] : rows)
            QTest::newRow(property) << QString::fromLatin1(property) << expected;
    }
    void catalogueDefaults()
    {
        QFETCH(QString, property);
        QFETCH(QString, expected);
        // No file is written into the fixture, so every value comes from the defaults.
        SettingsFixture fx;
        // Only the program path is passed, so no switch is set.
        GlobalsScope scope({QStringLiteral("prog")});
        QCOMPARE(Getters().at(property)(*Global), expected);
    }

    // A stored text and what the property reads from it.
    void catalogueReadRules_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        // Adds one row; section and key are written exactly as given, so their letter case may
        // differ from the catalogue's.
        const auto row = [](const char* name, const char* property, const char* file,
                            const char* section, const char* key, const QString& stored,
                            const QString& expected) {
            QTest::newRow(name) << QString::fromLatin1(property) << QString::fromLatin1(file)
                                << QString::fromLatin1(section) << QString::fromLatin1(key)
                                << stored << expected;
        };
        // Only plain decimal text counts: a hex-prefixed value and a word both leave the default
        // 9011.
        row("port hex", "DirectorPort", "usercfg", "Carevale", "DirectorPort", "0x2333", "9011");
        row("port word", "DirectorPort", "usercfg", "Carevale", "DirectorPort", "nine", "9011");
        // Section and key match in any case: lower-case carevale/directorport still finds 8080.
        row("port decimal", "DirectorPort", "usercfg", "carevale", "directorport", "8080", "8080");
        // Any non-zero integer reads as true, 2 and -1 included; only 0 reads as false.
        row("bool 2", "SkipTaskConf", "carevale", "Carevale", "SkipTaskConf", "2", "true");
        row("bool negative", "IsAllowEmdeon", "carevale", "Carevale", "AllowEmdeon", "-1", "true");
        row("bool 0", "TaskViewerWindow", "carevale", "carevale", "taskviewerseparatewindow", "0",
            "false");
        // A word is not a number, so True leaves the property at its default: true for
        // TaskViewerWindow, false for IsXNVQuality in the next row.
        row("bool word keeps default", "TaskViewerWindow", "carevale", "carevale",
            "taskviewerseparatewindow", "True", "true");
        row("bool word keeps false", "IsXNVQuality", "carevale", "Carevale", "AllowXNVQuality",
            "True", "false");
        // SplitImage reads with a floor of 35: 10 reads as 35, while 35 and 36 read unchanged.
        row("split 10", "SplitImage", "carevale", "Imaging", "splitImage", "10", "35");
        row("split 35", "SplitImage", "carevale", "Imaging", "splitImage", "35", "35");
        row("split 36", "SplitImage", "carevale", "imaging", "SPLITIMAGE", "36", "36");
        // Login names lose surrounding quotes, double or single, and then surrounding blanks: a
        // tab counts as a blank, so "\tjo " gives jo.
        row("company trimmed", "LoginCompany", "carevale", "Carevale", "Company", "\" Acme \"",
            "Acme");
        row("user trimmed", "LoginUser", "carevale", "Carevale", "UserName", "\"\tjo \"", "jo");
        row("aqi trimmed", "LoginAQIuser", "carevale", "Carevale", "AQIUserName", "' x '", "x");
        // ClientCaption loses the quotes but keeps the blanks inside them.
        row("caption as stored", "ClientCaption", "carevale", "Carevale", "ClientCaption",
            "\" Acme Clinic \"", " Acme Clinic ");
        // IsAllowEligibility has no key of its own: setting either the batch key or the real-time
        // key to 1 makes it read true.
        row("eligibility batch", "IsAllowEligibility", "carevale", "Carevale",
            "AllowEligibilityBatch", "1", "true");
        row("eligibility real time", "IsAllowEligibility", "carevale", "Carevale",
            "AllowEligibilityRealTime", "1", "true");
        // A stored 1 still reads false while DebugMode is off; superDebugFollowsDebugMode covers
        // the other side.
        row("super debug off without debug mode", "IsSuperDebug", "carevale", "Carevale",
            "SuperDebug", "1", "false");
        // The catalogue spells this section carevale; written here as Carevale, the value is still
        // found.
        row("section written the other way", "FTPClientPath", "carevale", "Carevale",
            "FTPClientPath", "/release/acme/", "/release/acme/");
        // Likewise ScannerDuplex is under Imaging in the catalogue and is written here under
        // imaging.
        row("imaging spelled both ways", "ScannerDuplex", "carevale", "imaging", "Duplex", "1",
            "true");
        // DirectorAddress falls back to the default host when the entry is blank, or when, with
        // quotes and blanks stripped, it is an address the code treats as retired; any other entry
        // is kept.
        row("director blanks", "DirectorAddress", "usercfg", "Carevale", "DirectorIP", "   ",
            kDirector);
        row("director retired with blanks", "DirectorAddress", "usercfg", "Carevale", "DirectorIP",
            "\" 203.0.113.11 \"", kDirector);
        row("director kept", "DirectorAddress", "usercfg", "Carevale", "DirectorIP", "10.1.2.3",
            "10.1.2.3");
        // DirectorAddr is the raw entry: it shows even a retired address, and when quoted it drops
        // only the quotes, keeping the inner blanks.
        row("retired shown as stored", "DirectorAddr", "usercfg", "Carevale", "DirectorIP",
            "203.0.113.11", "203.0.113.11");
        row("retired with blanks shown as stored", "DirectorAddr", "usercfg", "Carevale",
            "DirectorIP", "\" 203.0.113.11 \"", " 203.0.113.11 ");
        // CacheVersion is read from the Restriction section as text.
        row("cache version", "CacheVersion", "carevale", "Restriction", "Version", "17", "17");
    }
    void catalogueReadRules()
    {
        QFETCH(QString, property);
        QFETCH(QString, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        SettingsFixture fx;
        // The header marks the file as current format; CRLF line ends match what the program
        // itself writes (see settersWriteUnchanged). Latin-1 conversion suffices for these ASCII
        // rows.
        fx.Write(FilePath(fx, file), "[CryptINI]\r\nVersion=2\r\n[" + section.toLatin1() + "]\r\n" +
                                         key.toLatin1() + "=" + stored.toLatin1() + "\r\n");
        // The globals start only after the file exists, so they open it rather than create it.
        GlobalsScope scope({QStringLiteral("prog")});
        QCOMPARE(Getters().at(property)(*Global), expected);
    }

    // Every row of the catalogue as the settings table of the suite writes it: file, section and
    // key spelled as there, type and default. Each row is also read back through the catalogue
    // from a file written at exactly that section and key, so a misspelt key shows even for a
    // property the launcher itself never reads.
    void catalogueTable_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("defaultValue");
        // Placeholder words for computed defaults; catalogueTable maps the catalogue's default
        // kind to the same words.
        const QString director = QStringLiteral("DEFAULT_DIRECTOR_ADDRESS");
        const QString web = QStringLiteral("the default web address");
        // Counted through the lambda so the total can be compared with the catalogue size at the
        // end.
        std::size_t rows = 0;
        const auto row = [&rows](TSetting setting, const char* file, const char* section,
                                 const char* key, const char* type, const QString& def) {
            ++rows;
            // Each row is named by the catalogue's own property name for that setting.
            QTest::newRow(SettingDefOf(setting).property)
                << int(setting) << QString::fromLatin1(file) << QString::fromLatin1(section)
                << QString::fromLatin1(key) << QString::fromLatin1(type) << def;
        };
        using S = TSetting;
        // Types are spelled string, Integer, Boolean and boolean defaults True/False, as
        // catalogueTable renders them.
        row(S::DirectorAddr, "usercfg.ini", "Carevale", "DirectorIP", "string", director);
        row(S::DirectorPort, "usercfg.ini", "Carevale", "DirectorPort", "Integer", "9011");
        row(S::ClientDownloadProtocol, "usercfg.ini", "Carevale", "ClientDownloadProtocol",
            "string", "NEW");
        row(S::ClientDownloadAddress, "usercfg.ini", "Carevale", "ClientDownloadAddress", "string",
            web);
        row(S::ClientDownloadPort, "usercfg.ini", "Carevale", "ClientDownloadPort", "Integer",
            "21");
        row(S::ClientDownloadAddressWEB, "usercfg.ini", "Carevale", "ClientDownloadAddressWEB",
            "string", web);
        row(S::ClientDownloadAddressFTP, "usercfg.ini", "Carevale", "ClientDownloadAddressFTP",
            "string", "NEW");
        row(S::ClientDownloadPortFTP, "usercfg.ini", "Carevale", "ClientDownloadPortFTP", "Integer",
            "21");
        row(S::SecureClientAdv, "usercfg.ini", "Config", "SecureClientAdv", "string", "");
        row(S::UseAppDir, "usercfg.ini", "Config", "UseAppDir", "Boolean", "False");
        row(S::ClientCaption, "carevale.ini", "Carevale", "ClientCaption", "string", "");
        row(S::LastAccess, "carevale.ini", "Carevale", "LastAccess", "string", "");
        // Keys keep the catalogue's exact spelling, lower-case ones such as practiceid included.
        row(S::LastPracticeID, "carevale.ini", "Carevale", "practiceid", "string", "");
        row(S::LoginCompany, "carevale.ini", "Carevale", "Company", "string", "");
        row(S::LoginUser, "carevale.ini", "Carevale", "UserName", "string", "");
        row(S::LoginAQICompany, "carevale.ini", "Carevale", "AQICompany", "string", "");
        row(S::LoginAQIuser, "carevale.ini", "Carevale", "AQIUserName", "string", "");
        row(S::SkipTaskConf, "carevale.ini", "Carevale", "SkipTaskConf", "Boolean", "False");
        row(S::IsSuperDebug, "carevale.ini", "Carevale", "SuperDebug", "Boolean", "False");
        row(S::IsAllowEligibilityBatch, "carevale.ini", "Carevale", "AllowEligibilityBatch",
            "Boolean", "False");
        row(S::IsAllowEligibilityRealTime, "carevale.ini", "Carevale", "AllowEligibilityRealTime",
            "Boolean", "False");
        row(S::IsAllowClaimStatusRealTime, "carevale.ini", "Carevale", "AllowClaimStatusRealTime",
            "Boolean", "False");
        row(S::IsAllowEmdeon, "carevale.ini", "Carevale", "AllowEmdeon", "Boolean", "False");
        row(S::IsAllowEmdeonERA, "carevale.ini", "Carevale", "AllowEmdeonERA", "Boolean", "False");
        row(S::IsXNVQuality, "carevale.ini", "Carevale", "AllowXNVQuality", "Boolean", "False");
        row(S::FTPClientPath, "carevale.ini", "carevale", "FTPClientPath", "string", "/release");
        row(S::WEBClientPath, "carevale.ini", "carevale", "WEBClientPath", "string", "/release");
        row(S::TaskViewerWindow, "carevale.ini", "carevale", "taskviewerseparatewindow", "Boolean",
            "True");
        // Three settings share the key separatewindow and differ only by section.
        row(S::ImagingWindow, "carevale.ini", "imaging", "separatewindow", "Boolean", "False");
        row(S::SpreadsheetWindow, "carevale.ini", "spreadsheet", "separatewindow", "Boolean",
            "False");
        row(S::WordProcessorWindow, "carevale.ini", "wordprocessor", "separatewindow", "Boolean",
            "False");
        row(S::ScannerDuplex, "carevale.ini", "Imaging", "Duplex", "Boolean", "False");
        row(S::ScannerOptional, "carevale.ini", "Imaging", "OptionalEngine", "Boolean", "False");
        row(S::SplitImage, "carevale.ini", "Imaging", "splitImage", "Integer", "125");
        row(S::DashboardSplit, "carevale.ini", "Dashboard", "splitTickler", "Integer", "225");
        row(S::IsSSToolbarHidden, "carevale.ini", "SS", "HideToolbar", "Boolean", "False");
        // CacheVersion is a string whose default text is 0, not an integer.
        row(S::CacheVersion, "carevale.ini", "Restriction", "Version", "string", "0");
        // Every row of the catalogue is in the table.
        QCOMPARE(rows, SettingCatalogue().size());
    }
    void catalogueTable()
    {
        QFETCH(int, setting);
        QFETCH(QString, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, type);
        QFETCH(QString, defaultValue);
        // The int column is cast back to the enum to look up the catalogue entry.
        const TSettingDef& def = SettingDefOf(TSetting(setting));
        // Anything not UserCfg is taken as carevale.ini.
        QCOMPARE(def.file == TSettingFile::UserCfg ? "usercfg.ini" : "carevale.ini", file);
        QCOMPARE(QString::fromLatin1(def.section), section);
        QCOMPARE(QString::fromLatin1(def.key), key);
        // Indexed by the type enum's integer value, so this array must follow the enum's order:
        // String, Integer, Boolean.
        const char* types[] = {"string", "Integer", "Boolean"};
        QCOMPARE(types[int(def.type)], type);
        // Computed defaults become their placeholder words, non-boolean defaults their text, and
        // boolean defaults True only when the text is exactly 1, so TaskViewerWindow's default
        // text 1 gives True and any other text False.
        const QString kindText =
            def.defaultKind == TSettingDefault::DirectorAddress
                ? QStringLiteral("DEFAULT_DIRECTOR_ADDRESS")
            : def.defaultKind == TSettingDefault::WebAddress
                ? QStringLiteral("the default web address")
            : def.type != TSettingType::Boolean ? QString::fromLatin1(def.defaultText)
            : QString::fromLatin1(def.defaultText) == QStringLiteral("1") ? QStringLiteral("True")
                                                                          : QStringLiteral("False");
        QCOMPARE(kindText, defaultValue);

        // A value other than the default, at exactly that section and key, reads back.
        SettingsFixture fx;
        // A value differing from the default: stored-x for strings, 4242 for integers, and for
        // booleans the opposite of the default, 0 when it is True and 1 otherwise.
        const QString stored = def.type == TSettingType::String         ? QStringLiteral("stored-x")
                               : def.type == TSettingType::Integer      ? QStringLiteral("4242")
                               : defaultValue == QStringLiteral("True") ? QStringLiteral("0")
                                                                        : QStringLiteral("1");
        // Writes at exactly the table's file, section and key, so a catalogue key spelt
        // differently (beyond letter case, which reading ignores) leaves the default and the
        // comparison fails.
        fx.Write(fx.Path(file), "[CryptINI]\r\nVersion=2\r\n[" + section.toLatin1() + "]\r\n" +
                                    key.toLatin1() + "=" + stored.toLatin1() + "\r\n");
        GlobalsScope scope({QStringLiteral("prog")});
        // DebugMode on, so SuperDebug reads its stored 1 instead of false.
        Global->DebugMode = true;
        const TSetting s = TSetting(setting);
        // Reads through the typed readers by setting rather than the named getters; a boolean
        // becomes 0 or 1 so it compares with the stored text.
        const QString read = def.type == TSettingType::String ? Global->ReadSettingText(s)
                             : def.type == TSettingType::Integer
                                 ? QString::number(Global->ReadSettingInteger(s))
                                 : QString::number(int(Global->ReadSettingBool(s)));
        // For SecureClientAdv the named getter is compared with the stored text instead of the
        // ReadSettingText result.
        if (s == TSetting::SecureClientAdv)
            QCOMPARE(Global->SecureClientAdv(), stored); // an entry in the clear reads as it is
        else
            QCOMPARE(read, stored);
    }

    void superDebugFollowsDebugMode()
    {
        SettingsFixture fx;
        GlobalsScope scope({QStringLiteral("prog")});
        // The stored value stays true throughout; only DebugMode changes what the getter reports,
        // so it reads true only when both are true.
        Global->SetIsSuperDebug(true);
        QCOMPARE(Global->IsSuperDebug(), false);
        Global->DebugMode = true;
        QCOMPARE(Global->IsSuperDebug(), true);
    }

    // Every setter writes its value unchanged where the getter reads it.
    void settersWriteUnchanged_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("line");
        // The SplitImage floor applies only when reading: 10 is written as 10.
        QTest::newRow("split below bound")
            << "SplitImage"
            << "10"
            << "carevale" << QByteArray("[Imaging]\r\nsplitImage=10\r\n");
        // Values are not trimmed on write: the blanks reach the file.
        QTest::newRow("company not trimmed")
            << "LoginCompany"
            << " Acme "
            << "carevale" << QByteArray("[Carevale]\r\nCompany= Acme \r\n");
        // Booleans are written as 0 or 1: false gives UseAppDir=0 under Config in usercfg.ini.
        QTest::newRow("bool false") << "UseAppDir"
                                    << "false"
                                    << "usercfg" << QByteArray("[Config]\r\nUseAppDir=0\r\n");
        QTest::newRow("port") << "DirectorPort"
                              << "9012"
                              << "usercfg" << QByteArray("[Carevale]\r\nDirectorPort=9012\r\n");
        // The section is written in the catalogue's lower-case spelling.
        QTest::newRow("lower-case section")
            << "WEBClientPath"
            << "/release/x/"
            << "carevale" << QByteArray("[carevale]\r\nWEBClientPath=/release/x/\r\n");
        // DirectorAddr is written under the key DirectorIP.
        QTest::newRow("director addr")
            << "DirectorAddr"
            << "203.0.113.10"
            << "usercfg" << QByteArray("[Carevale]\r\nDirectorIP=203.0.113.10\r\n");
    }
    void settersWriteUnchanged()
    {
        QFETCH(QString, property);
        QFETCH(QString, value);
        QFETCH(QString, file);
        QFETCH(QByteArray, line);
        SettingsFixture fx;
        GlobalsScope scope({QStringLiteral("prog")});
        // Parse converts the text to the property's type before the setter runs.
        Setters().at(property)(*Global, value);
        // Searches the raw file for header and line together, so in this fresh file the key must
        // be the first line of the right section and must be on disk when the setter returns; on
        // failure the file's content is the message.
        QVERIFY2(SettingsFixture::Read(FilePath(fx, file)).contains(line),
                 SettingsFixture::Read(FilePath(fx, file)).constData());
    }

    void everySetterReadsBack()
    {
        SettingsFixture fx;
        GlobalsScope scope({QStringLiteral("prog")});
        // Without DebugMode, IsSuperDebug would read false after being set to true.
        Global->DebugMode = true;
        for (const auto& [name, set] : Setters()) {
            // Picks a different value: booleans flip, numbers grow by 100 (SplitImage 125 becomes
            // 225, above its floor, so it reads back unchanged), and other text gets -x appended,
            // so an empty string becomes -x.
            const QString current = Getters().at(name)(*Global);
            const QString other = current == QStringLiteral("true")    ? QStringLiteral("false")
                                  : current == QStringLiteral("false") ? QStringLiteral("true")
                                  : current.toInt() != 0 || current == QStringLiteral("0")
                                      ? QString::number(current.toInt() + 100)
                                      : current + QStringLiteral("-x");
            set(*Global, other);
            // Each setter's value must come back unchanged through its getter in the same session.
            QCOMPARE(Getters().at(name)(*Global), other);
        }
    }

    void aSectionSpelledTwoWaysIsOne()
    {
        SettingsFixture fx;
        GlobalsScope scope({QStringLiteral("prog")});
        // The catalogue puts LoginCompany under Carevale and FTPClientPath under carevale; writing
        // both must leave a single header in either spelling.
        Global->SetLoginCompany(QStringLiteral("Acme"));         // "Carevale"
        Global->SetFTPClientPath(QStringLiteral("/release/a/")); // "carevale"
        const QByteArray file = SettingsFixture::Read(fx.Path("carevale.ini"));
        QCOMPARE(file.count("[Carevale]") + file.count("[carevale]"), qsizetype(1));
        // Both spellings end in arevale], so this count also rules out a second header in any
        // other spelling ending that way.
        QCOMPARE(file.count("arevale]"), qsizetype(1));
    }

    void startUpFields()
    {
        SettingsFixture fx;
        GlobalsScope scope({QStringLiteral("prog")});
        QVERIFY(Global);
        // A fresh start sets user Support and practice Admin.
        QCOMPARE(Global->UserID, QStringLiteral("Support"));
        QCOMPARE(Global->UserName, QStringLiteral("Support"));
        QCOMPARE(Global->PracticeID(), QStringLiteral("Admin"));
        // TicklerDate is today at midnight.
        QCOMPARE(Global->TicklerDate, QDateTime(QDate::currentDate(), QTime(0, 0)));
        QCOMPARE(Global->AstaTimeoutMSec, qint64(40000));
        QCOMPARE(Global->iServerMsgChkTime, 10);
        QCOMPARE(Global->ServerDateTimeOffset, 0.0);
        QVERIFY(!bRtcCallBusy);
        // ComputerUser holds a backslash between its two parts.
        QVERIFY(Global->ComputerUser.contains(QLatin1Char('\\')));
        QVERIFY(!Global->MACAddress.isEmpty());
        // Either Unknown or six upper-case hex pairs joined by dashes.
        QVERIFY(Global->MACAddress == QStringLiteral("Unknown") ||
                QRegularExpression(QStringLiteral("^([0-9A-F]{2}-){5}[0-9A-F]{2}$"))
                    .match(Global->MACAddress)
                    .hasMatch());
        QVERIFY(Global->MacAddressList.isEmpty());
        QCOMPARE(LogFileName, QStringLiteral("c:\\CarevaleLog.txt"));
        QCOMPARE(os::RegionalSettings::ShortDateFormat(), QStringLiteral("MM/dd/yyyy"));
        // UDF labels are numbered from 1 while the arrays are indexed from 0: index 3 holds
        // Employer4; patient labels stop at 9, so index 9 is empty.
        QCOMPARE(UdfLabels.arEmployerUdf[3], QStringLiteral("Employer4"));
        QCOMPARE(UdfLabels.arPatientUdf[8], QStringLiteral("Patient9"));
        QCOMPARE(UdfLabels.arPatientUdf[9], QString());
        QCOMPARE(UdfLabels.arAnesthesiaTypeUdf[0], QStringLiteral("AnesthesiaType1"));
        // Both files exist at the current format.
        QCOMPARE(SettingsFixture::Read(fx.Path("usercfg.ini")),
                 QByteArray("[CryptINI]\r\nVersion=2\r\n"));
        QCOMPARE(SettingsFixture::Read(fx.Path("carevale.ini")),
                 QByteArray("[CryptINI]\r\nVersion=2\r\n"));
        // Started once, however often.
        TGlobal* first = Global;
        StartGlobals({QStringLiteral("prog")});
        // Compares pointers: the second start kept the very same object.
        QCOMPARE(Global, first);
    }

    void endClearsUnitState()
    {
        SettingsFixture fx;
        // Started directly rather than through a scope, so the test controls when EndGlobals runs.
        StartGlobals({QStringLiteral("prog")});
        // Set so the end can be seen clearing it.
        bRtcCallBusy = true;
        // While started, GlobalObject returns the object Global points to.
        QCOMPARE(&GlobalObject(), Global);
        EndGlobals();
        QVERIFY(!Global);
        // Once ended, GlobalObject throws Exception instead of returning.
        QVERIFY_THROWS_EXCEPTION(Exception, GlobalObject());
        // Both INI file handles are released as well.
        QVERIFY(!UserCfgIni);
        QVERIFY(!LocalIni);
        QVERIFY(!bRtcCallBusy);
        QVERIFY(LogFileName.isEmpty());
        // UDF labels are emptied too.
        QVERIFY(UdfLabels.arStaffUdf[0].isEmpty());
    }

    void switches_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("localHost");
        QTest::addColumn<bool>("console");
        // A switch counts only after the program path, as the whole argument with a leading - or
        // /. localhost matches in any case, console only in lower case, so /Console is ignored
        // while /console is taken.
        QTest::newRow("none") << QStringList{"prog"} << false << false;
        QTest::newRow("dash localhost") << QStringList{"prog", "-localhost"} << true << false;
        QTest::newRow("slash mixed case") << QStringList{"prog", "/LocalHost"} << true << false;
        QTest::newRow("no leading mark") << QStringList{"prog", "localhost"} << false << false;
        QTest::newRow("more after it") << QStringList{"prog", "-localhost2"} << false << false;
        QTest::newRow("program path is no switch") << QStringList{"-localhost"} << false << false;
        QTest::newRow("console") << QStringList{"prog", "-console"} << false << true;
        QTest::newRow("console other case") << QStringList{"prog", "/Console"} << false << false;
        QTest::newRow("both") << QStringList{"prog", "/console", "-LOCALHOST"} << true << true;
    }
    void switches()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, localHost);
        QFETCH(bool, console);
        SettingsFixture fx;
        // The scope starts with the row's arguments instead of the program path alone.
        GlobalsScope scope(arguments);
        QCOMPARE(Global->LocalHost, localHost);
        QCOMPARE(Global->ConsoleLaunch, console);
    }

    void dataFolderChoice_data()
    {
        QTest::addColumn<QByteArray>("userCfg");
        QTest::addColumn<bool>("inAppData");
        // Only the integer 1, with section and key in any case, moves the local file to the app
        // data folder; a missing file, 0 or the word true leave it beside the program.
        QTest::newRow("absent") << QByteArray() << false;
        QTest::newRow("0") << QByteArray("[Config]\r\nUseAppDir=0\r\n") << false;
        QTest::newRow("word") << QByteArray("[Config]\r\nUseAppDir=true\r\n") << false;
        QTest::newRow("1") << QByteArray("[config]\r\nuseappdir=1\r\n") << true;
    }
    void dataFolderChoice()
    {
        QFETCH(QByteArray, userCfg);
        QFETCH(bool, inAppData);
        SettingsFixture fx;
        if (!userCfg.isEmpty())
            fx.Write(fx.Path("usercfg.ini"), userCfg);
        GlobalsScope scope({QStringLiteral("prog")});
        // Expected path inside the fixture's data home.
        const QString appData = fx.dataHome + QStringLiteral("Carevale/carevale.ini");
        // LocalIni's file name shows which location was opened.
        QCOMPARE(LocalIni->FileName(), inAppData ? appData : fx.Path("carevale.ini"));
        // The app data file is created only when that folder is chosen.
        QCOMPARE(QFileInfo::exists(appData), inAppData);
        // UseAppDir follows the same choice: the word true reads false under the boolean read
        // rules.
        QCOMPARE(Global->UseAppDir(), inAppData);
    }

    void existingFilesFoundWhateverTheirCase()
    {
        SettingsFixture fx;
        // Named in mixed case; the start must open this file rather than create another.
        fx.Write(fx.Path("UserCfg.INI"),
                 "[CryptINI]\r\nVersion=2\r\n[Carevale]\r\nDirectorPort=1\r\n");
        GlobalsScope scope({QStringLiteral("prog")});
        QCOMPARE(Global->DirectorPort(), 1);
        // No second, lower-case usercfg.ini was created.
        QVERIFY(!QFileInfo::exists(fx.Path("usercfg.ini")));
    }

    void breakOutImagingOnlyForOne()
    {
        SettingsFixture fx;
        // The stored 2 reads as true through ImagingWindow, yet the break-out flag set at start
        // stays off; only a stored 1 turns it on.
        fx.Write(fx.Path("carevale.ini"),
                 "[CryptINI]\r\nVersion=2\r\n[imaging]\r\nseparatewindow=2\r\n");
        {
            GlobalsScope scope({QStringLiteral("prog")});
            QVERIFY(!Global->bBreakOutImaging);
            QVERIFY(Global->ImagingWindow());
            // Setting true writes 1, which the next start takes up.
            Global->SetImagingWindow(true);
        }
        // The inner scope has ended the globals, so this starts a new session that reads the
        // rewritten file.
        GlobalsScope scope({QStringLiteral("prog")});
        QVERIFY(Global->bBreakOutImaging);
    }

    void defaultDirectorAddressByDate_data()
    {
        QTest::addColumn<QString>("dateFormat");
        QTest::addColumn<QChar>("separator");
        // The result must not change with the regional date order or separator.
        QTest::newRow("month first, slash") << "MM/dd/yyyy" << QChar('/');
        QTest::newRow("day first, dot") << "dd/MM/yyyy" << QChar('.');
        QTest::newRow("year first, dash") << "yyyy/MM/dd" << QChar('-');
    }
    void defaultDirectorAddressByDate()
    {
        QFETCH(QString, dateFormat);
        QFETCH(QChar, separator);
        SettingsFixture fx;
        os::RegionalSettings::SetShortDateFormat(dateFormat);
        os::RegionalSettings::SetDateSeparator(separator);
        // The last millisecond before the cutoff day gives the older address; midnight at its
        // start gives the current host.
        const QDateTime before(QDate(2018, 4, 15), QTime(23, 59, 59, 999));
        const QDateTime at(QDate(2018, 4, 16), QTime(0, 0));
        QCOMPARE(TGlobal::DEFAULT_DIRECTOR_ADDRESS(before), QStringLiteral("203.0.113.10"));
        QCOMPARE(TGlobal::DEFAULT_DIRECTOR_ADDRESS(at), kDirector);
        // With no moment given, the current host is returned.
        QCOMPARE(TGlobal::DEFAULT_DIRECTOR_ADDRESS(), kDirector);
        QCOMPARE(TGlobal::DEFAULT_DIRECTOR_PORT(), 9011);
    }

    void installationOverridesHostNames()
    {
        SettingsFixture fx;
        // Opened for append, so any install.ini content already in the fixture folder is kept.
        QFile ini(fx.Path("install.ini"));
        QVERIFY(ini.open(QIODevice::Append));
        // The retired list is comma-separated, with a blank after the comma.
        ini.write(
            "[Hosts]\r\nDirectorAddress=dir.example.test\r\nWebAddress=https://dl.example.test/\r\n"
            "RetiredDirectorAddresses=192.0.2.1, 192.0.2.2\r\n");
        ini.close();
        GlobalsScope scope({QStringLiteral("prog")});
        QCOMPARE(Global->DirectorAddress(), QStringLiteral("dir.example.test"));
        QCOMPARE(Global->ClientDownloadAddressWEB(), QStringLiteral("https://dl.example.test/"));
        // The default FTP host follows the installed director host.
        QCOMPARE(DefaultFtpHost(), QStringLiteral("dir.example.test"));
        // A listed retired address, even padded with blanks, falls back to the installed host.
        Global->SetDirectorAddr(QStringLiteral(" 192.0.2.2 "));
        QCOMPARE(Global->DirectorAddress(), QStringLiteral("dir.example.test"));
        // The address catalogueReadRules treats as retired is kept here, so the installation's
        // list replaces the built-in one.
        Global->SetDirectorAddr(QStringLiteral("203.0.113.11"));
        QCOMPARE(Global->DirectorAddress(), QStringLiteral("203.0.113.11"));
    }

    void directorIP_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        // A numeric address is returned as it is, a name is resolved, and a failed resolution
        // gives an empty string.
        QTest::newRow("numeric kept") << "10.9.8.7"
                                      << "10.9.8.7";
        QTest::newRow("name resolved") << "localhost"
                                       << "127.0.0.1";
        // A label over 63 characters fails in the resolver itself, before any query leaves.
        QTest::newRow("unresolvable") << QString(64, u'x') + QStringLiteral(".test") << QString();
    }
    void directorIP()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        SettingsFixture fx;
        GlobalsScope scope({QStringLiteral("prog")});
        // Stored first; DirectorIP resolves it on each request.
        Global->SetDirectorAddr(stored);
        QCOMPARE(Global->DirectorIP(), expected);
    }

    void remitDates()
    {
        SettingsFixture fx;
        GlobalsScope scope({QStringLiteral("prog")});
        // Remit dates live in RemitDateList in memory, one line per kind and practice; lookups
        // match the practice ID in any case, so P2 sees nothing and admin finds the line made
        // under Admin.
        Global->SetLastRemitDateIns(QStringLiteral("01/02/2024"));
        QCOMPARE(Global->LastRemitDateIns(), QStringLiteral("01/02/2024"));
        QCOMPARE(Global->LastRemitDateSelf(), QString());
        Global->SetPracticeID(QStringLiteral("P2"));
        QCOMPARE(Global->LastRemitDateIns(), QString());
        Global->SetPracticeID(QStringLiteral("admin"));
        QCOMPARE(Global->LastRemitDateIns(), QStringLiteral("01/02/2024"));
        // The existing line is updated in place and keeps its Admin spelling, though the practice
        // is now admin.
        Global->SetLastRemitDateIns(QStringLiteral("03/04/2024"));
        QCOMPARE(Global->RemitDateList, QStringList{QStringLiteral("InsAdmin=03/04/2024")});
        // Empty text removes an existing line.
        Global->SetLastRemitDateIns(QString());
        QVERIFY(Global->RemitDateList.isEmpty());
        QCOMPARE(Global->LastRemitDateIns(), QString());
        Global->SetLastRemitDateSelf(QString()); // no line yet: added, also when empty
        QCOMPARE(Global->RemitDateList, QStringList{QStringLiteral("Selfadmin=")});
        // Nothing of it reaches a file.
        QVERIFY(!SettingsFixture::Read(fx.Path("carevale.ini")).contains("Self"));
    }

    void clearLocalSection()
    {
        SettingsFixture fx;
        GlobalsScope scope({QStringLiteral("prog")});
        // Written under layout and cleared below as Layout, so the section matches in any case.
        LocalIni->WriteInteger(QStringLiteral("layout"), QStringLiteral("frmLoginformtop"), 10);
        LocalIni->WriteInteger(QStringLiteral("Other"), QStringLiteral("k"), 1);
        // A file by this name in the settings folder is deleted by the clear as well.
        fx.Write(fx.Path("RBuilder.INI"), "[x]\r\n");
        Global->ClearLocalSection(QStringLiteral("Layout"));
        QVERIFY(
            !LocalIni->ValueExists(QStringLiteral("layout"), QStringLiteral("frmLoginformtop")));
        // Other sections survive the clear.
        QCOMPARE(LocalIni->ReadInteger(QStringLiteral("Other"), QStringLiteral("k"), 0), 1);
        QVERIFY(!QFileInfo::exists(fx.Path("RBuilder.INI")));
        Global->ClearLocalSection(QStringLiteral("Layout")); // nothing left to remove: no error
    }

    void importScriptFileType()
    {
        SettingsFixture fx;
        GlobalsScope scope({QStringLiteral("prog")});
        // With nothing stored, the file type defaults to *.txt.
        QCOMPARE(Global->GetImportScriptFileType("Charge", "Weekly"), QStringLiteral("*.txt"));
        Global->SetImportScriptFileType("Charge", "Weekly", "*.csv");
        // Both names match in any case on reading.
        QCOMPARE(Global->GetImportScriptFileType("charge", "WEEKLY"), QStringLiteral("*.csv"));
        // Stored in the local file under the first name plus _Script, with the second name as key.
        QVERIFY(SettingsFixture::Read(fx.Path("carevale.ini"))
                    .contains("[Charge_Script]\r\nWeekly=*.csv"));
    }

    void failedWriteReachesTheCaller()
    {
        SettingsFixture fx;
        GlobalsScope scope({QStringLiteral("prog")});
        Global->SetClientCaption(QStringLiteral("Before"));
        // Read-only for the owner, so the next write fails.
        QVERIFY(QFile::setPermissions(fx.Path("carevale.ini"), QFile::ReadOwner));
        // The setter throws EIniFileException instead of ignoring the failed write.
        QVERIFY_THROWS_EXCEPTION(EIniFileException,
                                 Global->SetClientCaption(QStringLiteral("After")));
        // The value read back is still the one from before the failed write.
        QCOMPARE(Global->ClientCaption(), QStringLiteral("Before"));
    }

    // A link planted in place of a settings file is never written through: the write (or the
    // start, when the file behind it would have to be brought to the current format) fails with
    // the write error naming the file, and the file the link leads to, outside the folder, stays.
    void linkInPlaceOfASettingsFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("behind");
        // A target that already has the current-format header.
        const QByteArray current = "[CryptINI]\r\nVersion=2\r\n";
        QTest::newRow("usercfg.ini") << QStringLiteral("usercfg.ini") << current;
        QTest::newRow("carevale.ini") << QStringLiteral("carevale.ini") << current;
        // A target without the header, which the start would have to rewrite.
        QTest::newRow("carevale.ini, older format behind it")
            << QStringLiteral("carevale.ini") << QByteArray("[Carevale]\r\nCompany=Acme\r\n");
    }
    void linkInPlaceOfASettingsFile()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, behind);
        SettingsFixture fx;
        // The target lies outside the folder that fx.Path points into.
        const QString outside = fx.dir.filePath(QStringLiteral("outside.ini"));
        fx.Write(outside, behind);
        // The link takes the settings file's name.
        QVERIFY(QFile::link(outside, fx.Path(file)));
        // The try covers both start and write, since either may throw.
        try {
            GlobalsScope scope({QStringLiteral("prog")});
            if (file == QStringLiteral("usercfg.ini"))
                Global->SetClientDownloadProtocol(QStringLiteral("WEB"));
            else
                Global->SetLoginCompany(QStringLiteral("Planted"));
            // Reached only if neither the start nor the write threw.
            QFAIL("the write went through the link");
        } catch (const EIniFileException& e) {
            // The message names the link's path, not its target.
            QCOMPARE(e.Message(), QStringLiteral("Unable to write to ") + fx.Path(file));
        }
        // The target's bytes are unchanged.
        QCOMPARE(SettingsFixture::Read(outside), behind);
        // The link itself is left in place.
        QCOMPARE(QFileInfo(fx.Path(file)).symLinkTarget(), outside);
    }

    void startFailsCleanlyWhenAFileCannotBeMigrated()
    {
        SettingsFixture fx;
        // No header, so the start must rewrite the file to the current format; read-only makes
        // that rewrite fail.
        fx.Write(fx.Path("carevale.ini"), "[Carevale]\r\nCompany=Acme\r\n");
        QVERIFY(QFile::setPermissions(fx.Path("carevale.ini"), QFile::ReadOwner));
        // The failure reaches the caller of StartGlobals as EIniFileException.
        QVERIFY_THROWS_EXCEPTION(EIniFileException, StartGlobals({QStringLiteral("prog")}));
        // A failed start leaves no globals or INI handles behind.
        QVERIFY(!Global);
        QVERIFY(!UserCfgIni);
        QVERIFY(!LocalIni);
        // The file keeps its old content.
        QCOMPARE(SettingsFixture::Read(fx.Path("carevale.ini")),
                 QByteArray("[Carevale]\r\nCompany=Acme\r\n"));
    }

    void sessionKeyFromInstallation()
    {
        SettingsFixture fx;
        // Section and key names match in any case, blanks around the value are trimmed, and the
        // hex value may mix letter cases.
        fx.Write(fx.Path("install.ini"), "[keys]\r\nkeyb = A1b2C3d4E5f60718 \r\n");
        QCOMPARE(GetSessionCipherKey(), QByteArray::fromHex("A1B2C3D4E5F60718"));
        // Without install.ini the call throws Exception naming the setting as [Keys] KeyB.
        QFile::remove(fx.Path("install.ini"));
        try {
            GetSessionCipherKey();
            // Reached only if no exception was thrown.
            QFAIL("no error");
        } catch (const Exception& e) {
            QCOMPARE(
                e.Message(),
                QStringLiteral("Installation setting [Keys] KeyB is missing from install.ini"));
        }
    }
};

// Runs the tests without a GUI application object; the moc include supplies the meta-object code
// for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestGlobals)
#include "tst_globals.moc"
