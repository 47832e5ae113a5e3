/*
 * Finds the suite's folders and looks up and removes files in them. ProgramFolder returns a test
 * override when one is set, else the executable's folder, worked out once; each folder it hands
 * out ends with "/", as FindFileNoCase needs when it joins folder and name.
 */
#include "platform/os/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace cvl::os {

namespace {

QString& ProgramFolderOverride()
{
    static QString folder;
    return folder;
}

bool SameAsciiNoCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        // Only a to z are folded, so "Cvl.ini" matches "CVL.INI" but accented letters must match
        // exactly.
        if (x >= u'a' && x <= u'z')
            x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z')
            y = char16_t(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

QString WithTrailingSlash(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

QString ProgramFolder()
{
    if (!ProgramFolderOverride().isEmpty())
        return ProgramFolderOverride();
    // Resolved once per process; a later override still wins because it is checked first.
    static const QString folder = [] {
        const QFileInfo exe(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
        return WithTrailingSlash(exe.absolutePath());
    }();
    return folder;
}

void SetProgramFolderOverride(const QString& folder)
{
    ProgramFolderOverride() = folder.isEmpty() ? QString() : WithTrailingSlash(folder);
}

QString ApplicationDataFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return folder.isEmpty() ? QString() : WithTrailingSlash(folder);
}

QString FindFileNoCase(const QString& folder, const QString& name)
{
    const QString exact = folder + name;
    if (QFileInfo::exists(exact))
        return exact;
    const QDir dir(folder);
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (SameAsciiNoCase(entry, name))
            return folder + entry;
    }
    // When no entry matches, the path as written is returned all the same.
    return exact;
}

bool RemoveFolderTree(const QString& path)
{
    const QFileInfo folder(path);
    // A link is removed as a file, so what it points to is left alone.
    if (folder.isSymLink())
        return QFile::remove(path);
    if (!folder.isDir())
        return false;
    // True only when removal reports success and the path is gone.
    return QDir(path).removeRecursively() && !QFileInfo::exists(path);
}

} // namespace cvl::os
