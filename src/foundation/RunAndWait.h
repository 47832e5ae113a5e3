#pragma once

#include <QString>

namespace cvl {

// Windows creation flag for normal priority; the only flag these routines pass.
constexpr quint32 NORMAL_PRIORITY_CLASS = 0x20;
// Show states of a started program's window; there are no windows to show here, so they are
// accepted and have no effect.
constexpr quint16 SW_HIDE = 0;
constexpr quint16 SW_SHOWNORMAL = 1;

// Starts the program of `commandLine` (split by the Windows rules, no shell) and blocks until it
// has ended; `exitCode` gets its exit status. Raises EExecuteError, with the command line and the
// system error code (2 for a missing program), when it cannot be started; `exitCode` is then left
// alone. Returns true, or false when the wait for the program's end failed.
bool RunAndWait(const QString& commandLine, quint16 showState, quint32& exitCode,
                quint32 creationFlags);

// RunAndWait with normal priority; the exit code is dropped.
bool RunAndWaitNormal(const QString& commandLine, quint16 showState);

} // namespace cvl
