/*
 * Holds the process-wide settings state: the TGlobal pointer, the two TCryptIniFile pointers it
 * owns, UDF labels and imaging data. A constexpr catalogue maps each TSetting to a file, section,
 * key, type, default and read rule. The generic Read/Write methods look up a row by enum index and
 * reach the file through IniOf, which throws while the files are not open. StartGlobals must run
 * before GlobalObject or any setting access. EndGlobals deletes the object and resets the free
 * globals. Host defaults come from the [Hosts] section of install.ini, with built-in fallbacks.
 */
#include "foundation/Globals.h"

#include "foundation/InstallSettings.h"
#include "foundation/Utilities.h"
#include "platform/os/Folders.h"
#include "platform/os/HostLookup.h"
#include "platform/os/MachineIdentity.h"
#include "platform/os/RegionalSettings.h"

#include <QFile>
#include <memory>

namespace cvl {

TGlobal* Global = nullptr;
// Owned by the TGlobal object: set in its constructor and deleted and nulled in its destructor.
TCryptIniFile* UserCfgIni = nullptr;
TCryptIniFile* LocalIni = nullptr;
bool bRtcCallBusy = false;
TUdfLabels UdfLabels;
TImagingAnnotation ImagingAnnotation;
QString LogFileName;

namespace {

using F = TSettingFile;
using T = TSettingType;
using D = TSettingDefault;
using R = TReadRule;
using S = TSetting;

// Every file-backed property: where it lives, its default and how it reads. Rows follow the
// order of TSetting.
constexpr std::array<TSettingDef, 37> kCatalogue{{
    {S::DirectorAddr, "DirectorAddr", F::UserCfg, "Carevale", "DirectorIP", T::String,
     D::DirectorAddress, "", R::AsStored},
    {S::DirectorPort, "DirectorPort", F::UserCfg, "Carevale", "DirectorPort", T::Integer,
     D::Literal, "9011", R::AsStored},
    {S::ClientDownloadProtocol, "ClientDownloadProtocol", F::UserCfg, "Carevale",
     "ClientDownloadProtocol", T::String, D::Literal, "NEW", R::AsStored},
    {S::ClientDownloadAddress, "ClientDownloadAddress", F::UserCfg, "Carevale",
     "ClientDownloadAddress", T::String, D::WebAddress, "", R::AsStored},
    {S::ClientDownloadPort, "ClientDownloadPort", F::UserCfg, "Carevale", "ClientDownloadPort",
     T::Integer, D::Literal, "21", R::AsStored},
    {S::ClientDownloadAddressWEB, "ClientDownloadAddressWEB", F::UserCfg, "Carevale",
     "ClientDownloadAddressWEB", T::String, D::WebAddress, "", R::AsStored},
    {S::ClientDownloadAddressFTP, "ClientDownloadAddressFTP", F::UserCfg, "Carevale",
     "ClientDownloadAddressFTP", T::String, D::Literal, "NEW", R::AsStored},
    {S::ClientDownloadPortFTP, "ClientDownloadPortFTP", F::UserCfg, "Carevale",
     "ClientDownloadPortFTP", T::Integer, D::Literal, "21", R::AsStored},
    {S::SecureClientAdv, "SecureClientAdv", F::UserCfg, "Config", "SecureClientAdv", T::String,
     D::Literal, "", R::AsStored},
    {S::UseAppDir, "UseAppDir", F::UserCfg, "Config", "UseAppDir", T::Boolean, D::Literal, "0",
     R::AsStored},

    {S::ClientCaption, "ClientCaption", F::Local, "Carevale", "ClientCaption", T::String,
     D::Literal, "", R::AsStored},
    {S::LastAccess, "LastAccess", F::Local, "Carevale", "LastAccess", T::String, D::Literal, "",
     R::AsStored},
    {S::LastPracticeID, "LastPracticeID", F::Local, "Carevale", "practiceid", T::String, D::Literal,
     "", R::AsStored},
    {S::LoginCompany, "LoginCompany", F::Local, "Carevale", "Company", T::String, D::Literal, "",
     R::Trimmed},
    {S::LoginUser, "LoginUser", F::Local, "Carevale", "UserName", T::String, D::Literal, "",
     R::Trimmed},
    {S::LoginAQICompany, "LoginAQICompany", F::Local, "Carevale", "AQICompany", T::String,
     D::Literal, "", R::Trimmed},
    {S::LoginAQIuser, "LoginAQIuser", F::Local, "Carevale", "AQIUserName", T::String, D::Literal,
     "", R::Trimmed},
    {S::SkipTaskConf, "SkipTaskConf", F::Local, "Carevale", "SkipTaskConf", T::Boolean, D::Literal,
     "0", R::AsStored},
    {S::IsSuperDebug, "IsSuperDebug", F::Local, "Carevale", "SuperDebug", T::Boolean, D::Literal,
     "0", R::OnlyInDebugMode},
    {S::IsAllowEligibilityBatch, "IsAllowEligibilityBatch", F::Local, "Carevale",
     "AllowEligibilityBatch", T::Boolean, D::Literal, "0", R::AsStored},
    {S::IsAllowEligibilityRealTime, "IsAllowEligibilityRealTime", F::Local, "Carevale",
     "AllowEligibilityRealTime", T::Boolean, D::Literal, "0", R::AsStored},
    {S::IsAllowClaimStatusRealTime, "IsAllowClaimStatusRealTime", F::Local, "Carevale",
     "AllowClaimStatusRealTime", T::Boolean, D::Literal, "0", R::AsStored},
    {S::IsAllowEmdeon, "IsAllowEmdeon", F::Local, "Carevale", "AllowEmdeon", T::Boolean, D::Literal,
     "0", R::AsStored},
    {S::IsAllowEmdeonERA, "IsAllowEmdeonERA", F::Local, "Carevale", "AllowEmdeonERA", T::Boolean,
     D::Literal, "0", R::AsStored},
    {S::IsXNVQuality, "IsXNVQuality", F::Local, "Carevale", "AllowXNVQuality", T::Boolean,
     D::Literal, "0", R::AsStored},
    {S::FTPClientPath, "FTPClientPath", F::Local, "carevale", "FTPClientPath", T::String,
     D::Literal, "/release", R::AsStored},
    {S::WEBClientPath, "WEBClientPath", F::Local, "carevale", "WEBClientPath", T::String,
     D::Literal, "/release", R::AsStored},
    {S::TaskViewerWindow, "TaskViewerWindow", F::Local, "carevale", "taskviewerseparatewindow",
     T::Boolean, D::Literal, "1", R::AsStored},
    {S::ImagingWindow, "ImagingWindow", F::Local, "imaging", "separatewindow", T::Boolean,
     D::Literal, "0", R::AsStored},
    {S::SpreadsheetWindow, "SpreadsheetWindow", F::Local, "spreadsheet", "separatewindow",
     T::Boolean, D::Literal, "0", R::AsStored},
    {S::WordProcessorWindow, "WordProcessorWindow", F::Local, "wordprocessor", "separatewindow",
     T::Boolean, D::Literal, "0", R::AsStored},
    {S::ScannerDuplex, "ScannerDuplex", F::Local, "Imaging", "Duplex", T::Boolean, D::Literal, "0",
     R::AsStored},
    {S::ScannerOptional, "ScannerOptional", F::Local, "Imaging", "OptionalEngine", T::Boolean,
     D::Literal, "0", R::AsStored},
    {S::SplitImage, "SplitImage", F::Local, "Imaging", "splitImage", T::Integer, D::Literal, "125",
     R::AtLeast35},
    {S::DashboardSplit, "DashboardSplit", F::Local, "Dashboard", "splitTickler", T::Integer,
     D::Literal, "225", R::AsStored},
    {S::IsSSToolbarHidden, "IsSSToolbarHidden", F::Local, "SS", "HideToolbar", T::Boolean,
     D::Literal, "0", R::AsStored},
    {S::CacheVersion, "CacheVersion", F::Local, "Restriction", "Version", T::String, D::Literal,
     "0", R::AsStored},
}};

// SettingDefOf indexes the array by enum value, so row i must hold setting i; the static_assert
// turns a misordered row into a compile error.
constexpr bool RowsFollowEnum()
{
    for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
        if (static_cast<std::size_t>(kCatalogue[i].setting) != i)
            return false;
    }
    return true;
}
static_assert(RowsFollowEnum(), "catalogue rows must follow the order of TSetting");

// Built-in addresses; "install.ini" [Hosts] may override each of them.
const QString kHostsSection = QStringLiteral("Hosts");
const QString kBuiltInDirector = QStringLiteral("director.carevale.com");
const QString kBuiltInLegacyDirector = QStringLiteral("203.0.113.10");
const QString kBuiltInRetiredDirectors = QStringLiteral("203.0.113.10,203.0.113.11,198.51.100.20");
const QString kBuiltInWebAddress = QStringLiteral("https://download.carevale.com/");

// Splits the comma list, drops empty parts and trims the rest. For example, "x, y,,z" becomes x,
// y, z.
QStringList RetiredDirectorAddresses()
{
    QStringList list;
    for (const QString& part :
         InstallSettingOr(kHostsSection, QStringLiteral("RetiredDirectorAddresses"),
                          kBuiltInRetiredDirectors)
             .split(QLatin1Char(','), Qt::SkipEmptyParts))
        list.append(part.trimmed());
    return list;
}

// Catalogue strings are stored as Latin-1 literals so the table can stay constexpr; they are
// converted on each use.
QString Text(const char* latin1)
{
    return QString::fromLatin1(latin1);
}

// Director and web defaults are computed at call time, since they depend on the current date and
// on install.ini. Literal rows fall through to the row's own text.
QString DefaultOf(const TSettingDef& def)
{
    switch (def.defaultKind) {
    case D::DirectorAddress:
        return TGlobal::DEFAULT_DIRECTOR_ADDRESS();
    case D::WebAddress:
        return DefaultWebAddress();
    case D::Literal:
        break;
    }
    return Text(def.defaultText);
}

// Resets all labels, then numbers them from 1, e.g. Employer1 to Employer4; patient labels get
// only nine names.
void SetUdfDefaults(TUdfLabels& labels)
{
    const auto fill = [](auto& names, const char* stem, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            names[i] = Text(stem) + QString::number(i + 1);
    };
    labels = TUdfLabels{};
    fill(labels.arEmployerUdf, "Employer", 4);
    fill(labels.arStaffUdf, "Staff", 4);
    fill(labels.arFacilityUdf, "Facility", 4);
    fill(labels.arReferralUdf, "Referral", 4);
    fill(labels.arPolicyUdf, "Policy", 4);
    fill(labels.arPatientUdf, "Patient", 9); // the tenth stays empty
    fill(labels.arAnesthesiaTypeUdf, "AnesthesiaType", 4);
}

// Accepts a leading '-' or '/' and needs at least one character after it. For example,
// "/LocalHost" matches localhost with ignoreCase, but "-Console" does not match console, which is
// case-sensitive.
bool IsSwitch(const QString& argument, const QString& name, bool ignoreCase)
{
    if (argument.size() < 2 ||
        (argument.front() != QLatin1Char('-') && argument.front() != QLatin1Char('/')))
        return false;
    const QString rest = argument.mid(1);
    return ignoreCase ? AsciiLowerCase(rest) == AsciiLowerCase(name) : rest == name;
}

} // namespace

