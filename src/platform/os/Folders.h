#pragma once

#include <QString>

namespace cvl::os {

// Folder of the running executable, with a trailing "/".
QString ProgramFolder();

// Lets a test run the code against a program folder of its own; an empty text restores the
// executable's folder.
void SetProgramFolderOverride(const QString& folder);

// The per-user application-data folder ($XDG_DATA_HOME, else ~/.local/share), with a trailing "/";
// empty when the system has none.
QString ApplicationDataFolder();

// The path of `name` in `folder`: an existing entry whose name matches without regard to ASCII
// case when there is one (the suite's files were named on a case-blind file system), else
// `folder` + `name` as written. `folder` ends with "/".
QString FindFileNoCase(const QString& folder, const QString& name);

// Deletes a folder with everything in it, outright; a link in its place goes, not what it points
// to. True when nothing of it is left; false also when there was no folder.
bool RemoveFolderTree(const QString& path);

// Appends "/" unless the text already ends with one.
QString WithTrailingSlash(const QString& folder);

} // namespace cvl::os
