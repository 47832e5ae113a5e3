#pragma once

#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace cvl::net {

// Cuts a connection whose peer stops answering. libssh 0.10 retries a timed-out wait for an SFTP
// answer without end, so a request to a stalled server would block its caller for good; while
// armed, the watchdog shuts the socket down once the deadline passes, which makes the blocked
// request fail. Its one thread only waits and calls shutdown(); it never touches libssh.
class StallWatchdog
{
public:
    StallWatchdog() = default;
    ~StallWatchdog();
    Q_DISABLE_COPY_MOVE(StallWatchdog)

    // Watches one blocking request (or one block of a transfer) on the socket.
    class Scope
    {
    public:
        Scope(StallWatchdog& watchdog, int socket, std::chrono::milliseconds timeout);
        ~Scope();
        Q_DISABLE_COPY_MOVE(Scope)
        // The request made progress: the time-out starts again.
        void Refresh();

    private:
        StallWatchdog& watchdog_;
        int socket_;
        std::chrono::milliseconds timeout_;
    };

    // Whether the socket was cut since the current (or last) Scope began.
    bool Fired() const;

private:
    void Arm(int socket, std::chrono::milliseconds timeout, bool fresh);
    void Disarm();
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    int socket_ = -1; // armed while not negative
    std::chrono::steady_clock::time_point deadline_;
    bool fired_ = false;
    bool stop_ = false;
};

} // namespace cvl::net
