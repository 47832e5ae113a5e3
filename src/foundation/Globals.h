#pragma once

#include "foundation/GlobalsSuiteFields.h"
#include "foundation/ccCrypt.h"

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

namespace cvl {

// The file-backed settings of the catalogue, one per property.
enum class TSetting
{
    // usercfg.ini
    DirectorAddr,
    DirectorPort,
    ClientDownloadProtocol,
    ClientDownloadAddress,
    ClientDownloadPort,
    ClientDownloadAddressWEB,
    ClientDownloadAddressFTP,
    ClientDownloadPortFTP,
    SecureClientAdv,
    UseAppDir,
    // carevale.ini
    ClientCaption,
    LastAccess,
    LastPracticeID,
    LoginCompany,
    LoginUser,
    LoginAQICompany,
    LoginAQIuser,
    SkipTaskConf,
    IsSuperDebug,
    IsAllowEligibilityBatch,
    IsAllowEligibilityRealTime,
    IsAllowClaimStatusRealTime,
    IsAllowEmdeon,
    IsAllowEmdeonERA,
    IsXNVQuality,
    FTPClientPath,
    WEBClientPath,
    TaskViewerWindow,
    ImagingWindow,
    SpreadsheetWindow,
    WordProcessorWindow,
    ScannerDuplex,
    ScannerOptional,
    SplitImage,
    DashboardSplit,
    IsSSToolbarHidden,
    CacheVersion,
};

enum class TSettingFile
{
    UserCfg,
    Local
};
enum class TSettingType
{
    String,
    Integer,
    Boolean
};
enum class TSettingDefault
{
    Literal,
    DirectorAddress,
    WebAddress
};
enum class TReadRule
{
    AsStored,
    Trimmed,
    AtLeast35,       // SplitImage: below 35 reads 35, the stored value left alone
    OnlyInDebugMode, // IsSuperDebug: False without reading while DebugMode is False
};

// One row of the catalogue: where a property lives and how it reads.
struct TSettingDef
{
    TSetting setting;
    const char* property;
    TSettingFile file;
    const char* section;
    const char* key;
    TSettingType type;
    TSettingDefault defaultKind;
    const char* defaultText; // for TSettingDefault::Literal: "1"/"0" for Booleans
    TReadRule rule;
};

// The whole catalogue, in table order.
const std::array<TSettingDef, 37>& SettingCatalogue();
const TSettingDef& SettingDefOf(TSetting setting);

// The suite's settings object: both settings files, the machine and user identity, the switches
// and the run-time fields the modules share (those the launcher never touches are declared in
// TGlobalSuiteFields). File-backed properties read their key at each call and write it at once.
class TGlobal : public TGlobalSuiteFields
{
public:
    explicit TGlobal(const QStringList& arguments);
    ~TGlobal();
    Q_DISABLE_COPY_MOVE(TGlobal)

    // Default director address by the current date (or `now` for tests): the host name from
    // 16 April 2018 00:00:00 local time on, the legacy address before.
    static QString DEFAULT_DIRECTOR_ADDRESS();
    static QString DEFAULT_DIRECTOR_ADDRESS(const QDateTime& now);
    static int DEFAULT_DIRECTOR_PORT() { return 9011; }

    void ClearLocalSection(const QString& sSection);
    QString GetImportScriptFileType(const QString& ScriptType, const QString& ScriptName) const;
    void SetImportScriptFileType(const QString& ScriptType, const QString& ScriptName,
                                 const QString& FileType);

    // Generic access through the catalogue (the typed properties below are thin wrappers).
    QString ReadSettingText(TSetting setting) const;
    int ReadSettingInteger(TSetting setting) const;
    bool ReadSettingBool(TSetting setting) const;
    void WriteSettingText(TSetting setting, const QString& value);
    void WriteSettingInteger(TSetting setting, int value);
    void WriteSettingBool(TSetting setting, bool value);

