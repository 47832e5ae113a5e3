#pragma once

// Test fixture: runs the director test server (director_peer, beside the test programs) as a
// child process on a free port of 127.0.0.1 and stops it by its process id.

#include "PeerProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class DirectorPeer
{
public:
    DirectorPeer() = default;
    Q_DISABLE_COPY_MOVE(DirectorPeer)
    ~DirectorPeer() { Stop(); }

    // Writes an accounts file ({"accounts": [...]}); false when it cannot be written.
    static bool WriteAccounts(const QString& path, const QJsonArray& accounts)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const QJsonObject root{{QStringLiteral("accounts"), accounts}};
        return file.write(QJsonDocument(root).toJson()) > 0;
    }

    static QString ProgramPath()
    {
        return QDir(QCoreApplication::applicationDirPath())
            .filePath(QStringLiteral("director_peer"));
    }

    // Starts the server with the accounts file and further options (--calls, --bare, --key-hex);
    // waits for the port it prints. False with ErrorText() when it did not come up.
    bool Start(const QString& accountsFile, const QStringList& options = {})
    {
        Stop();
        return process_.StartForPort(ProgramPath(),
                                     QStringList{QStringLiteral("--accounts"), accountsFile,
                                                 QStringLiteral("--port"), QStringLiteral("0")} +
                                         options,
                                     &port_);
    }

    // Ends the server by its process id (SIGTERM, then SIGKILL) and waits for it.
    void Stop()
    {
        process_.Stop();
        port_ = 0;
    }

    quint16 Port() const { return port_; }
    QString PortText() const { return QString::number(port_); }
    qint64 Pid() const { return process_.Pid(); }
    bool Running() const { return process_.Running(); }
    QString ErrorText() const { return process_.ErrorText(); }
    QString StandardError() { return process_.StandardError(); }

private:
    PeerProcess process_;
    quint16 port_ = 0;
};
