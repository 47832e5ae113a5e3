/*
 * Builds the command line for the client program and starts it. BuildClientCommandLine adds the
 * optional caption through ClientCaptionPart and, outside the localhost form, resolves the server
 * through ClientServerAddress. StartClientProgram passes the line through the ANSI code page,
 * splits it, and runs the program given by its path.
 */
#include "launcher/ClientStart.h"

#include "foundation/Utilities.h"
#include "foundation/ccCrypt.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/HostLookup.h"
#include "platform/os/Process.h"

#include <cerrno>

namespace cvl {

QString ClientCaptionPart(const QString& caption)
{
    const QString trimmed = SuiteTrim(caption);
    // For example, a caption of "  Ward 3 " gives " -Caption:Ward 3".
    return trimmed.isEmpty() ? QString() : QStringLiteral(" -Caption:") + trimmed;
}

QString ClientServerAddress(const QString& address)
{
    if (NumericOnly(address) == address)
        return address;
    const QStringList found = os::HostLookup::ResolveIPv4(address);
    // A name that does not resolve leaves nothing after -addr: on the command line.
    return found.isEmpty() ? QString() : found.first();
}

QString BuildClientCommandLine(const QString& exePath, const QString& userName,
                               const QString& password, const QString& address, const QString& port,
                               const QString& caption, bool localHost)
{
    const QString captionPart = ClientCaptionPart(caption);
    if (localHost) {
        // Blanks become ~ so the name stays one argument when the line is split: ward clerk
        // becomes -user:ward~clerk.
        return exePath + QStringLiteral(" -user:") +
               ReplaceAllText(userName, QStringLiteral(" "), QStringLiteral("~")) +
               QStringLiteral(" -addr:127.0.0.1 -localhost -port:") + port + captionPart;
    }
    const QString serverAddress = ClientServerAddress(address);
    const QByteArray credential =
        EncryptLoginSecret(os::ToAnsi(QString(userName + QLatin1Char(';') + password)));
    return exePath + QStringLiteral(" -user:") + QString::fromLatin1(credential) +
           QStringLiteral(" -addr:") + serverAddress + QStringLiteral(" -port:") + port +
           captionPart;
}

int StartClientProgram(const QString& exePath, const QString& commandLine)
{
    // The client receives the line in the ANSI code page: what it cannot hold arrives as "?".
    const QString line = os::FromAnsi(os::ToAnsi(commandLine));
    QStringList arguments = os::Process::SplitCommandLine(line);
    // An empty line starts nothing and returns ENOENT.
    if (arguments.isEmpty())
        return ENOENT;
    // The program is named explicitly, so a folder with blanks cannot start another program.
    arguments[0] = exePath;
    os::Process process;
    return process.Start(arguments);
}

} // namespace cvl