    // usercfg.ini
    QString DirectorAddr() const { return ReadSettingText(TSetting::DirectorAddr); }
    void SetDirectorAddr(const QString& v) { WriteSettingText(TSetting::DirectorAddr, v); }
    QString DirectorAddress() const;
    QString DirectorIP() const;
    int DirectorPort() const { return ReadSettingInteger(TSetting::DirectorPort); }
    void SetDirectorPort(int v) { WriteSettingInteger(TSetting::DirectorPort, v); }
    QString ClientDownloadProtocol() const
    {
        return ReadSettingText(TSetting::ClientDownloadProtocol);
    }
    void SetClientDownloadProtocol(const QString& v)
    {
        WriteSettingText(TSetting::ClientDownloadProtocol, v);
    }
    QString ClientDownloadAddress() const
    {
        return ReadSettingText(TSetting::ClientDownloadAddress);
    }
    void SetClientDownloadAddress(const QString& v)
    {
        WriteSettingText(TSetting::ClientDownloadAddress, v);
    }
    int ClientDownloadPort() const { return ReadSettingInteger(TSetting::ClientDownloadPort); }
    void SetClientDownloadPort(int v) { WriteSettingInteger(TSetting::ClientDownloadPort, v); }
    QString ClientDownloadAddressWEB() const
    {
        return ReadSettingText(TSetting::ClientDownloadAddressWEB);
    }
    void SetClientDownloadAddressWEB(const QString& v)
    {
        WriteSettingText(TSetting::ClientDownloadAddressWEB, v);
    }
    QString ClientDownloadAddressFTP() const
    {
        return ReadSettingText(TSetting::ClientDownloadAddressFTP);
    }
    void SetClientDownloadAddressFTP(const QString& v)
    {
        WriteSettingText(TSetting::ClientDownloadAddressFTP, v);
    }
    int ClientDownloadPortFTP() const
    {
        return ReadSettingInteger(TSetting::ClientDownloadPortFTP);
    }
    void SetClientDownloadPortFTP(int v)
    {
        WriteSettingInteger(TSetting::ClientDownloadPortFTP, v);
    }
    // The settings password is kept as a secure entry (name and value enciphered with key A);
    // a file that still holds it in the clear under its own name is read as it is, until the
    // password is next written.
    QString SecureClientAdv() const;
    void SetSecureClientAdv(const QString& v);
    bool UseAppDir() const { return ReadSettingBool(TSetting::UseAppDir); }
    void SetUseAppDir(bool v) { WriteSettingBool(TSetting::UseAppDir, v); }

