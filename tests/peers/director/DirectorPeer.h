#pragma once

// Test fixture: runs the director test server (director_peer, beside the test programs) as a
// child process on a free port of 127.0.0.1 and stops it by its process id.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <csignal>
#include <sys/types.h>

class DirectorPeer
{
public:
    DirectorPeer() = default;
    DirectorPeer(const DirectorPeer&) = delete;
    DirectorPeer& operator=(const DirectorPeer&) = delete;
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
        process_.setProgram(ProgramPath());
        process_.setArguments(QStringList{QStringLiteral("--accounts"), accountsFile,
                                          QStringLiteral("--port"), QStringLiteral("0")} +
                              options);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        if (!process_.waitForStarted(10000)) {
            error_ = process_.errorString();
            return false;
        }
        QByteArray line;
        while (!line.contains('\n')) {
            if (!process_.waitForReadyRead(10000)) {
                process_.waitForFinished(1000);
                error_ = QString::fromLocal8Bit(process_.readAllStandardError()).trimmed();
                if (error_.isEmpty())
                    error_ = QStringLiteral("director_peer printed no port");
                Stop();
                return false;
            }
            line += process_.readAllStandardOutput();
        }
        bool ok = false;
        port_ = static_cast<quint16>(line.left(line.indexOf('\n')).trimmed().toUInt(&ok));
        if (!ok || port_ == 0) {
            error_ = QStringLiteral("director_peer printed no port");
            Stop();
            return false;
        }
        return true;
    }

    // Ends the server by its process id (SIGTERM, then SIGKILL) and waits for it.
    void Stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        const qint64 pid = process_.processId();
        if (pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        if (!process_.waitForFinished(5000)) {
            if (pid > 0)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            process_.waitForFinished(5000);
        }
        port_ = 0;
    }

    quint16 Port() const { return port_; }
    QString PortText() const { return QString::number(port_); }
    qint64 Pid() const { return process_.processId(); }
    bool Running() const { return process_.state() == QProcess::Running; }
    QString ErrorText() const { return error_; }
    QString StandardError() { return QString::fromLocal8Bit(process_.readAllStandardError()); }

private:
    QProcess process_;
    quint16 port_ = 0;
    QString error_;
};
