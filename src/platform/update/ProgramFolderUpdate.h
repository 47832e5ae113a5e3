#pragma once

// The update state of a program folder that several users share: the lock that lets one release
// update run at a time, the names of what an update leaves while it runs (temporary downloads,
// backups of replaced files, the record of a program file moved aside), and the settle that puts
// the folder right after an update was killed. Every name read from the folder is checked to be a
// plain name in it and used only relative to the folder's descriptor, never through a link.

#include "platform/archive/PosixFile.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <string_view>

namespace cvl::update {

// The lock of one program folder's update: flock on ".cvl-update.lock" in it, a file that every
// member of the folder's group can open. Released with the object (or when the process ends).
class UpdateLock
{
public:
    UpdateLock() = default;

    // Opens Folder and takes its lock without waiting. False when another process holds it
    // (Busy()) or it cannot be had (Error() says why).
    bool TryTake(const QString& Folder);
    // Takes the lock, waiting while another process holds it: Waiting is called as soon as it is
    // found busy and then at least every 100 ms (the caller lets its window run events there).
    // False when it is still held after Bound, or cannot be had; Error() says why.
    bool Take(const QString& Folder, std::chrono::milliseconds Bound,
              const std::function<void()>& Waiting);
    void Release();

    bool Held() const { return lock_.Valid(); }
    bool Busy() const { return busy_; }
    QString Error() const { return error_; }
    // The folder, open while the lock is held.
    int FolderHandle() const { return folder_.Get(); }

private:
    archive::UniqueFd folder_;
    archive::UniqueFd lock_;
    bool busy_ = false;
    QString error_;
};

// How long an update waits for another user's update of the same folder.
inline constexpr std::chrono::minutes kUpdateLockBound{5};

// Settles what a killed update left in the folder of Lock (held): the unpack's journal first,
// then temporary downloads that no fetch holds, backups of replaced files, and a program file
// moved aside for an unpack. Touches only names an update makes. Never throws.
void SettleHeld(const UpdateLock& Lock);

// The start-up settle: takes the lock without waiting and settles; when another launcher holds
// it, that one's update settles the folder itself, and nothing is touched here. Never throws.
void SettleProgramFolder(const QString& Folder);

// The name of a temporary download of Target (a plain file name): ".cvl-download.", the name, a
// random part, ".part".
QByteArray NewFetchTemporaryName(const QByteArray& Target);
// Whether FileName is one of those names.
bool IsFetchTemporaryName(const QByteArray& FileName);
// The name the earlier copy of Target keeps while its new copy moves in:
// ".cvl-backup.<Target>.ooo", which names the file it belongs to.
QByteArray FetchBackupName(const QByteArray& Target);
// The record an update writes before it moves the program file Program aside to its ".old"
// companion, so that only a launcher's own ".old" is ever put back, under the name it had.
QByteArray MovedAsideRecordName(const QByteArray& Program);

// Whether Name is a plain file name: not empty, no "/", not "." or "..".
bool IsPlainName(const QByteArray& Name);

// Puts the backup of Target in Folder back when Target is missing, or removes it when Target is
// there. Anything else under the backup name (a folder, a link) is left alone.
void SettleBackup(int Folder, const QByteArray& Target);

// Test seam: a hook called at named points of an update and a fetch.
using UpdateHook = std::function<void(std::string_view Point)>;
void SetUpdateHook(UpdateHook Hook);
void AtPoint(std::string_view Point);

} // namespace cvl::update
