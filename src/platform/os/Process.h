#pragma once

#include <QString>
#include <QStringList>
#include <sys/types.h>

namespace cvl::os {

// A child program started without a shell. One object, one run; user-interface thread only.
class Process
{
public:
    Process() = default;
    // A started program that was never waited for keeps running on its own; one that has already
    // ended is reaped.
    ~Process();
    Q_DISABLE_COPY_MOVE(Process)

    // Splits a command line by the Windows rules (those of CommandLineToArgvW): the program name
    // ends at the first blank or tab unless it is quoted, and then it ends at the next quote; the
    // arguments after it honour quotes and backslash escapes of quotes. A line that starts with a
    // blank has an empty program name; an empty line gives an empty list.
    static QStringList SplitCommandLine(const QString& commandLine);

    // Starts arguments[0] with the whole list as its arguments: a name without "/" is looked up
    // on PATH. Open descriptors other than the standard three are not passed on; with a
    // `standardOutputFile` the program's standard output is written to that file (created or
    // emptied), and with `standardErrorToo` its standard error as well, as a console shows both.
    // Returns 0, or the errno value that kept the program from starting (ENOENT, 2, for a missing
    // program or an empty list).
    int Start(const QStringList& arguments, const QString& standardOutputFile = {},
              bool standardErrorToo = false);
    // The same with the program's standard output (and with `standardErrorToo` its standard
    // error) going to the open descriptor `standardOutput`, which the caller keeps.
    int Start(const QStringList& arguments, int standardOutput, bool standardErrorToo);

    // Start() of SplitCommandLine(commandLine).
    int StartCommandLine(const QString& commandLine, const QString& standardOutputFile = {});

    bool IsRunning() const { return pid_ > 0 && !finished_; }
    pid_t Pid() const { return pid_; }

    // Blocks until the program has ended and gives its exit status; a program ended by a signal
    // gives 128 plus the signal number, as shells report it. -1 when nothing was started or the
    // wait failed. After the end, further calls give the same value.
    int WaitForExit();

private:
    pid_t pid_ = -1;
    bool finished_ = false;
    int exitCode_ = -1;
};

} // namespace cvl::os