    // carevale.ini
    QString ClientCaption() const { return ReadSettingText(TSetting::ClientCaption); }
    void SetClientCaption(const QString& v) { WriteSettingText(TSetting::ClientCaption, v); }
    QString LastAccess() const { return ReadSettingText(TSetting::LastAccess); }
    void SetLastAccess(const QString& v) { WriteSettingText(TSetting::LastAccess, v); }
    QString LastPracticeID() const { return ReadSettingText(TSetting::LastPracticeID); }
    void SetLastPracticeID(const QString& v) { WriteSettingText(TSetting::LastPracticeID, v); }
    QString LoginCompany() const { return ReadSettingText(TSetting::LoginCompany); }
    void SetLoginCompany(const QString& v) { WriteSettingText(TSetting::LoginCompany, v); }
    QString LoginUser() const { return ReadSettingText(TSetting::LoginUser); }
    void SetLoginUser(const QString& v) { WriteSettingText(TSetting::LoginUser, v); }
    QString LoginAQICompany() const { return ReadSettingText(TSetting::LoginAQICompany); }
    void SetLoginAQICompany(const QString& v) { WriteSettingText(TSetting::LoginAQICompany, v); }
    QString LoginAQIuser() const { return ReadSettingText(TSetting::LoginAQIuser); }
    void SetLoginAQIuser(const QString& v) { WriteSettingText(TSetting::LoginAQIuser, v); }
    bool SkipTaskConf() const { return ReadSettingBool(TSetting::SkipTaskConf); }
    void SetSkipTaskConf(bool v) { WriteSettingBool(TSetting::SkipTaskConf, v); }
    bool IsSuperDebug() const { return ReadSettingBool(TSetting::IsSuperDebug); }
    void SetIsSuperDebug(bool v) { WriteSettingBool(TSetting::IsSuperDebug, v); }
    bool IsAllowEligibilityBatch() const
    {
        return ReadSettingBool(TSetting::IsAllowEligibilityBatch);
    }
    void SetIsAllowEligibilityBatch(bool v)
    {
        WriteSettingBool(TSetting::IsAllowEligibilityBatch, v);
    }
    bool IsAllowEligibilityRealTime() const
    {
        return ReadSettingBool(TSetting::IsAllowEligibilityRealTime);
    }
    void SetIsAllowEligibilityRealTime(bool v)
    {
        WriteSettingBool(TSetting::IsAllowEligibilityRealTime, v);
    }
    bool IsAllowEligibility() const
    {
        return IsAllowEligibilityBatch() || IsAllowEligibilityRealTime();
    }
    bool IsAllowClaimStatusRealTime() const
    {
        return ReadSettingBool(TSetting::IsAllowClaimStatusRealTime);
    }
    void SetIsAllowClaimStatusRealTime(bool v)
    {
        WriteSettingBool(TSetting::IsAllowClaimStatusRealTime, v);
    }
    bool IsAllowEmdeon() const { return ReadSettingBool(TSetting::IsAllowEmdeon); }
    void SetIsAllowEmdeon(bool v) { WriteSettingBool(TSetting::IsAllowEmdeon, v); }
    bool IsAllowEmdeonERA() const { return ReadSettingBool(TSetting::IsAllowEmdeonERA); }
    void SetIsAllowEmdeonERA(bool v) { WriteSettingBool(TSetting::IsAllowEmdeonERA, v); }
    bool IsXNVQuality() const { return ReadSettingBool(TSetting::IsXNVQuality); }
    void SetIsXNVQuality(bool v) { WriteSettingBool(TSetting::IsXNVQuality, v); }
    QString FTPClientPath() const { return ReadSettingText(TSetting::FTPClientPath); }
    void SetFTPClientPath(const QString& v) { WriteSettingText(TSetting::FTPClientPath, v); }
    QString WEBClientPath() const { return ReadSettingText(TSetting::WEBClientPath); }
    void SetWEBClientPath(const QString& v) { WriteSettingText(TSetting::WEBClientPath, v); }
    bool TaskViewerWindow() const { return ReadSettingBool(TSetting::TaskViewerWindow); }
    void SetTaskViewerWindow(bool v) { WriteSettingBool(TSetting::TaskViewerWindow, v); }
    bool ImagingWindow() const { return ReadSettingBool(TSetting::ImagingWindow); }
    void SetImagingWindow(bool v) { WriteSettingBool(TSetting::ImagingWindow, v); }
    bool SpreadsheetWindow() const { return ReadSettingBool(TSetting::SpreadsheetWindow); }
    void SetSpreadsheetWindow(bool v) { WriteSettingBool(TSetting::SpreadsheetWindow, v); }
    bool WordProcessorWindow() const { return ReadSettingBool(TSetting::WordProcessorWindow); }
    void SetWordProcessorWindow(bool v) { WriteSettingBool(TSetting::WordProcessorWindow, v); }
    bool ScannerDuplex() const { return ReadSettingBool(TSetting::ScannerDuplex); }
    void SetScannerDuplex(bool v) { WriteSettingBool(TSetting::ScannerDuplex, v); }
    bool ScannerOptional() const { return ReadSettingBool(TSetting::ScannerOptional); }
    void SetScannerOptional(bool v) { WriteSettingBool(TSetting::ScannerOptional, v); }
    int SplitImage() const { return ReadSettingInteger(TSetting::SplitImage); }
    void SetSplitImage(int v) { WriteSettingInteger(TSetting::SplitImage, v); }
    int DashboardSplit() const { return ReadSettingInteger(TSetting::DashboardSplit); }
    void SetDashboardSplit(int v) { WriteSettingInteger(TSetting::DashboardSplit, v); }
    bool IsSSToolbarHidden() const { return ReadSettingBool(TSetting::IsSSToolbarHidden); }
    void SetIsSSToolbarHidden(bool v) { WriteSettingBool(TSetting::IsSSToolbarHidden, v); }
    QString CacheVersion() const { return ReadSettingText(TSetting::CacheVersion); }
    void SetCacheVersion(const QString& v) { WriteSettingText(TSetting::CacheVersion, v); }

