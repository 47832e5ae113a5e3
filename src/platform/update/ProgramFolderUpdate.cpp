/*
 * Builds and parses the names an update leaves in a shared program folder, and puts that folder
 * right after an update was killed. TryTake opens the folder once and takes an exclusive flock on
 * the lock file in it. SettleHeld then works only through that folder descriptor: it lets the
 * unpack journal settle first, lists the entries, deletes temporary downloads that no running
 * fetch has locked, settles backups whose target no fetch is writing, and puts a moved-aside
 * program file back. The name builders and the parsers (Between, TargetOfTemp) must agree on the
 * prefixes, suffixes and random length below. A process-wide hook lets tests act at named points.
 */
#include "platform/update/ProgramFolderUpdate.h"

#include "platform/archive/PosixFile.h"
#include "platform/archive/UnpackFolder.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cvl::update {

namespace {

using archive::PresentAt;
using archive::RegularAt;
using archive::SyncFolder;

const QByteArray kLockName = ".cvl-update.lock";
const QByteArray kTempPrefix = ".cvl-download.";
const QByteArray kTempSuffix = ".part";
const QByteArray kBackupPrefix = ".cvl-backup.";
const QByteArray kBackupSuffix = ".ooo";
const QByteArray kMovedAsidePrefix = ".cvl-old.";
// Used both to build the random part of a temporary name and to strip it off again in
// TargetOfTemp.
constexpr int kRandomLength = 6;
// Take sleeps this long between tries while another process holds the lock.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

UpdateHook& Hook()
{
    static UpdateHook hook;
    return hook;
}

// The part of Name between Prefix and Suffix; empty when Name is not of that form.
QByteArray Between(const QByteArray& Name, const QByteArray& Prefix, const QByteArray& Suffix)
{
    // At least one byte must lie between Prefix and Suffix, so that they never overlap. For
    // example ".cvl-backup.a.ooo" has size 17 > 12 + 4, and mid(12, 1) gives "a".
    if (Name.size() <= Prefix.size() + Suffix.size() || !Name.startsWith(Prefix) ||
        !Name.endsWith(Suffix))
        return {};
    return Name.mid(Prefix.size(), Name.size() - Prefix.size() - Suffix.size());
}

// The target's name that a temporary download's name holds; empty for any other name.
QByteArray TargetOfTemp(const QByteArray& FileName)
{
    const QByteArray middle = Between(FileName, kTempPrefix, kTempSuffix);
    // The middle must hold at least a one-byte target, a dot and the random part. For
    // ".cvl-download.app.k3x9q2.part" the middle is "app.k3x9q2" (size 10); middle[3] is '.', so
    // the target is "app". The random bytes themselves are not checked.
    if (middle.size() < kRandomLength + 2 || middle[middle.size() - kRandomLength - 1] != '.')
        return {};
    const QByteArray target = middle.left(middle.size() - kRandomLength - 1);
    return IsPlainName(target) ? target : QByteArray();
}

QByteArray Checked(const QByteArray& Name)
{
    return IsPlainName(Name) ? Name : QByteArray();
}

bool SameName(const QByteArray& A, const QByteArray& B)
{
    // Compares case-insensitively after local 8-bit decoding, so "CvlClient.EXE" matches
    // "cvlclient.exe".
    return QString::fromLocal8Bit(A).compare(QString::fromLocal8Bit(B), Qt::CaseInsensitive) == 0;
}

QByteArray WithOldExtension(const QByteArray& Program)
{
    const qsizetype dot = Program.lastIndexOf('.');
    // Replaces only the last extension: "a.b.exe" gives "a.b.old", and a name with no dot gets
    // ".old" appended.
    return (dot < 0 ? Program : Program.left(dot)) + ".old";
}

std::vector<QByteArray> Entries(int Folder)
{
    std::vector<QByteArray> names;
    // Works on a duplicate because closedir closes the descriptor that fdopendir was given, and
    // the caller's Folder must stay open. A duplicate shares the directory position with Folder,
    // which is why rewinddir is needed. The list includes "." and "..", and it is empty when the
    // folder cannot be read.
    const int copy = ::fcntl(Folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0)
            ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// A temporary download that a running fetch still holds (each holds its file locked).
bool HeldByFetch(int Folder, const QByteArray& Name)
{
    if (!RegularAt(Folder, Name))
        return false;
    const archive::UniqueFd fd(
        ::openat(Folder, Name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // A fetch keeps its file flocked, so a lock that cannot be taken means a fetch is running. A
    // file that cannot be opened counts as not held.
    return fd.Valid() && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0;
}

// Puts a program file that an update moved aside for its unpack back under the name it had, when
// no program file of that name is there; the record goes either way.
void SettleMovedAside(int Folder, const QByteArray& Record, const std::vector<QByteArray>& Names)
{
    // Only a program file (".exe") is ever moved aside so.
    const QByteArray program = Checked(Between(Record, kMovedAsidePrefix, {}));
    // "program.size() > 4" requires a name in front of the extension, which may be in any case.
    // For example ".cvl-old.CLIENT.EXE" yields "CLIENT.EXE". The record must be a regular file.
    if (program.size() <= 4 || !SameName(program.right(4), ".exe") || !RegularAt(Folder, Record))
        return;
    bool present = false;
    QByteArray old;
    // The program counts as present under any case of its name. The first entry that matches its
    // ".old" name in any case is the one used.
    for (const QByteArray& name : Names) {
        present = present || SameName(name, program);
        if (old.isEmpty() && SameName(name, WithOldExtension(program)))
            old = name;
    }
    // The program is restored only when nothing of its name is present and the ".old" file is a
    // regular file.
    if (!present && !old.isEmpty() && RegularAt(Folder, old))
        archive::RenameNoReplace(Folder, old, Folder, program);
    // The folder is synced before the record goes. If the process is killed in between, the next
    // settle finds the program present and only removes the record.
    SyncFolder(Folder);
    ::unlinkat(Folder, Record.constData(), 0);
}

} // namespace

bool IsPlainName(const QByteArray& Name)
{
    // Also rejects an embedded NUL, which would cut the name short in the C calls that use it.
    return !Name.isEmpty() && Name != "." && Name != ".." && !Name.contains('/') &&
           !Name.contains('\0');
}

QByteArray NewFetchTemporaryName(const QByteArray& Target)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray random;
    for (int i = 0; i < kRandomLength; ++i)
        random += kChars[QRandomGenerator::global()->bounded(36)];
    // For example, Target "app" gives ".cvl-download.app." followed by six random letters or
    // digits and ".part".
    return kTempPrefix + Target + '.' + random + kTempSuffix;
}

bool IsFetchTemporaryName(const QByteArray& FileName)
{
    return !TargetOfTemp(FileName).isEmpty();
}

QByteArray FetchBackupName(const QByteArray& Target)
{
    return kBackupPrefix + Target + kBackupSuffix;
}

QByteArray MovedAsideRecordName(const QByteArray& Program)
{
    return kMovedAsidePrefix + Program;
}

void SettleBackup(int Folder, const QByteArray& Target)
{
    if (!IsPlainName(Target))
        return;
    const QByteArray backup = FetchBackupName(Target);
    if (!RegularAt(Folder, backup))
        return;
    // When both files exist, the target name wins. The sync comes before the unlink, so the backup
    // is removed only after the folder's state is on disk.
    if (PresentAt(Folder, Target)) {
        // The real name holds the earlier copy or the checked new one, and is on disk so.
        SyncFolder(Folder);
        ::unlinkat(Folder, backup.constData(), 0);
    } else if (archive::RenameNoReplace(Folder, backup, Folder, Target)) {
        SyncFolder(Folder);
    }
}

bool UpdateLock::TryTake(const QString& Folder)
{
    // Resets everything first, so that a failed retry leaves no earlier lock or error behind.
    Release();
    busy_ = false;
    error_.clear();
    folder_.Reset(
        ::open(QFile::encodeName(Folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_.Valid()) {
        error_ = archive::SystemError(errno);
        return false;
    }
    // O_EXCL lets only the process that creates the file set its group and mode. O_NOFOLLOW
    // refuses a symlink placed under the lock's name.
    archive::UniqueFd lock(::openat(folder_.Get(), kLockName.constData(),
                                    O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664));
    if (lock.Valid()) {
        // Every member of the folder's group opens it, whatever this user's umask.
        struct stat folder
        {
        };
        // A -1 owner leaves the owner as it is and changes only the group to the folder's. When
        // that fails, the lock file still gets its mode below.
        if (::fstat(folder_.Get(), &folder) == 0 && ::fchown(lock.Get(), -1, folder.st_gid) != 0) {
            // Not a member of the folder's group: the file keeps this user's group.
        }
        ::fchmod(lock.Get(), 0664);
    } else if (errno == EEXIST) {
        // O_NONBLOCK keeps the open from hanging on a FIFO under the lock's name. The S_ISREG
        // check below then rejects anything that is not a regular file.
        lock.Reset(::openat(folder_.Get(), kLockName.constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    struct stat st
    {
    };
    if (!lock.Valid() || ::fstat(lock.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ =
            QStringLiteral("The update lock %1 cannot be opened: %2")
                .arg(QString::fromLocal8Bit(kLockName),
                     lock.Valid() ? QStringLiteral("not a file") : archive::SystemError(errno));
        folder_.Reset();
        return false;
    }
    // With LOCK_NB, a lock held by another process fails at once with EWOULDBLOCK, and only that
    // case sets busy_.
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        busy_ = errno == EWOULDBLOCK;
        error_ = busy_ ? QStringLiteral("Another user is updating the program files.")
                       : archive::SystemError(errno);
        folder_.Reset();
        return false;
    }
    // The lock is stored only on success. folder_ stays open for SettleHeld to work through.
    lock_ = std::move(lock);
    return true;
}

bool UpdateLock::Take(const QString& Folder, std::chrono::milliseconds Bound,
                      const std::function<void()>& Waiting)
{
    // Waiting runs before the deadline check, so it is called at least once even with a zero
    // Bound.
    const auto end = std::chrono::steady_clock::now() + Bound;
    while (!TryTake(Folder)) {
        // A failure that is not a busy lock (a missing folder, an unusable lock file) is not
        // retried.
        if (!busy_)
            return false;
        if (Waiting)
            Waiting();
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

void UpdateLock::Release()
{
    lock_.Reset();
    folder_.Reset();
}

void SettleHeld(const UpdateLock& Lock)
{
    if (!Lock.Held())
        return;
    const int folder = Lock.FolderHandle();
    // The unpack's journal first: what it takes back may leave a program file moved aside.
    archive::SettleInterruptedUnpack(folder);
    // Listed after the journal settle, so that the list shows what that settle left.
    const std::vector<QByteArray> names = Entries(folder);
    // A fetch that runs holds its temporary file; its target's backup is its own business.
    QSet<QByteArray> busy;
    std::vector<QByteArray> leftovers;
    // First pass only sorts the temporary files. A target with any locked temporary file is marked
    // busy before anything is deleted.
    for (const QByteArray& name : names) {
        const QByteArray target = TargetOfTemp(name);
        if (target.isEmpty())
            continue;
        if (HeldByFetch(folder, name))
            busy.insert(target);
        else
            leftovers.push_back(name);
    }
    // A stale temporary file whose target has another temporary file still held is kept too. For
    // example, of two "app" temporaries with only one locked, both stay.
    for (const QByteArray& name : leftovers) {
        if (!busy.contains(TargetOfTemp(name)) && RegularAt(folder, name))
            ::unlinkat(folder, name.constData(), 0);
    }
    // The backup of a busy target is left for its running fetch to settle.
    for (const QByteArray& name : names) {
        const QByteArray target = Checked(Between(name, kBackupPrefix, kBackupSuffix));
        if (!target.isEmpty() && !busy.contains(target))
            SettleBackup(folder, target);
    }
    // Runs last and works from the list taken earlier. SettleMovedAside checks the files again
    // before it renames anything.
    for (const QByteArray& name : names) {
        if (name.startsWith(kMovedAsidePrefix))
            SettleMovedAside(folder, name, names);
    }
}

void SettleProgramFolder(const QString& Folder)
{
    UpdateLock lock;
    // The lock is released when `lock` goes out of scope at the end of this function.
    if (lock.TryTake(Folder))
        SettleHeld(lock);
}

void SetUpdateHook(UpdateHook Hook_)
{
    Hook() = std::move(Hook_);
}

void AtPoint(std::string_view Point)
{
    // Does nothing when no hook has been set.
    if (Hook())
        Hook()(Point);
}

} // namespace cvl::update