const std::array<TSettingDef, 37>& SettingCatalogue()
{
    return kCatalogue;
}

// Direct index by enum value, valid because RowsFollowEnum holds.
const TSettingDef& SettingDefOf(TSetting setting)
{
    return kCatalogue[static_cast<std::size_t>(setting)];
}

QByteArray GetIniCipherKey()
{
    return InstallHexKey(QStringLiteral("Keys"), QStringLiteral("KeyA"), 8);
}

QByteArray GetSessionCipherKey()
{
    return InstallHexKey(QStringLiteral("Keys"), QStringLiteral("KeyB"), 8);
}

QString DefaultWebAddress()
{
    return InstallSettingOr(kHostsSection, QStringLiteral("WebAddress"), kBuiltInWebAddress);
}

QString DefaultFtpHost()
{
    return InstallSettingOr(kHostsSection, QStringLiteral("DirectorAddress"), kBuiltInDirector);
}

TGlobal::TGlobal(const QStringList& arguments)
{
    // usercfg.ini first: it decides where the data folder is.
    auto userCfg = std::make_unique<TCryptIniFile>(
        os::FindFileNoCase(GetAppFolder(), QStringLiteral("usercfg.ini")));
    // Published before carevale.ini is opened, because finding the data folder depends on
    // usercfg.ini. If that open throws, the pointer is cleared and the unique_ptr deletes the
    // file, so no global is left dangling.
    UserCfgIni = userCfg.get();
    try {
        LocalIni =
            new TCryptIniFile(os::FindFileNoCase(GetDataFolder(), QStringLiteral("carevale.ini")));
    } catch (...) {
        UserCfgIni = nullptr;
        throw;
    }
    // Ownership moves to UserCfgIni only after both files have opened; the destructor deletes it.
    userCfg.release();

    UserID = QStringLiteral("Support");
    UserName = QStringLiteral("Support");
    SetPracticeID(QStringLiteral("Admin"));
    TicklerDate = QDateTime(QDate::currentDate(), QTime(0, 0));
    ServerDateTimeOffset = 0;
    AstaTimeoutMSec = 40000;
    iServerMsgChkTime = 10;
    bRtcCallBusy = false;

    IPAddress = os::MachineIdentity::LocalIPv4Address();
    ComputerUser =
        os::MachineIdentity::ComputerName() + QLatin1Char('\\') + os::MachineIdentity::UserName();

    // Index 0 is skipped; each remaining argument is tested against both switches.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (IsSwitch(arguments[i], QStringLiteral("localhost"), true))
            LocalHost = true;
        if (IsSwitch(arguments[i], QStringLiteral("console"), false))
            ConsoleLaunch = true;
    }

    // Read straight from the file with default 0; only a stored 1 turns it on.
    bBreakOutImaging =
        LocalIni->ReadInteger(QStringLiteral("imaging"), QStringLiteral("separatewindow"), 0) == 1;

    MacAddressList = os::MachineIdentity::MacAddresses();
    // Keeps the first MAC address, or "Unknown" when none is found; the list is then cleared, so
    // only MACAddress holds it.
    MACAddress = MacAddressList.isEmpty() ? QStringLiteral("Unknown") : MacAddressList.first();
    MacAddressList.clear();

    SkipControlCheck = false;
    LogFileName = QStringLiteral("c:\\CarevaleLog.txt");
    // Every date text of the process, shown or parsed, reads month first.
    os::RegionalSettings::SetShortDateFormat(QStringLiteral("MM/dd/yyyy"));
    ImagingAnnotation.sBatchID.clear();
    ImagingAnnotation.sBatchPracIdVerify.clear();
    SetUdfDefaults(UdfLabels);
}