    // Held in memory only.
    QString PracticeID() const { return FPracticeID; }
    void SetPracticeID(const QString& v) { FPracticeID = v; }
    QString Password() const { return FPassword; }
    void SetPassword(const QString& v) { FPassword = v; }
    QString LastRemitDateIns() const { return ReadRemitDate(QStringLiteral("Ins")); }
    void SetLastRemitDateIns(const QString& v) { WriteRemitDate(QStringLiteral("Ins"), v); }
    QString LastRemitDateSelf() const { return ReadRemitDate(QStringLiteral("Self")); }
    void SetLastRemitDateSelf(const QString& v) { WriteRemitDate(QStringLiteral("Self"), v); }
    bool IsAQIDBConnected() const { return bAQIDBConnected; }
    void SetIsAQIDBConnected(bool v) { bAQIDBConnected = v; }
    bool IsAllowVisitOutcomes() const { return bAllowVisitOutcomes; }
    void SetIsAllowVisitOutcomes(bool v) { bAllowVisitOutcomes = v; }
    bool IsHB128Processing() const { return bHB128Processing; }
    void SetIsHB128Processing(bool v) { bHB128Processing = v; }
    bool IsCallCenterSharePoint() const { return bIsCallCenterSharePoint; }
    void SetIsCallCenterSharePoint(bool v) { bIsCallCenterSharePoint = v; }
    bool IsLumetraExport() const { return bIsLumetraExport; }
    void SetIsLumetraExport(bool v) { bIsLumetraExport = v; }
    bool IsAccountClassPrompt() const { return bIsAccountClassPrompt; }
    void SetIsAccountClassPrompt(bool v) { bIsAccountClassPrompt = v; }

    // The fields the launcher and this object's own rules use; the suite's other run-time fields
    // are in TGlobalSuiteFields.
    QString Company;            // the company of the sign-in in progress, set by the sign-in
    QString IPAddress;          // the machine's IPv4 address, sent at sign-in
    QString ComputerUser;       // computer name, backslash, user name; sent at sign-in
    QString MACAddress;         // first MAC address or "Unknown", sent at sign-in
    bool LocalHost = false;     // switch "localhost": the client runs against the local server
    bool ConsoleLaunch = false; // switch "console": recorded only
    bool DebugMode = false;     // gates IsSuperDebug; nothing here sets it
    // Days (fraction = time of day) added to the local time where the server's time is needed.
    double ServerDateTimeOffset = 0;

    // The MAC scratch list (empty except while the constructor runs) and the remit dates.
    QStringList MacAddressList, RemitDateList;

private:
    TCryptIniFile* IniOf(TSettingFile file) const;
    QString ReadRemitDate(const QString& kind) const;
    void WriteRemitDate(const QString& kind, const QString& value);

    bool bAQIDBConnected = false;
    bool bAllowVisitOutcomes = false;
    QString FPassword;
    QString FPracticeID;
    bool bIsCallCenterSharePoint = false;
    QMutex FLock; // kept for the suite's modules; nothing here enters it
};

// Unit state. Each variable has one writer, named here; everything else only reads it, on the
// user-interface thread, with no lock.
//
// Global: the one settings object, made by StartGlobals and freed by EndGlobals (GlobalsScope
// does both, around the program and around each test); null outside that span. Code that cannot
// work without it takes GlobalObject(), which throws cvl::Exception when it has not been started.
extern TGlobal* Global;
TGlobal& GlobalObject();
// UserCfgIni ("usercfg.ini", program folder) and LocalIni ("carevale.ini", data folder): opened by
// TGlobal's constructor, closed by its destructor; null outside. Settings are read and written
// through Global's properties; the files serve the keys no property covers (window positions, the
// login form's clean-up, GetDataFolder's UseAppDir, read before Global exists).
extern TCryptIniFile* UserCfgIni;
extern TCryptIniFile* LocalIni;
// True while a remote call is pending: set and cleared by TccRtcClientModule around each call
// (and cleared by TGlobal's constructor and destructor); read by the standard button and the
// progress window.
extern bool bRtcCallBusy;
// Set to their defaults by TGlobal's constructor, emptied by EndGlobals.
extern TUdfLabels UdfLabels;
extern TImagingAnnotation ImagingAnnotation;
extern QString LogFileName;

// Key A (settings texts) and key B (remote-call secure key): 8 bytes each, decoded from
// "install.ini" at each call; throws when the setting is missing or malformed.
QByteArray GetIniCipherKey();
QByteArray GetSessionCipherKey();

// Host of the default FTP download server: the host of the default director address.
QString DefaultFtpHost();
// Web address of the suite's download site, ending in "/".
QString DefaultWebAddress();

// The unit's start and end: StartGlobals makes Global once (arguments as QCoreApplication gives
// them, the program's own path first); EndGlobals frees it.
void StartGlobals(const QStringList& arguments);
void EndGlobals();

class GlobalsScope
{
public:
    explicit GlobalsScope(const QStringList& arguments) { StartGlobals(arguments); }
    ~GlobalsScope() { EndGlobals(); }
    Q_DISABLE_COPY_MOVE(GlobalsScope)
};

} // namespace cvl
