#include "platform/archive/UnpackFolder.h"

#include "platform/archive/ArchiveError.h"
#include "platform/archive/FileNames.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvl::archive {

namespace {

const QByteArray kStagingPrefix = ".cvl-unpack-";
const QByteArray kJournal = "journal";
const QByteArray kJournalHeader = "cvl-unpack 1";

QList<QByteArray> Components(const QString& name)
{
    QList<QByteArray> parts;
    for (const QString& part : name.split(u'/', Qt::SkipEmptyParts))
        if (part != u".")
            parts.append(QFile::encodeName(part));
    return parts;
}

QByteArray Number(qint64 n)
{
    return QByteArray::number(n);
}

// Bounds of a journal: an extraction that would need more refuses to start, and a journal past
// them (planted, or damaged) is not read at all.
constexpr qsizetype kJournalLines = 200000;
constexpr qint64 kJournalBytes = 16 << 20;

// A name a journal gives for one step beneath the destination: a plain name in its folder.
bool PlainName(const QByteArray& name)
{
    return !name.isEmpty() && name.size() <= 255 && name != "." && name != ".." &&
           !name.contains('/') && !name.contains('\0');
}

// What a journal says an extraction made: its folders (the destination first; each after its
// parent) and its files in them.
struct Journal
{
    struct Folder
    {
        QList<QByteArray> path; // beneath the destination
        bool made = false;
    };
    struct File
    {
        int folder = 0;
        ino_t inode = 0;
        QByteArray name;
    };
    std::vector<Folder> folders;
    std::vector<File> files;
    uid_t owner = 0; // of the journal: the account that ran the extraction
};

// The journal in `staging`, or nothing when there is none, it cannot be read whole or any line of
// it is not what an extraction writes. `denied` tells a journal this account may not read.
std::optional<Journal> ReadJournal(int staging, bool& denied)
{
    const UniqueFd fd(::openat(staging, kJournal.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    denied = !fd.Valid() && errno == EACCES;
    struct stat st = {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > kJournalBytes)
        return std::nullopt;
    QByteArray text(qsizetype(st.st_size), Qt::Uninitialized);
    char extra;
    if (!ReadAllAt(fd.Get(), text.data(), size_t(text.size()), 0) ||
        ::pread(fd.Get(), &extra, 1, st.st_size) != 0 || !text.endsWith('\n'))
        return std::nullopt;
    text.chop(1);
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() > kJournalLines || lines.first() != kJournalHeader)
        return std::nullopt;
    Journal journal;
    journal.owner = st.st_uid;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].split(' ');
        bool ok = false;
        if (f.size() == 5 && f[0] == "D") {
            const int index = int(journal.folders.size());
            const int parent = f[2].toInt(&ok);
            const QByteArray name = QByteArray::fromPercentEncoding(f[4]);
            Journal::Folder folder;
            if (!ok || f[1] != Number(index) || (f[3] != "0" && f[3] != "1"))
                return std::nullopt;
            folder.made = f[3] == "1";
            if (index == 0) { // the destination itself
                if (parent != -1 || folder.made || !name.isEmpty())
                    return std::nullopt;
            } else {
                if (parent < 0 || parent >= index || !PlainName(name))
                    return std::nullopt;
                folder.path = journal.folders[size_t(parent)].path;
                folder.path.append(name);
            }
            journal.folders.push_back(std::move(folder));
        } else if (f.size() == 4 && f[0] == "F") {
            Journal::File file;
            file.folder = f[1].toInt(&ok);
            if (!ok || file.folder < 0 || file.folder >= int(journal.folders.size()))
                return std::nullopt;
            file.inode = ino_t(f[2].toULongLong(&ok));
            file.name = QByteArray::fromPercentEncoding(f[3]);
            if (!ok || file.inode == 0 || !PlainName(file.name))
                return std::nullopt;
            journal.files.push_back(std::move(file));
        } else {
            return std::nullopt;
        }
    }
    return journal;
}

