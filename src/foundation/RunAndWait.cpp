#include "foundation/RunAndWait.h"

#include "foundation/ccResources.h"
#include "platform/os/Process.h"

namespace cvl {

bool RunAndWait(const QString& commandLine, quint16 showState, quint32& exitCode,
                quint32 creationFlags)
{
    Q_UNUSED(showState);
    Q_UNUSED(creationFlags);
    os::Process process;
    const int error = process.StartCommandLine(commandLine);
    if (error != 0) {
        RaiseSuiteError(SuiteMessage(TSuiteMessage::ExecuteError),
                        {commandLine, QString::number(error)});
    }
    // -1 means the wait itself failed, the nearest thing to a handle that would not close.
    const int code = process.WaitForExit();
    exitCode = static_cast<quint32>(code);
    return code != -1;
}

bool RunAndWaitNormal(const QString& commandLine, quint16 showState)
{
    quint32 exitCode = 0;
    return RunAndWait(commandLine, showState, exitCode, NORMAL_PRIORITY_CLASS);
}

} // namespace cvl
