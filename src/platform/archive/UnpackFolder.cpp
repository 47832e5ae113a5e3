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

// The journal as a list of lines, or nothing when it cannot be read whole.
std::optional<QList<QByteArray>> ReadJournal(int staging)
{
    const int fd = ::openat(staging, kJournal.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.isEmpty() || lines.first() != kJournalHeader)
        return std::nullopt;
    return lines;
}

// Takes back what the journal in `staging` says was moved into `base`: each file that is no longer
// staged and whose inode is still the one recorded, then each folder made (when empty).
void UndoJournal(int base, int staging, const QList<QByteArray>& lines)
{
    struct FolderRecord
    {
        QList<QByteArray> path;
        QByteArray name;
        bool made = false;
    };
    std::vector<FolderRecord> folders;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 5 && f[0] == "D") {
            const int parent = f[2].toInt();
            FolderRecord record;
            record.name = QByteArray::fromPercentEncoding(f[4]);
            if (parent >= 0 && parent < int(folders.size()))
                record.path = folders[size_t(parent)].path;
            if (!record.name.isEmpty())
                record.path.append(record.name);
            record.made = f[3] == "1";
            folders.push_back(std::move(record));
        } else if (f.size() == 4 && f[0] == "F") {
            const int index = f[1].toInt();
            const QByteArray name = QByteArray::fromPercentEncoding(f[3]);
            struct stat st = {};
            if (index < 0 || index >= int(folders.size()) ||
                ::fstatat(staging, QByteArray(f[1] + '/' + name).constData(), &st,
                          AT_SYMLINK_NOFOLLOW) == 0)
                continue; // still staged: never moved
            const UniqueFd folder = OpenFolderBeneath(base, folders[size_t(index)].path);
            if (folder.Valid() &&
                ::fstatat(folder.Get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode) && st.st_ino == f[2].toULongLong())
                ::unlinkat(folder.Get(), name.constData(), 0);
        }
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (!it->made)
            continue;
        const UniqueFd parent = OpenFolderBeneath(base, it->path.mid(0, it->path.size() - 1));
        if (parent.Valid())
            ::unlinkat(parent.Get(), it->name.constData(), AT_REMOVEDIR);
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
    // Shared while staging folders are made and used: a settle at another start, which needs it
    // exclusively, never takes a staging folder that an unpack still works in.
    if (!base_.Valid() || ::flock(base_.Get(), LOCK_SH) != 0)
        Fail(QStringLiteral("Cannot open folder \"%1\": %2").arg(baseDir_, SystemError(errno)));
    for (int attempt = 0; !staging_.Valid(); ++attempt) {
        stagingName_ =
            kStagingPrefix + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        if (::mkdirat(base_.Get(), stagingName_.constData(), 0755) != 0) {
            if (errno == EEXIST && attempt < 100)
                continue;
            Fail(QStringLiteral("Cannot write into folder \"%1\": %2")
                     .arg(baseDir_, SystemError(errno)));
        }
        staging_.Reset(::openat(base_.Get(), stagingName_.constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!staging_.Valid())
            Fail(QStringLiteral("Cannot write into folder \"%1\": %2")
                     .arg(baseDir_, SystemError(errno)));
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
        if (::mkdirat(staging_.Get(), Number(folder).constData(), 0755) != 0)
            Fail(QStringLiteral("Cannot write into folder \"%1\": %2")
                     .arg(baseDir_, SystemError(errno)));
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
    const QByteArray partial = kJournal + ".new";
    UniqueFd fd(::openat(staging_.Get(), partial.constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // Complete before it counts: only a renamed journal is read back.
    if (!fd.Valid() || !WriteAll(fd.Get(), text.constData(), size_t(text.size())) ||
        ::renameat(staging_.Get(), partial.constData(), staging_.Get(), kJournal.constData()) != 0)
        Fail(QStringLiteral("Cannot write into folder \"%1\": %2")
                 .arg(baseDir_, SystemError(errno)));
    journal_ = true;
}

void UnpackFolder::MakeFolders()
{
    for (size_t i = 1; i < folders_.size(); ++i) {
        const Folder& f = folders_[i];
        if (f.existed)
            continue;
        const UniqueFd parent = OpenFolderBeneath(base_.Get(), folders_[size_t(f.parent)].path);
        if (!parent.Valid() || ::mkdirat(parent.Get(), f.name.constData(), 0755) != 0) {
            const int error = errno;
            if (error == EEXIST && OpenFolderBeneath(base_.Get(), f.path).Valid())
                continue; // made meanwhile by someone else: a folder all the same
            Fail(QStringLiteral("Cannot create folder \"%1\": %2")
                     .arg(baseDir_ + u'/' + QFile::decodeName(f.path.join('/')),
                          SystemError(error)));
        }
        madeFolders_.push_back(int(i));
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
    for (const StagedFile* file : order) {
        if (file->folder != current) {
            current = file->folder;
            from = OpenFolderBeneath(staging_.Get(), {Number(current)});
            to = OpenFolderBeneath(base_.Get(), folders_[size_t(current)].path);
        }
        // Never replaces a file that appeared meanwhile: that one stays, as any existing target.
        if (from.Valid() && to.Valid() &&
            ::renameat2(from.Get(), file->name.constData(), to.Get(), file->name.constData(),
                        RENAME_NOREPLACE) == 0) {
            moved_.push_back(file);
            continue;
        }
        if (errno != EEXIST)
            Fail(QStringLiteral("Cannot write \"%1\": %2").arg(file->path, SystemError(errno)));
    }
    // The point of no return: without a journal nothing is taken back.
    if (::unlinkat(staging_.Get(), kJournal.constData(), 0) != 0)
        Fail(QStringLiteral("Cannot write into folder \"%1\": %2")
                 .arg(baseDir_, SystemError(errno)));
    done_ = true;
}

void UnpackFolder::Rollback()
{
    if (!journal_)
        return;
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
        const UniqueFd folder =
            OpenFolderBeneath(base_.Get(), folders_[size_t((*it)->folder)].path);
        if (folder.Valid())
            ::unlinkat(folder.Get(), (*it)->name.constData(), 0);
    }
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) {
        const Folder& f = folders_[size_t(*it)];
        const UniqueFd parent = OpenFolderBeneath(base_.Get(), folders_[size_t(f.parent)].path);
        if (parent.Valid())
            ::unlinkat(parent.Get(), f.name.constData(), AT_REMOVEDIR);
    }
}

void SettleInterruptedUnpack(const QString& folder)
{
    const UniqueFd base(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Held shared by every unpack that is running: then there is nothing to settle yet.
    if (!base.Valid() || ::flock(base.Get(), LOCK_EX | LOCK_NB) != 0)
        return;
    std::vector<QByteArray> left;
    if (DIR* dir = ::fdopendir(::fcntl(base.Get(), F_DUPFD_CLOEXEC, 0))) {
        while (const dirent* entry = ::readdir(dir))
            if (QByteArray(entry->d_name).startsWith(kStagingPrefix))
                left.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    for (const QByteArray& name : left) {
        const UniqueFd staging(::openat(base.Get(), name.constData(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!staging.Valid())
            continue;
        if (const auto journal = ReadJournal(staging.Get()))
            UndoJournal(base.Get(), staging.Get(), *journal);
        RemoveTree(base.Get(), name);
    }
}

} // namespace cvl::archive