// Takes back what `journal` (of the staging folder `staging`) says was moved into `base`: each
// file that is still the one moved in (a regular file of the same device and inode, owned by the
// journal's owner), then each folder made (when empty and of that owner). Each folder on the way
// is opened by itself without following a link.
void UndoJournal(int base, int staging, const Journal& journal)
{
    struct stat at = {};
    if (::fstat(staging, &at) != 0)
        return;
    const auto ours = [&](const struct stat& st) {
        return st.st_dev == at.st_dev && st.st_uid == journal.owner;
    };
    for (const Journal::File& file : journal.files) {
        const UniqueFd folder = OpenFolderBeneath(base, journal.folders[size_t(file.folder)].path);
        struct stat st = {};
        // A file still staged as well holds its second name from a move that was cut short.
        if (folder.Valid() &&
            ::fstatat(folder.Get(), file.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_ino == file.inode && ours(st))
            ::unlinkat(folder.Get(), file.name.constData(), 0);
    }
    for (auto it = journal.folders.rbegin(); it != journal.folders.rend(); ++it) {
        if (!it->made)
            continue;
        const UniqueFd parent = OpenFolderBeneath(base, it->path.mid(0, it->path.size() - 1));
        struct stat st = {};
        if (parent.Valid() &&
            ::fstatat(parent.Get(), it->path.last().constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode) && ours(st))
            ::unlinkat(parent.Get(), it->path.last().constData(), AT_REMOVEDIR);
    }
}

} // namespace

