#pragma once

#include "platform/archive/PosixFile.h"

#include <QString>
#include <QtGlobal>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace cvl::archive {

// Puts written files on the disk on a thread of its own, so that the threads writing them never
// wait for the disk. A file handed over has its writeback started at once; the thread syncs, one
// after another, whatever has been handed over by then. On a journalling file system the first
// sync of such a group commits the new entries of the others as well, so the rest cost little:
// an unpack of thousands of files waits for a few journal commits instead of one a file.
class DeferredSync
{
public:
    DeferredSync();
    // Closes whatever is still waiting without syncing it (the unpack failed).
    ~DeferredSync();
    Q_DISABLE_COPY_MOVE(DeferredSync)

    // Takes `fd`, a file written whole, to be synced; `path` names it in a message. Waits while
    // many files are waiting already (each holds a descriptor). Throws ArchiveError when an
    // earlier file could not be synced.
    void Add(UniqueFd fd, const QString& path);
    // Returns once every file handed over is on the disk; throws ArchiveError for the first one
    // that could not be put there.
    void Wait();

private:
    struct Waiting
    {
        UniqueFd fd;
        QString path;
    };
    void Run();
    [[noreturn]] static void Failed(const QString& path, int error);

    std::mutex mutex_;
    std::condition_variable wake_;    // for the thread: files, or the end
    std::condition_variable settled_; // for Add and Wait: files taken or synced
    std::deque<Waiting> waiting_;
    std::size_t busy_ = 0; // taken by the thread, not yet synced
    int error_ = 0;        // of the first failure
    QString failedPath_;   // of the first failure
    bool stop_ = false;
    std::thread thread_; // not running when it could not be started: Add syncs itself
};

} // namespace cvl::archive
