#pragma once

// 7-Zip (Debian p7zip-full), with which release engineers make release archives: the tests use it
// to make archives for the reader and to check the ones the writer makes.

#include <QProcess>
#include <QString>
#include <QStringList>

// Runs `7z` in `folder` with `args`; true when it succeeded.
inline bool Run7z(const QString& folder, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(QStringLiteral("7z"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