UnpackFolder::UnpackFolder(const QString& baseDir, bool createDirs)
    : baseDir_(baseDir.isEmpty() ? QStringLiteral(".") : baseDir), createDirs_(createDirs)
{
    if (createDirs && !QDir().mkpath(baseDir_))
        Fail(QStringLiteral("Cannot create folder \"%1\"").arg(baseDir_));
    // The destination itself is the caller's choice, a link included.
    base_.Reset(
        ::open(QFile::encodeName(baseDir_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st = {};
    if (!base_.Valid() || ::fstat(base_.Get(), &st) != 0)
        Fail(QStringLiteral("Cannot open folder \"%1\": %2").arg(baseDir_, SystemError(errno)));
    group_ = st.st_gid;
    folderMode_ = 0755 | (st.st_mode & (S_IWGRP | S_ISGID));
    // The staging folder is locked while in use: a settle at another start never takes it. One
    // that a settle holds (about to remove it as left over) is given up for another.
    for (int attempt = 0; !staging_.Valid(); ++attempt) {
        stagingName_ =
            kStagingPrefix + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const auto failed = [&] {
            Fail(QStringLiteral("Cannot write into folder \"%1\": %2")
                     .arg(baseDir_, SystemError(errno)));
        };
        if (::mkdirat(base_.Get(), stagingName_.constData(), 0700) != 0) {
            if (errno == EEXIST && attempt < 100)
                continue;
            failed();
        }
        UniqueFd staging(::openat(base_.Get(), stagingName_.constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat held = {}, named = {};
        if (!staging.Valid() && errno != ENOENT)
            failed();
        if (!staging.Valid() ||
            (::flock(staging.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
            ::fstat(staging.Get(), &held) != 0 ||
            ::fstatat(base_.Get(), stagingName_.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            if (attempt < 100)
                continue;
            failed();
        }
        Share(staging.Get(), baseDir_);
        staging_ = std::move(staging);
    }
    Folder base;
    base.existed = true;
    folders_.push_back(std::move(base));
}

UnpackFolder::~UnpackFolder()
{
    if (!done_)
        Rollback();
    RemoveTree(base_.Get(), stagingName_);
}

void UnpackFolder::Add(Folder& folder, const QString& name)
{
    if (folder.names.contains(name))
        return;
    folder.names.insert(name);
    const QString folded = AsciiFolded(name);
    if (!folder.byFolded.contains(folded))
        folder.byFolded.insert(folded, name);
}

QString UnpackFolder::Lookup(int index, const QString& name)
{
    Folder& folder = folders_[size_t(index)];
    if (folder.existed && !folder.listed) {
        folder.listed = true;
        UniqueFd fd = OpenFolderBeneath(base_.Get(), folder.path);
        DIR* dir = fd.Valid() ? ::fdopendir(fd.Get()) : nullptr;
        if (dir == nullptr)
            Fail(QStringLiteral("Cannot read folder \"%1\": %2")
                     .arg(baseDir_ + u'/' + QFile::decodeName(folder.path.join('/')),
                          SystemError(errno)));
        fd.Release();
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray raw(entry->d_name);
            if (raw != "." && raw != ".." && raw != stagingName_)
                Add(folder, QFile::decodeName(raw));
        }
        ::closedir(dir);
    }
    return folder.names.contains(name) ? name : folder.byFolded.value(AsciiFolded(name), name);
}

int UnpackFolder::ChildFolder(int parent, const QString& part, const QString& entry)
{
    const QString name = Lookup(parent, part);
    if (const auto it = folders_[size_t(parent)].children.constFind(name);
        it != folders_[size_t(parent)].children.cend())
        return *it;
    Folder child;
    child.parent = parent;
    child.name = QFile::encodeName(name);
    child.path = folders_[size_t(parent)].path;
    child.path.append(child.name);
    const QString shown = baseDir_ + u'/' + QFile::decodeName(child.path.join('/'));
    if (folders_[size_t(parent)].names.contains(name)) {
        const UniqueFd at = OpenFolderBeneath(base_.Get(), folders_[size_t(parent)].path);
        struct stat st = {};
        if (!at.Valid() ||
            ::fstatat(at.Get(), child.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            Fail(QStringLiteral("Cannot write \"%1\": \"%2\" is %3")
                     .arg(entry, shown,
                          S_ISLNK(st.st_mode) ? QStringLiteral("a symbolic link")
                                              : QStringLiteral("not a folder")));
        child.existed = true;
    } else if (!createDirs_) {
        Fail(QStringLiteral("Cannot write \"%1\": folder \"%2\" does not exist").arg(entry, shown));
    } else {
        Add(folders_[size_t(parent)], name);
    }
    const int index = int(folders_.size());
    folders_.push_back(std::move(child));
    folders_[size_t(parent)].children.insert(name, index);
    return index;
}

std::optional<StagedFile> UnpackFolder::PlanFile(const QString& name)
{
    const QStringList parts = QFile::decodeName(Components(name).join('/')).split(u'/');
    int folder = 0;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        folder = ChildFolder(folder, parts[i], name);
    const QString target = Lookup(folder, parts.last());
    if (folders_[size_t(folder)].names.contains(target))
        return std::nullopt;
    Add(folders_[size_t(folder)], target);
    Folder& f = folders_[size_t(folder)];
    if (!f.staged) {
        if (::mkdirat(staging_.Get(), Number(folder).constData(), 0700) != 0)
            Fail(QStringLiteral("Cannot write into folder \"%1\": %2")
                     .arg(baseDir_, SystemError(errno)));
        Share(OpenMade(staging_.Get(), Number(folder), baseDir_).Get(), baseDir_);
        f.staged = true;
    }
    StagedFile file;
    file.folder = folder;
    file.name = QFile::encodeName(target);
    file.path = baseDir_ + u'/' + QFile::decodeName((f.path + QList{file.name}).join('/'));
    return file;
}

void UnpackFolder::PlanFolder(const QString& name)
{
    if (!createDirs_)
        return; // an existing folder needs nothing, and a missing one is not to be made
    int folder = 0;
    for (const QByteArray& part : Components(name))
        folder = ChildFolder(folder, QFile::decodeName(part), name);
}

UniqueFd UnpackFolder::Create(StagedFile& file) const
{
    const QByteArray staged = Number(file.folder) + '/' + file.name;
    UniqueFd fd(::openat(staging_.Get(), staged.constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat st = {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0)
        Fail(QStringLiteral("Cannot write \"%1\": %2").arg(file.path, SystemError(errno)));
    file.inode = st.st_ino;
    return fd;
}

void UnpackFolder::WriteJournal(const std::vector<StagedFile>& files)
{
    QByteArray text = kJournalHeader + '\n';
    for (size_t i = 0; i < folders_.size(); ++i) {
        const Folder& f = folders_[i];
        text += "D " + Number(qint64(i)) + ' ' + Number(f.parent) + ' ' +
                (f.existed ? "0 " : "1 ") + f.name.toPercentEncoding() + '\n';
    }
    for (const StagedFile& file : files)
        text += "F " + Number(file.folder) + ' ' + QByteArray::number(quint64(file.inode)) + ' ' +
                file.name.toPercentEncoding() + '\n';
    if (qsizetype(folders_.size() + files.size()) >= kJournalLines || text.size() > kJournalBytes)
        Fail(QStringLiteral("Cannot write into folder \"%1\": too many entries for one unpack")
                 .arg(baseDir_));
    const QByteArray partial = kJournal + ".new";
    UniqueFd fd(::openat(staging_.Get(), partial.constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // Complete before it counts: only a renamed journal is read back. It is on the disk, in its
    // folder and that folder in the destination, before the first move. Every member of the
    // group may read it, whatever the umask: another member's start may have to settle it.
    if (!fd.Valid() || ::fchmod(fd.Get(), 0644) != 0 ||
        !WriteAll(fd.Get(), text.constData(), size_t(text.size())) || ::fsync(fd.Get()) != 0 ||
        ::renameat(staging_.Get(), partial.constData(), staging_.Get(), kJournal.constData()) !=
            0 ||
        !SyncFolder(staging_.Get()) || !SyncFolder(base_.Get()))
        Fail(QStringLiteral("Cannot write into folder \"%1\": %2")
                 .arg(baseDir_, SystemError(errno)));
    journal_ = true;
}

UniqueFd UnpackFolder::OpenMade(int parent, const QByteArray& name, const QString& shown)
{
    UniqueFd fd(
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid())
        Fail(QStringLiteral("Cannot write into folder \"%1\": %2").arg(shown, SystemError(errno)));
    return fd;
}

void UnpackFolder::Share(int fd, const QString& shown) const
{
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        Fail(QStringLiteral("Cannot write into folder \"%1\": %2").arg(shown, SystemError(errno)));
    if (st.st_uid != ::geteuid())
        return; // not the one just made
    // An account outside the group may not give it away; it keeps a folder it can use itself.
    if ((st.st_gid != group_ && ::fchown(fd, uid_t(-1), group_) != 0 && errno != EPERM) ||
        ::fchmod(fd, folderMode_) != 0)
        Fail(QStringLiteral("Cannot write into folder \"%1\": %2").arg(shown, SystemError(errno)));
}

void UnpackFolder::MakeFolders()
{
    for (size_t i = 1; i < folders_.size(); ++i) {
        const Folder& f = folders_[i];
        if (f.existed)
            continue;
        const UniqueFd parent = OpenFolderBeneath(base_.Get(), folders_[size_t(f.parent)].path);
        const QString shown = baseDir_ + u'/' + QFile::decodeName(f.path.join('/'));
        if (!parent.Valid() || ::mkdirat(parent.Get(), f.name.constData(), 0700) != 0) {
            const int error = errno;
            if (error == EEXIST && OpenFolderBeneath(base_.Get(), f.path).Valid())
                continue; // made meanwhile by someone else: a folder all the same
            Fail(QStringLiteral("Cannot create folder \"%1\": %2").arg(shown, SystemError(error)));
        }
        madeFolders_.push_back(int(i));
        Share(OpenMade(parent.Get(), f.name, shown).Get(), shown);
    }
}

void UnpackFolder::Commit(const std::vector<StagedFile>& files)
{
    WriteJournal(files);
    MakeFolders();
    // Folder by folder, each opened once; within a folder in the order planned.
    std::vector<const StagedFile*> order;
    for (const StagedFile& file : files)
        order.push_back(&file);
    std::stable_sort(order.begin(), order.end(), [](const StagedFile* a, const StagedFile* b) {
        return a->folder < b->folder;
    });
    UniqueFd from, to;
    int current = -1;
    std::set<int> changed; // folders whose entries are to be synced: new files, new folders
    for (const int made : madeFolders_) {
        changed.insert(made);
        changed.insert(folders_[size_t(made)].parent);
    }
    for (const StagedFile* file : order) {
        if (file->folder != current) {
            current = file->folder;
            from = OpenFolderBeneath(staging_.Get(), {Number(current)});
            to = OpenFolderBeneath(base_.Get(), folders_[size_t(current)].path);
            changed.insert(current);
        }
        // Never replaces a file that appeared meanwhile: that one stays, as any existing target.
        if (from.Valid() && to.Valid() &&
            RenameNoReplace(from.Get(), file->name, to.Get(), file->name)) {
            moved_.push_back(*file);
            continue;
        }
        if (errno != EEXIST)
            Fail(QStringLiteral("Cannot write \"%1\": %2").arg(file->path, SystemError(errno)));
    }
    for (const int index : changed) {
        const UniqueFd folder = OpenFolderBeneath(base_.Get(), folders_[size_t(index)].path);
        if (!folder.Valid() || !SyncFolder(folder.Get()))
            Fail(QStringLiteral("Cannot write into folder \"%1\": %2")
                     .arg(baseDir_ + u'/' +
                              QFile::decodeName(folders_[size_t(index)].path.join('/')),
                          SystemError(errno)));
    }
    // The point of no return: without a journal nothing is taken back. Its removal is on the
    // disk before the caller goes on (and drops what this update replaced).
    if (::unlinkat(staging_.Get(), kJournal.constData(), 0) != 0)
        Fail(QStringLiteral("Cannot write into folder \"%1\": %2")
                 .arg(baseDir_, SystemError(errno)));
    done_ = true;
    if (!SyncFolder(staging_.Get()))
        Fail(QStringLiteral("Cannot write into folder \"%1\": %2")
                 .arg(baseDir_, SystemError(errno)));
}

void UnpackFolder::Rollback()
{
    if (!journal_)
        return;
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
        const UniqueFd folder = OpenFolderBeneath(base_.Get(), folders_[size_t(it->folder)].path);
        if (folder.Valid())
            ::unlinkat(folder.Get(), it->name.constData(), 0);
    }
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) {
        const Folder& f = folders_[size_t(*it)];
        const UniqueFd parent = OpenFolderBeneath(base_.Get(), folders_[size_t(f.parent)].path);
        if (parent.Valid())
            ::unlinkat(parent.Get(), f.name.constData(), AT_REMOVEDIR);
    }
}

void SettleInterruptedUnpack(int folderFd)
{
    std::vector<QByteArray> left;
    if (DIR* dir = ::fdopendir(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0))) {
        ::rewinddir(dir);
        while (const dirent* entry = ::readdir(dir))
            if (QByteArray(entry->d_name).startsWith(kStagingPrefix))
                left.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    for (const QByteArray& name : left) {
        const UniqueFd staging(
            ::openat(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Locked: an extraction still works in it.
        if (!staging.Valid() || ::flock(staging.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        bool denied = false;
        if (const auto journal = ReadJournal(staging.Get(), denied))
            UndoJournal(folderFd, staging.Get(), *journal);
        if (!denied) // else kept for an account that may read it
            RemoveTree(folderFd, name);
    }
}

void SettleInterruptedUnpack(const QString& folder)
{
    const UniqueFd base(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base.Valid())
        SettleInterruptedUnpack(base.Get());
}

} // namespace cvl::archive
