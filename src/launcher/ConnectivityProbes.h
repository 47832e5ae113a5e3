#pragma once

// The three probes of the connectivity test, apart from its dialog: each reports its findings as
// lines, one at a time as it goes, to the caller's sink (the dialog shows them; a test collects
// them).

#include <QString>
#include <QStringList>
#include <functional>

namespace cvl {

using TProbeLineSink = std::function<void(const QString& Line)>;

// The SFTP prompt's value split at its first ":": the host before it and at most five characters
// of port after it, neither trimmed. False when there is no ":" or either part is blank.
bool SplitAddressEntry(const QString& Value, QString& Host, QString& Port);

// The port the SFTP test connects to: the port text as a decimal number, 9080 when it is none.
int SftpPortNumber(const QString& Port);

// Writes Lines, each ended by CR LF, in the ANSI code page, replacing FileName whole; throws
// cvl::Exception naming the file.
void WriteLogFile(const QStringList& Lines, const QString& FileName);

// Traces the route to Address (as TraceAddress gives it) with the hourglass cursor shown: the
// announcement, the trace's lines as TraceLinesToShow picks them from "TraceRoute.txt" in the
// data folder, and a closing rule. Raises EExecuteError when the program cannot start and
// cvl::Exception when its output cannot be read.
void ProbeRoute(const QString& Address, const TProbeLineSink& AddLine);

// Downloads the client installer "cvlsclientinstall.exe" into the program folder, as the release
// update fetches a file (signature checked), and reports where from and whether it came.
void ProbeDownload(const TProbeLineSink& AddLine);

// How the SFTP round trip ended: the log is kept (saved and copied) only when it finished.
enum class TSftpProbeEnd
{
    Finished,
    NoTestFolder
};

// The SFTP round trip with the installation's test account against Host and Port (the port as
// typed; not a number: 9080): log in, probe "test", upload a test file there (the lines reported
// so far) as "test/" + its name, fetch it back, remove it, log out. Local test files are removed
// and the last SFTP error is reported in every case; an error that ends the trip early (the
// account missing from install.ini, the test file not writable) is rethrown after that.
TSftpProbeEnd ProbeSftp(const QString& Host, const QString& Port, const TProbeLineSink& AddLine);

} // namespace cvl
