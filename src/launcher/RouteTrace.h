#pragma once

// The route trace of the connectivity test: which addresses may be traced, running the system's
// route-trace program, and which lines of its output the log shows.

#include <QString>
#include <QStringList>

namespace cvl {

// The address as the route-trace program gets it: a dotted IPv4 address (four decimal numbers 0
// to 255) with its numbers written plainly, since the program would read a leading zero as octal
// ("010.0.0.1" gives "10.0.0.1"); a host name of RFC 1123 labels (letters, digits and inner
// hyphens, 1 to 63 characters each, at most 253 in all) joined by dots, unchanged. Anything else
// gives an empty text and never reaches the program.
QString TraceAddress(const QString& Address);

// True for a hop that got no answer: a line of the Windows trace holding "Request timed out."
// (any case), or a hop line of the Linux trace whose probes all show "*".
bool IsTimedOutLine(const QString& Line);

// The lines the log shows: time-outs are held back and shown, in order, only before the next
// answering hop; a blank or "Trace complete." line drops those held; time-outs at the end never
// show.
QStringList TraceLinesToShow(const QStringList& Lines);

// The text lines of a file in the ANSI code page (CR, LF or CR LF ends a line). Throws
// cvl::Exception naming the file when it cannot be read.
QStringList ReadTraceOutput(const QString& FileName);

// Runs the route-trace program to Address (waiting at most 700 ms for each reply), without a
// shell, its standard output and standard error written to OutputFile, and waits for its end
// whatever it takes; its result is not looked at. OutputFile is made anew, never through a link;
// the lines it holds afterwards are read back from it as ReadTraceOutput reads them. Raises
// EExecuteError when the file cannot be made or the program cannot be started.
QStringList RunRouteTraceProgram(const QString& Address, const QString& OutputFile);

} // namespace cvl