TGlobal::~TGlobal()
{
    bRtcCallBusy = false;
    RemitDateList.clear();
    StringList3.clear();
    StringList2.clear();
    MacAddressList.clear();
    delete UserCfgIni;
    UserCfgIni = nullptr;
    delete LocalIni;
    LocalIni = nullptr;
}

QString TGlobal::DEFAULT_DIRECTOR_ADDRESS()
{
    return DEFAULT_DIRECTOR_ADDRESS(QDateTime::currentDateTime());
}

// Only the date part is compared with the fixed cut-off. Earlier dates use the legacy address from
// install.ini or its built-in value; later ones use DefaultFtpHost.
QString TGlobal::DEFAULT_DIRECTOR_ADDRESS(const QDateTime& now)
{
    // 16 April 2018 00:00:00 is a day boundary, so the date alone decides.
    if (now.date() < QDate(2018, 4, 16))
        return InstallSettingOr(kHostsSection, QStringLiteral("LegacyDirectorAddress"),
                                kBuiltInLegacyDirector);
    return DefaultFtpHost();
}

// Throws when StartGlobals has not run or EndGlobals has already deleted the object.
TGlobal& GlobalObject()
{
    if (Global == nullptr)
        throw Exception(QStringLiteral("The settings object has not been started."));
    return *Global;
}

