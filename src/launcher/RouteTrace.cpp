#include "launcher/RouteTrace.h"

#include "foundation/Exception.h"
#include "foundation/Utilities.h"
#include "foundation/ccResources.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/PosixIo.h"
#include "platform/os/Process.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace cvl {

namespace {

bool IsAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool IsAsciiLetterOrDigit(QChar c)
{
    return IsAsciiDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool AllDigits(QStringView s)
{
    for (const QChar c : s) {
        if (!IsAsciiDigit(c))
            return false;
    }
    return !s.isEmpty();
}

// The dotted IPv4 address with plain decimal numbers; empty when it is none.
QString PlainIPv4Address(const QString& Address)
{
    const QStringList parts = Address.split(u'.');
    if (parts.size() != 4)
        return {};
    QStringList numbers;
    for (const QString& part : parts) {
        if (!AllDigits(part))
            return {};
        // Decimal whatever its zeros; the zeros go before the length check, so no overflow.
        QStringView digits(part);
        while (digits.size() > 1 && digits.front() == u'0')
            digits = digits.sliced(1);
        if (digits.size() > 3 || digits.toInt() > 255)
            return {};
        numbers.append(digits.toString());
    }
    return numbers.join(u'.');
}

bool IsHostName(const QString& Address)
{
    if (Address.isEmpty() || Address.size() > 253)
        return false;
    const QStringList labels = Address.split(u'.');
    for (const QString& label : labels) {
        if (label.isEmpty() || label.size() > 63)
            return false;
        if (label.front() == u'-' || label.back() == u'-')
            return false;
        for (const QChar c : label) {
            if (!IsAsciiLetterOrDigit(c) && c != u'-')
                return false;
        }
    }
    // RFC 1123: a name never has the form of a numeric address, its last label is never numeric.
    return !AllDigits(labels.last());
}

// The Linux trace's hop line with every probe unanswered: " 7  * * *".
const QRegularExpression& UnansweredHop()
{
    static const QRegularExpression re(QStringLiteral("^\\s*\\d+\\s+\\*(\\s+\\*)*\\s*$"));
    return re;
}

QString TraceProgram()
{
    // The program sits in an sbin folder that an ordinary user's PATH may lack.
    QString found = QStandardPaths::findExecutable(QStringLiteral("traceroute"));
    if (found.isEmpty()) {
        found = QStandardPaths::findExecutable(
            QStringLiteral("traceroute"),
            {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")});
    }
    return found.isEmpty() ? QStringLiteral("traceroute") : found;
}

// The text lines of an open file in the ANSI code page (CR, LF or CR LF ends a line).
QStringList ReadTraceLines(QFile& file, const QString& FileName)
{
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Exception(
            QStringLiteral("Cannot read file \"%1\". %2").arg(FileName, file.errorString()));

    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.append(os::FromAnsi(QByteArrayView(data).sliced(start, i - start)));
        if (c == '\r' && i + 1 < n && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(os::FromAnsi(QByteArrayView(data).sliced(start)));
    return lines;
}

} // namespace

QString TraceAddress(const QString& Address)
{
    const QString plain = PlainIPv4Address(Address);
    if (!plain.isEmpty())
        return plain;
    return IsHostName(Address) ? Address : QString();
}

bool IsTimedOutLine(const QString& Line)
{
    return TextContains(QStringLiteral("Request timed out."), Line, true) ||
           UnansweredHop().match(Line).hasMatch();
}

QStringList TraceLinesToShow(const QStringList& Lines)
{
    QStringList shown;
    QStringList held;
    for (const QString& line : Lines) {
        if (IsTimedOutLine(line)) {
            held.append(line);
            continue;
        }
        if (!TextContains(QStringLiteral("Trace complete."), line, true) &&
            DiffersTrimmedText(line, QString()))
            shown.append(held);
        shown.append(line);
        held.clear();
    }
    return shown;
}

QStringList ReadTraceOutput(const QString& FileName)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("Cannot open file \"%1\". %2").arg(FileName, file.errorString()));
    return ReadTraceLines(file, FileName);
}

QStringList RunRouteTraceProgram(const QString& Address, const QString& OutputFile)
{
    // One argument, after "--", and never through a shell: the address cannot become an option
    // or a command.
    const QStringList arguments{TraceProgram(), QStringLiteral("-w"), QStringLiteral("0.7"),
                                QStringLiteral("--"), Address};
    const auto raise = [&](int error) {
        RaiseSuiteError(
            SuiteMessage(TSuiteMessage::ExecuteError),
            {arguments.join(u' ') + QStringLiteral(" > \"") + OutputFile + QStringLiteral("\""),
             QString::number(error)});
    };
    // A new file rather than the old one truncated: in a folder shared by a group, the last run
    // may have been another user's, whose file this user may not write but may replace. Made
    // here, never through a link nor over whatever took the name since the removal, and read back
    // through the same descriptor, so the log shows what this trace wrote and nothing else.
    QFile::remove(OutputFile);
    const int fd = ::open(QFile::encodeName(OutputFile).constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        raise(errno);
    const auto closeOutput = qScopeGuard([fd] { ::close(fd); });
    os::Process process;
    // The program tells why it cannot trace (a name that does not resolve, say) on its standard
    // error; the file takes it too, so the log shows the reason as the Windows trace did.
    if (const int error = process.Start(arguments, fd, true); error != 0)
        raise(error);
    process.WaitForExit();

    QFile output;
    if (::lseek(fd, 0, SEEK_SET) != 0 ||
        !output.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        throw Exception(
            QStringLiteral("Cannot read file \"%1\". %2").arg(OutputFile, os::SystemError(errno)));
    return ReadTraceLines(output, OutputFile);
}

} // namespace cvl
