#pragma once

// A private program folder (with a copy of the build's install.ini) and a private
// application-data folder, so tests that write settings files never meet each other.

#include "foundation/IniFiles.h"
#include "platform/os/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

class SettingsFixture
{
public:
    SettingsFixture()
    {
        const QString source =
            QCoreApplication::applicationDirPath() + QStringLiteral("/install.ini");
        programFolder = dir.path() + QStringLiteral("/program/");
        dataHome = dir.path() + QStringLiteral("/xdg/");
        QDir().mkpath(programFolder);
        QDir().mkpath(dataHome);
        QFile::copy(source, programFolder + QStringLiteral("install.ini"));
        // The tests expect the built-in host names.
        cvl::TIniFile(programFolder + QStringLiteral("install.ini"))
            .EraseSection(QStringLiteral("Hosts"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        cvl::os::SetProgramFolderOverride(programFolder);
    }
    ~SettingsFixture()
    {
        cvl::os::SetProgramFolderOverride(QString());
        // Let the temporary folder go even where a test left it read-only.
        chmod(QFile::encodeName(programFolder).constData(), 0755);
    }
    Q_DISABLE_COPY_MOVE(SettingsFixture)

    QString Path(const QString& name) const { return programFolder + name; }

    static QByteArray Read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void Write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    QTemporaryDir dir;
    QString programFolder;
    QString dataHome;
};
