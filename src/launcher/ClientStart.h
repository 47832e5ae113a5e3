#pragma once

#include <QString>

namespace cvl {

// The client program's file name in the program folder.
inline constexpr QStringView kClientProgramName = u"CVLCLIENT.EXE";

// " -Caption:" and the trimmed caption; nothing when the caption is blank.
QString ClientCaptionPart(const QString& caption);

// The server address for the client: a numeric address as given, a host name as the dotted text
// of its first IPv4 address, or empty when the name does not resolve.
QString ClientServerAddress(const QString& address);

// The client program's command line. The ordinary form hands over the user name and password
// enciphered by EncryptLoginSecret (which writes the one-time token LastAccess); the "localhost"
// form hands over the plain user name with blanks as "~" and writes nothing.
QString BuildClientCommandLine(const QString& exePath, const QString& userName,
                               const QString& password, const QString& address, const QString& port,
                               const QString& caption, bool localHost);

// Starts the client program without a shell and without waiting. The program run is `exePath`
// itself, whatever blanks its folder holds; its arguments are the command line's segments after
// the program name as the Windows rules split them. Gives 0 or the errno value of a failed start,
// which the sign-in does not report.
int StartClientProgram(const QString& exePath, const QString& commandLine);

} // namespace cvl
