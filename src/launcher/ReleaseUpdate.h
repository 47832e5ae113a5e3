#pragma once

#include <QString>
#include <chrono>

namespace cvl {

// Brings the program folder up to date with a new release: fetches every file of DLFiles (";"
// separated) into it in list order, each checked against its signature and at most twice the
// size DLSizes gives for it, stopping at the first that fails (with a message naming its remote
// location and why), and unpacks release archives (".fxc") there. The whole update holds the
// program folder's update lock (platform/update), settles what a killed update left once it has
// it, and waits, bounded, while another user's update holds it, saying so in the progress window.
// Names containing "cvlaqi" are skipped. ClientFile follows the name in hand. Returns the success
// of the last download attempted, false when none was. Errors while moving files or unpacking pass
// on to the caller, after the program file of the archive is put back in place. AddressInternal is
// not used: the download paths are already stored.
bool DownloadRelease(const QString& AddressInternal, const QString& DLFiles, const QString& DLSizes,
                     QString& ClientFile);

// Test seam: how long an update waits for another user's update of the same program folder
// (update::kUpdateLockBound unless set).
void SetUpdateLockBound(std::chrono::milliseconds Bound);

// Removes the data folder's "cache", "taskdata" and "exceptions" folders with their contents;
// missing folders and ones that cannot be removed are passed over.
void CleanDataFolderCaches();

// The file name the release server keeps FileName under (lower case, as it is fetched), which
// its signature must name.
QString ReleaseSignedName(const QString& FileName);

// True for a name that can only mean a file in the program folder: not empty, no "\", "/" or
// ":", not "." or "..".
bool IsPlainReleaseFileName(const QString& Name);

} // namespace cvl