// UserCfg selects UserCfgIni and any other file selects LocalIni; both are null after EndGlobals
// or a failed construction.
TCryptIniFile* TGlobal::IniOf(TSettingFile file) const
{
    TCryptIniFile* ini = file == TSettingFile::UserCfg ? UserCfgIni : LocalIni;
    if (!ini)
        throw Exception(QStringLiteral("The settings files are not open."));
    return ini;
}

// An entry stored in the clear wins and is read through the catalogue with an empty default;
// otherwise the secure entry is read, also defaulting to empty.
QString TGlobal::SecureClientAdv() const
{
    const TSettingDef& def = SettingDefOf(TSetting::SecureClientAdv);
    TCryptIniFile* ini = IniOf(def.file);
    if (ini->ValueExists(Text(def.section), Text(def.key)))
        return ReadSettingText(TSetting::SecureClientAdv);
    return ini->ReadStringSecure(Text(def.section), Text(def.key), QString());
}

void TGlobal::SetSecureClientAdv(const QString& v)
{
    const TSettingDef& def = SettingDefOf(TSetting::SecureClientAdv);
    TCryptIniFile* ini = IniOf(def.file);
    TIniFileBatch batch(*ini);
    ini->WriteStringSecure(Text(def.section), Text(def.key), v);
    // The entry in the clear would otherwise still be read first.
    ini->DeleteKey(Text(def.section), Text(def.key));
    // Commit is reached only after both the secure write and the delete have returned.
    batch.Commit();
}

