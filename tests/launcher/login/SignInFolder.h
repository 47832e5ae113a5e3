#pragma once

// A program folder the launcher can sign in from: the build's install.ini and the stand-in client
// program as "CVLCLIENT.EXE", copied from the folder of the running program (the build's bin).

#include <QCoreApplication>
#include <QFile>
#include <QString>

// `folder` ends with "/"; false when a file could not be copied.
inline bool CopyLauncherFiles(const QString& folder)
{
    const QString bin = QCoreApplication::applicationDirPath() + QStringLiteral("/");
    return QFile::copy(bin + QStringLiteral("install.ini"),
                       folder + QStringLiteral("install.ini")) &&
           QFile::copy(bin + QStringLiteral("cvl_client_standin"),
                       folder + QStringLiteral("CVLCLIENT.EXE"));
}

// The "usercfg.ini" of a launcher that signs in at the director on address:port.
inline QByteArray UserCfgNamingDirector(const QString& address, int port)
{
    return QStringLiteral("[CryptINI]\r\nVersion=2\r\n[Carevale]\r\nDirectorIP=%1\r\n"
                          "DirectorPort=%2\r\n")
        .arg(address)
        .arg(port)
        .toLatin1();
}
