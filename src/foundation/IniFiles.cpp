#include "foundation/IniFiles.h"

namespace cvl {
// First cut: the file rules follow.
TIniFile::TIniFile(const QString& fileName) : FFileName(fileName) {}
TIniFile::~TIniFile() = default;
QString TIniFile::ReadString(const QString&, const QString&, const QString& def) const
{
    return def;
}
void TIniFile::WriteString(const QString&, const QString&, const QString&) {}
int TIniFile::ReadInteger(const QString&, const QString&, int def) const
{
    return def;
}
void TIniFile::WriteInteger(const QString&, const QString&, int) {}
bool TIniFile::ReadBool(const QString&, const QString&, bool def) const
{
    return def;
}
void TIniFile::WriteBool(const QString&, const QString&, bool) {}
double TIniFile::ReadFloat(const QString&, const QString&, double def) const
{
    return def;
}
void TIniFile::WriteFloat(const QString&, const QString&, double) {}
QDateTime TIniFile::ReadDateTime(const QString&, const QString&, const QDateTime& def) const
{
    return def;
}
void TIniFile::WriteDateTime(const QString&, const QString&, const QDateTime&) {}
bool TIniFile::SectionExists(const QString&) const
{
    return false;
}
bool TIniFile::ValueExists(const QString&, const QString&) const
{
    return false;
}
QStringList TIniFile::ReadSection(const QString&) const
{
    return {};
}
QStringList TIniFile::ReadSections() const
{
    return {};
}
QStringList TIniFile::ReadSectionValues(const QString&) const
{
    return {};
}
void TIniFile::EraseSection(const QString&) {}
void TIniFile::DeleteKey(const QString&, const QString&) {}
int TIniFile::StrToIntDef(const QString&, int def)
{
    return def;
}
} // namespace cvl
