#include "platform/os/Process.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace cvl::os {

namespace {

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Owns what posix_spawn needs so every exit path releases it.
class SpawnSetup
{
public:
    SpawnSetup() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnSetup()
    {
        if (ok_)
            ::posix_spawn_file_actions_destroy(&actions_);
    }
    Q_DISABLE_COPY_MOVE(SpawnSetup)

    bool Ok() const { return ok_; }
    posix_spawn_file_actions_t* Actions() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

} // namespace

Process::~Process()
{
    if (pid_ > 0 && !finished_)
        ::waitpid(pid_, nullptr, WNOHANG);
}

QStringList Process::SplitCommandLine(const QString& line)
{
    QStringList out;
    qsizetype i = 0;
    const qsizetype n = line.size();
    if (n == 0)
        return out;

    // The program name: no escapes; a leading quote runs to the next quote. A line that starts
    // with a blank has an empty program name, as with CommandLineToArgvW.
    QString program;
    if (line[i] == u'"') {
        ++i;
        while (i < n && line[i] != u'"')
            program += line[i++];
        if (i < n)
            ++i;
    } else {
        while (i < n && !IsBlank(line[i]))
            program += line[i++];
    }
    out.append(program);

    // The arguments. Backslashes count only before a quote: 2n of them give n and a quote that
    // opens or closes, 2n+1 give n and a literal quote. In a run of quotes, each third one is a
    // literal quote, which is how "" inside quotes yields one quote and leaves the quoted part.
    while (i < n && IsBlank(line[i]))
        ++i;
    QString current;
    bool open = false; // an argument has begun
    int quotes = 0;    // 0 outside quotes, 1 inside, 2 just closed within a run of quotes
    qsizetype backslashes = 0;
    while (i < n) {
        const QChar c = line[i];
        if (IsBlank(c) && quotes == 0) {
            out.append(current);
            current.clear();
            open = false;
            backslashes = 0;
            while (i < n && IsBlank(line[i]))
                ++i;
            continue;
        }
        open = true;
        if (c == u'\\') {
            current += c;
            ++backslashes;
            ++i;
            continue;
        }
        if (c == u'"') {
            current.chop(backslashes / 2 + backslashes % 2);
            if (backslashes % 2 == 1)
                current += u'"';
            else
                ++quotes;
            backslashes = 0;
            ++i;
            while (i < n && line[i] == u'"') {
                if (++quotes == 3) {
                    current += u'"';
                    quotes = 0;
                }
                ++i;
            }
            if (quotes == 2)
                quotes = 0;
            continue;
        }
        current += c;
        backslashes = 0;
        ++i;
    }
    if (open)
        out.append(current);
    return out;
}

int Process::Start(const QStringList& arguments, const QString& standardOutputFile,
                   bool standardErrorToo)
{
    if (standardOutputFile.isEmpty())
        return Start(arguments, -1, false);
    if (pid_ > 0)
        return EBUSY;
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return ENOENT;
    const int fd = ::open(QFile::encodeName(standardOutputFile).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    const int rc = Start(arguments, fd, standardErrorToo);
    ::close(fd);
    return rc;
}

int Process::Start(const QStringList& arguments, int standardOutput, bool standardErrorToo)
{
    if (pid_ > 0)
        return EBUSY;
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return ENOENT;

    std::vector<std::string> storage;
    storage.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString& a : arguments) {
        // A NUL would cut the argument short without anyone noticing.
        if (a.contains(QChar(u'\0')))
            return EINVAL;
        storage.push_back(QFile::encodeName(a).toStdString());
    }
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (std::string& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (!setup.Ok())
        return ENOMEM;
    if (standardOutput >= 0) {
        const int rc =
            ::posix_spawn_file_actions_adddup2(setup.Actions(), standardOutput, STDOUT_FILENO);
        if (rc != 0)
            return rc;
        // One open file for both, so the lines land in the order they were written.
        if (standardErrorToo) {
            if (const int dup = ::posix_spawn_file_actions_adddup2(setup.Actions(), STDOUT_FILENO,
                                                                   STDERR_FILENO);
                dup != 0)
                return dup;
        }
    }
    // Only the standard descriptors go to the child (no inherited handles).
    if (const int rc = ::posix_spawn_file_actions_addclosefrom_np(setup.Actions(), 3); rc != 0)
        return rc;

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], setup.Actions(), nullptr, argv.data(), environ);
    if (rc != 0)
        return rc;
    pid_ = pid;
    finished_ = false;
    exitCode_ = -1;
    return 0;
}

int Process::StartCommandLine(const QString& commandLine, const QString& standardOutputFile)
{
    return Start(SplitCommandLine(commandLine), standardOutputFile);
}

int Process::WaitForExit()
{
    if (pid_ <= 0)
        return -1;
    if (finished_)
        return exitCode_;
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc != pid_)
        return -1;
    finished_ = true;
    if (WIFEXITED(status))
        exitCode_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exitCode_ = 128 + WTERMSIG(status);
    else
        exitCode_ = -1;
    return exitCode_;
}

} // namespace cvl::os
