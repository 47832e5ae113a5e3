#include "foundation/Globals.h"

namespace cvl {
// First cut: the catalogue and start-up follow.
TGlobal* Global = nullptr;
TCryptIniFile* UserCfgIni = nullptr;
TCryptIniFile* LocalIni = nullptr;
bool bRtcCallBusy = false;
TUdfLabels UdfLabels;
TImagingAnnotation ImagingAnnotation;
QString LogFileName;

namespace {
const std::array<TSettingDef, 37> kCatalogue{};
}
const std::array<TSettingDef, 37>& SettingCatalogue()
{
    return kCatalogue;
}
const TSettingDef& SettingDefOf(TSetting setting)
{
    return kCatalogue[static_cast<std::size_t>(setting)];
}

TGlobal::TGlobal(const QStringList&) {}
TGlobal::~TGlobal() = default;
QString TGlobal::DEFAULT_DIRECTOR_ADDRESS()
{
    return {};
}
QString TGlobal::DEFAULT_DIRECTOR_ADDRESS(const QDateTime&)
{
    return {};
}
void TGlobal::ClearLocalSection(const QString&) {}
QString TGlobal::GetImportScriptFileType(const QString&, const QString&) const
{
    return QStringLiteral("*.txt");
}
void TGlobal::SetImportScriptFileType(const QString&, const QString&, const QString&) {}
QString TGlobal::ReadSettingText(TSetting) const
{
    return {};
}
int TGlobal::ReadSettingInteger(TSetting) const
{
    return 0;
}
bool TGlobal::ReadSettingBool(TSetting) const
{
    return false;
}
void TGlobal::WriteSettingText(TSetting, const QString&) {}
void TGlobal::WriteSettingInteger(TSetting, int) {}
void TGlobal::WriteSettingBool(TSetting, bool) {}
QString TGlobal::DirectorAddress() const
{
    return {};
}
QString TGlobal::DirectorIP() const
{
    return {};
}
TCryptIniFile* TGlobal::IniOf(TSettingFile) const
{
    return nullptr;
}
QString TGlobal::ReadRemitDate(const QString&) const
{
    return {};
}
void TGlobal::WriteRemitDate(const QString&, const QString&) {}
QByteArray GetIniCipherKey()
{
    return {};
}
QByteArray GetSessionCipherKey()
{
    return {};
}
QString DefaultFtpHost()
{
    return {};
}
QString DefaultWebAddress()
{
    return {};
}
void StartGlobals(const QStringList&) {}
void EndGlobals() {}
} // namespace cvl
