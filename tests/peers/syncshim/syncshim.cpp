// Preloaded into a child process: records the calls that make files durable or publish them, and
// optionally slows the syncs down or refuses RENAME_NOREPLACE. See README.md.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

template <class F> F Next(const char* name)
{
    // Looks up the definition that follows this library in symbol search order, so each wrapper
    // reaches the real call and not itself.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Turns a descriptor into a path through its /proc/self/fd link, or the working folder for
// AT_FDCWD; "?" when neither can be read.
std::string FdPath(int fd)
{
    if (fd == AT_FDCWD) {
        char cwd[PATH_MAX];
        return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string("?");
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // readlink does not end the text with a zero byte, so the string is built from the n bytes it
    // returned.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : std::string("?");
}

// Gives the path a *at call acts on: an absolute name ignores the folder descriptor, a relative
// one is joined to it, e.g. a descriptor open on /tmp/x with "a.txt" gives "/tmp/x/a.txt".
std::string AtPath(int dirfd, const char* name)
{
    if (name == nullptr)
        return "?";
    if (name[0] == '/')
        return name;
    return FdPath(dirfd) + '/' + name;
}

void Record(const std::string& line)
{
    // The log path is read on every call; unset or empty turns recording off.
    const char* log = std::getenv("CVL_SYNCSHIM_LOG");
    if (log == nullptr || *log == '\0')
        return;
    // Recording runs before the real call, and errno is put back so the caller still sees the
    // value it had on entry.
    const int saved = errno;
    static const auto realOpen = Next<int (*)(const char*, int, ...)>("open");
    // The file is opened for each line with O_APPEND, and the whole line goes out in one write, so
    // lines land at the file's end.
    const int fd = realOpen(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const std::string text = line + '\n';
        // A failed log write is ignored and never changes the wrapped call's outcome.
        [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
        ::close(fd);
    }
    errno = saved;
}

void DelaySync()
{
    const char* delay = std::getenv("CVL_SYNCSHIM_DELAY_MS");
    if (delay == nullptr)
        return;
    // Text that is not a number gives 0, so no delay; e.g. "1500" gives a timespec of 1 s and
    // 500000000 ns.
    const long ms = std::strtol(delay, nullptr, 10);
    if (ms <= 0)
        return;
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep leaves the time still to sleep in ts, so a sleep cut short by a signal goes on for
    // only what remains.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Whether a sync of `path` is to fail (a disk that reports a write error).
bool SyncFails(const std::string& path)
{
    const char* failing = std::getenv("CVL_SYNCSHIM_FAIL_SYNC");
    // A substring match: a value of "data" fails the sync of any path containing "data".
    return failing != nullptr && *failing != '\0' && path.find(failing) != std::string::npos;
}

} // namespace

extern "C" {

int fsync(int fd)
{
    static const auto real = Next<int (*)(int)>("fsync");
    const std::string path = FdPath(fd);
    Record("fsync " + path);
    DelaySync();
    // A failing sync returns EIO without calling the real fsync, so nothing reaches the disk.
    if (SyncFails(path)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

int fdatasync(int fd)
{
    static const auto real = Next<int (*)(int)>("fdatasync");
    const std::string path = FdPath(fd);
    Record("fdatasync " + path);
    DelaySync();
    if (SyncFails(path)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags)
{
    static const auto real = Next<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    // Recorded only: never delayed and never failed.
    Record("sync_file_range " + FdPath(fd));
    return real(fd, offset, nbytes, flags);
}

int syncfs(int fd)
{
    static const auto real = Next<int (*)(int)>("syncfs");
    // Delayed like the other syncs, but never made to fail.
    Record("syncfs " + FdPath(fd));
    DelaySync();
    return real(fd);
}

int rename(const char* from, const char* to)
{
    static const auto real = Next<int (*)(const char*, const char*)>("rename");
    Record("rename " + AtPath(AT_FDCWD, from) + ' ' + AtPath(AT_FDCWD, to));
    return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    static const auto real = Next<int (*)(int, const char*, int, const char*)>("renameat");
    Record("rename " + AtPath(fromDir, from) + ' ' + AtPath(toDir, to));
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    static const auto real =
        Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    const bool noReplace = (flags & RENAME_NOREPLACE) != 0;
    Record("rename " + AtPath(fromDir, from) + ' ' + AtPath(toDir, to) +
           (noReplace ? " noreplace" : ""));
    // Only with the variable set to exactly "1" does a no-replace rename fail with EINVAL, before
    // the real call runs, so no file is moved.
    if (noReplace) {
        const char* einval = std::getenv("CVL_SYNCSHIM_RENAME_NOREPLACE_EINVAL");
        if (einval != nullptr && std::strcmp(einval, "1") == 0) {
            errno = EINVAL;
            return -1;
        }
    }
    return real(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to)
{
    static const auto real = Next<int (*)(const char*, const char*)>("link");
    Record("link " + AtPath(AT_FDCWD, from) + ' ' + AtPath(AT_FDCWD, to));
    return real(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    static const auto real = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    // The flags are passed on but left out of the record.
    Record("link " + AtPath(fromDir, from) + ' ' + AtPath(toDir, to));
    return real(fromDir, from, toDir, to, flags);
}

int unlink(const char* path)
{
    static const auto real = Next<int (*)(const char*)>("unlink");
    Record("unlink " + AtPath(AT_FDCWD, path));
    return real(path);
}

int unlinkat(int dirfd, const char* path, int flags)
{
    static const auto real = Next<int (*)(int, const char*, int)>("unlinkat");
    // With AT_REMOVEDIR the line reads "rmdir", the same as a call to rmdir().
    Record(((flags & AT_REMOVEDIR) != 0 ? "rmdir " : "unlink ") + AtPath(dirfd, path));
    return real(dirfd, path, flags);
}

int rmdir(const char* path)
{
    static const auto real = Next<int (*)(const char*)>("rmdir");
    Record("rmdir " + AtPath(AT_FDCWD, path));
    return real(path);
}

} // extern "C"
