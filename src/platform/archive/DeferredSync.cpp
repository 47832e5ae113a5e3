#include "platform/archive/DeferredSync.h"

#include "platform/archive/ArchiveError.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace cvl::archive {

namespace {

// Files handed over and not yet taken by the thread, at most: each holds a descriptor.
constexpr std::size_t kMaxWaiting = 128;

// Syncs `fd`: 0, or the errno value of the failure.
int Synced(int fd)
{
    return ::fsync(fd) == 0 ? 0 : errno;
}

} // namespace

DeferredSync::DeferredSync()
{
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread to spare: each file is synced by the thread that wrote it.
    }
}

DeferredSync::~DeferredSync()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void DeferredSync::Add(UniqueFd fd, const QString& path)
{
    if (!thread_.joinable()) {
        if (const int error = Synced(fd.Get()); error != 0)
            Failed(path, error);
        return;
    }
    // Only starts the writing; a file system without it syncs it all when its turn comes.
    ::sync_file_range(fd.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    {
        std::unique_lock lock(mutex_);
        settled_.wait(lock, [this] { return waiting_.size() < kMaxWaiting || error_ != 0; });
        if (error_ != 0)
            Failed(failedPath_, error_);
        waiting_.push_back({std::move(fd), path});
    }
    wake_.notify_one();
}

void DeferredSync::Wait()
{
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [this] { return (waiting_.empty() && busy_ == 0) || error_ != 0; });
    if (error_ != 0)
        Failed(failedPath_, error_);
}

void DeferredSync::Failed(const QString& path, int error)
{
    Fail(QStringLiteral("Cannot write \"%1\": %2").arg(path, SystemError(error)));
}

void DeferredSync::Run()
{
    for (;;) {
        std::deque<Waiting> taken;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
            if (stop_)
                return;
            taken.swap(waiting_);
            busy_ = taken.size();
        }
        settled_.notify_all();
        const Waiting* failed = nullptr;
        int error = 0;
        for (const Waiting& file : taken)
            if (error == 0 && (error = Synced(file.fd.Get())) != 0)
                failed = &file;
        {
            const std::lock_guard lock(mutex_);
            busy_ = 0;
            if (error_ == 0 && failed != nullptr) {
                error_ = error;
                failedPath_ = failed->path;
            }
        }
        taken.clear(); // closes them
        settled_.notify_all();
    }
}

} // namespace cvl::archive