QString TGlobal::ReadSettingText(TSetting setting) const
{
    const TSettingDef& def = SettingDefOf(setting);
    const QString value =
        IniOf(def.file)->ReadString(Text(def.section), Text(def.key), DefaultOf(def));
    // Only Trimmed rows, such as the login company and user, are trimmed on read.
    return def.rule == TReadRule::Trimmed ? SuiteTrim(value) : value;
}

int TGlobal::ReadSettingInteger(TSetting setting) const
{
    const TSettingDef& def = SettingDefOf(setting);
    // The default text is parsed with 0 as fallback. AtLeast35 raises low values: a stored
    // SplitImage of 20 reads as 35, while the default 125 passes unchanged.
    const int value = IniOf(def.file)->ReadInteger(Text(def.section), Text(def.key),
                                                   TIniFile::StrToIntDef(DefaultOf(def), 0));
    return def.rule == TReadRule::AtLeast35 && value < 35 ? 35 : value;
}

bool TGlobal::ReadSettingBool(TSetting setting) const
{
    const TSettingDef& def = SettingDefOf(setting);
    // Rows marked OnlyInDebugMode read false without touching the file unless DebugMode is set.
    if (def.rule == TReadRule::OnlyInDebugMode && !DebugMode)
        return false;
    // Default text "0" gives false and "1" gives true.
    return IniOf(def.file)->ReadBool(Text(def.section), Text(def.key),
                                     TIniFile::StrToIntDef(DefaultOf(def), 0) != 0);
}

// Writes apply no read rule, so text is stored exactly as given, untrimmed.
void TGlobal::WriteSettingText(TSetting setting, const QString& value)
{
    const TSettingDef& def = SettingDefOf(setting);
    IniOf(def.file)->WriteString(Text(def.section), Text(def.key), value);
}

void TGlobal::WriteSettingInteger(TSetting setting, int value)
{
    const TSettingDef& def = SettingDefOf(setting);
    IniOf(def.file)->WriteInteger(Text(def.section), Text(def.key), value);
}

