#include "platform/net/StallWatchdog.h"

#include <sys/socket.h>

namespace cvl::net {

StallWatchdog::~StallWatchdog()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

StallWatchdog::Scope::Scope(StallWatchdog& watchdog, int socket, std::chrono::milliseconds timeout)
    : watchdog_(watchdog), socket_(socket), timeout_(timeout)
{
    watchdog_.Arm(socket_, timeout_, true);
}

StallWatchdog::Scope::~Scope()
{
    watchdog_.Disarm();
}

void StallWatchdog::Scope::Refresh()
{
    watchdog_.Arm(socket_, timeout_, false);
}

bool StallWatchdog::Fired() const
{
    const std::lock_guard lock(mutex_);
    return fired_;
}

void StallWatchdog::Arm(int socket, std::chrono::milliseconds timeout, bool fresh)
{
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        if (fresh)
            fired_ = false;
        // A cut socket stays cut.
        if (socket < 0 || fired_)
            return;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        wake = socket_ < 0 || deadline < deadline_;
        socket_ = socket;
        deadline_ = deadline;
        if (!thread_.joinable())
            thread_ = std::thread([this] { Run(); });
    }
    // A later deadline needs no wake-up: the thread finds it when the earlier one passes.
    if (wake)
        wake_.notify_all();
}

void StallWatchdog::Disarm()
{
    const std::lock_guard lock(mutex_);
    // The caller may close the socket once this returns: the thread cuts under the lock only.
    socket_ = -1;
}

void StallWatchdog::Run()
{
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (socket_ < 0) {
            wake_.wait(lock);
            continue;
        }
        if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout && socket_ >= 0 &&
            std::chrono::steady_clock::now() >= deadline_) {
            ::shutdown(socket_, SHUT_RDWR);
            fired_ = true;
            socket_ = -1;
        }
    }
}

} // namespace cvl::net
