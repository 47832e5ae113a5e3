#pragma once

#include "platform/archive/PosixFile.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace cvl::archive {

// A new file of an extraction, written through UnpackFolder::Create, moved into place by Commit.
struct StagedFile
{
    int folder = 0;       // index of its folder
    QByteArray name;      // its name there
    QString path;         // for messages
    ino_t inode = 0;      // of the staged copy, set by Create
    qint64 modified = -1; // seconds since the epoch it is to carry; -1: now
};

// The destination of one extraction, unpacked all or nothing. Every new file is first written to
// a staging folder inside the destination (".cvl-unpack-" and a random suffix); only when all of
// them are whole does Commit move them into place, recording beforehand in a journal what it is
// about to move and which folders it creates. An extraction that fails, or a process killed at any
// moment, leaves the destination as it was once SettleInterruptedUnpack has run. What Commit puts
// in place is on the disk, its folders' entries too, before it returns.
//
// Folders it makes take the destination's group, and that group's right to write and set-group-id
// bit where the destination has them: a folder shared by a group stays shared.
//
// Paths are looked up beneath the destination without following any link already there: each
// folder is opened by itself, and a link where a folder is needed is refused. Existing names are
// matched without regard to ASCII case (the archives were made for a case-blind file system), so
// an entry "CVLCLIENT.EXE" finds an existing "cvlclient.exe" instead of adding a second copy; an
// entry whose target exists (or was taken by an earlier entry) is skipped.
class UnpackFolder
{
public:
    // Opens (with `createDirs`, first creates) the destination `baseDir`.
    UnpackFolder(const QString& baseDir, bool createDirs);
    // Takes back whatever an unfinished extraction put in place, and removes its staging folder.
    ~UnpackFolder();
    Q_DISABLE_COPY_MOVE(UnpackFolder)

    // Plans the file entry `name` (parts separated by "/"): its place, or nothing when the target
    // exists already. Throws ArchiveError when a folder on its way is a link or a file, or is
    // missing while folders are not to be created.
    std::optional<StagedFile> PlanFile(const QString& name);
    // Plans the folder entry `name`.
    void PlanFolder(const QString& name);

    // Creates the staged copy of `file` for writing (mode 0600 until Finish); records its inode.
    // May run on any thread once planning is over.
    UniqueFd Create(StagedFile& file) const;

    // Moves every planned file into place (in the order planned), creating the folders needed;
    // an archive that failed in between is taken back whole.
    void Commit(const std::vector<StagedFile>& files);

private:
    struct Folder
    {
        int parent = -1;
        QByteArray name;        // in its parent
        QList<QByteArray> path; // beneath the destination
        bool existed = false;   // was there before this extraction
        bool listed = false;
        bool staged = false;              // has its folder in the staging folder
        QSet<QString> names;              // what is there, or will be
        QHash<QString, QString> byFolded; // first name of each ASCII-case-folded spelling
        QHash<QString, int> children;
    };

    int ChildFolder(int parent, const QString& name, const QString& entry);
    QString Lookup(int folder, const QString& name);
    void Add(Folder& folder, const QString& name);
    void WriteJournal(const std::vector<StagedFile>& files);
    // The folder `name` in `parent` that this extraction just made, open.
    static UniqueFd OpenMade(int parent, const QByteArray& name, const QString& shown);
    // Gives the folder `fd` that this extraction just made the destination's group, and that
    // group's right to write and set-group-id bit where the destination has them, so that every
    // member of the group may add files there later (or take back a killed extraction's).
    void Share(int fd, const QString& shown) const;
    void MakeFolders();
    void Rollback();

    QString baseDir_;
    bool createDirs_;
    gid_t group_ = 0;       // of the destination
    mode_t folderMode_ = 0; // of the folders made
    UniqueFd base_;
    UniqueFd staging_;
    QByteArray stagingName_;
    std::vector<Folder> folders_;
    std::vector<int> madeFolders_; // created in the destination, in order
    // In place, as a copy of its own: the files' list may be gone before the rollback runs.
    std::vector<StagedFile> moved_;
    bool journal_ = false;
    bool done_ = false;
};

// Settles what an extraction killed before it ended left in the folder `folderFd`: files it had
// moved into place are taken away again, folders it made (and left empty) go, and its staging
// folder goes. A staging folder that an extraction still holds (each locks its own) is left
// alone. Takes no lock on the folder itself: the caller holds what keeps other updates out.
// Nothing outside the folder is touched, whatever a journal says: every name in it must be a
// plain name, each folder on the way is opened by itself without following a link, and a file
// goes only when it is the regular file that was moved in (same device and inode, owned by the
// account whose journal it is). Never throws.
void SettleInterruptedUnpack(int folderFd);
// The same for the folder named `folder` (a link included).
void SettleInterruptedUnpack(const QString& folder);

} // namespace cvl::archive