void TGlobal::WriteSettingBool(TSetting setting, bool value)
{
    const TSettingDef& def = SettingDefOf(setting);
    IniOf(def.file)->WriteBool(Text(def.section), Text(def.key), value);
}

// A blank or retired address is replaced by the date-dependent default. The check uses the trimmed
// text, but an accepted address is returned as stored, spaces included.
QString TGlobal::DirectorAddress() const
{
    const QString stored = DirectorAddr();
    const QString trimmed = SuiteTrim(stored);
    if (trimmed.isEmpty() || RetiredDirectorAddresses().contains(trimmed))
        return DEFAULT_DIRECTOR_ADDRESS();
    return stored;
}

// When the address equals its NumericOnly form, trim aside, it is returned unchanged as a literal.
// Otherwise it is resolved, and the first IPv4 result is returned, or an empty string when the
// lookup finds none.
QString TGlobal::DirectorIP() const
{
    const QString address = DirectorAddress();
    if (SameTrimmedText(address, NumericOnly(address)))
        return address;
    const QStringList resolved = os::HostLookup::ResolveIPv4(SuiteTrim(address));
    return resolved.isEmpty() ? QString() : resolved.first();
}

void TGlobal::ClearLocalSection(const QString& sSection)
{
    IniOf(TSettingFile::Local)->EraseSection(sSection);
    // Clearing a section also deletes Rbuilder.ini from the data folder.
    QFile::remove(os::FindFileNoCase(GetDataFolder(), QStringLiteral("Rbuilder.ini")));
}

QString TGlobal::GetImportScriptFileType(const QString& ScriptType, const QString& ScriptName) const
{
    const QString fallback = QStringLiteral("*.txt");
    // Any std::exception, including IniOf throwing while the files are closed, yields "*.txt". The
    // section is the type plus "_Script", e.g. "Claim" gives "Claim_Script".
    try {
        return IniOf(TSettingFile::Local)
            ->ReadString(ScriptType + QStringLiteral("_Script"), ScriptName, fallback);
    } catch (const std::exception&) {
        return fallback;
    }
}

void TGlobal::SetImportScriptFileType(const QString& ScriptType, const QString& ScriptName,
                                      const QString& FileType)
{
    IniOf(TSettingFile::Local)
        ->WriteString(ScriptType + QStringLiteral("_Script"), ScriptName, FileType);
}

// Entries are "name=value", where name is kind plus PracticeID and is matched case-insensitively;
// the first match wins. For example, kind "ERA" with practice "Admin" looks up "ERAAdmin".
QString TGlobal::ReadRemitDate(const QString& kind) const
{
    const QString name = kind + PracticeID();
    for (const QString& line : RemitDateList) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && line.left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return {};
}

// A match keeps its original key spelling and replaces only the value, and an empty value removes
// the entry. With no match, the entry is appended even when the value is empty, e.g. "ERAAdmin=".
void TGlobal::WriteRemitDate(const QString& kind, const QString& value)
{
    const QString name = kind + PracticeID();
    for (qsizetype i = 0; i < RemitDateList.size(); ++i) {
        const qsizetype eq = RemitDateList[i].indexOf(QLatin1Char('='));
        if (eq >= 0 && RemitDateList[i].left(eq).compare(name, Qt::CaseInsensitive) == 0) {
            if (value.isEmpty())
                RemitDateList.removeAt(i);
            else
                RemitDateList[i] = RemitDateList[i].left(eq + 1) + value;
            return;
        }
    }
    RemitDateList.append(name + QLatin1Char('=') + value);
}

void StartGlobals(const QStringList& arguments)
{
    // Does nothing when Global already exists, so repeated calls keep the first object and its
    // arguments.
    if (!Global)
        Global = new TGlobal(arguments);
}

void EndGlobals()
{
    // Deleting a null Global is harmless, so calling this twice is allowed; the destructor also
    // clears both ini pointers.
    delete Global;
    Global = nullptr;
    ImagingAnnotation = TImagingAnnotation{};
    UdfLabels = TUdfLabels{};
    LogFileName.clear();
}

} // namespace cvl
