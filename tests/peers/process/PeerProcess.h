#pragma once

// Test fixture piece: one test server as a child process that prints a line (its ports) when it
// listens, stopped by its process id.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <csignal>
#include <sys/types.h>

class PeerProcess
{
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { Stop(); }

    // Starts Program and waits for its first line of standard output (returned in *FirstLine).
    // False with ErrorText() when it did not start or ended before printing one.
    bool Start(const QString& Program, const QStringList& Arguments, QString* FirstLine)
    {
        Stop();
        process_.setProgram(Program);
        process_.setArguments(Arguments);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        if (!process_.waitForStarted(10000)) {
            error_ = process_.errorString();
            return false;
        }
        QByteArray line;
        while (!line.contains('\n')) {
            if (!process_.waitForReadyRead(15000)) {
                process_.waitForFinished(1000);
                error_ = QString::fromLocal8Bit(process_.readAllStandardError()).trimmed();
                if (error_.isEmpty())
                    error_ = Program + QStringLiteral(" printed nothing");
                Stop();
                return false;
            }
            line += process_.readAllStandardOutput();
        }
        *FirstLine = QString::fromLocal8Bit(line.left(line.indexOf('\n'))).trimmed();
        return true;
    }

    // SIGTERM by process id, then SIGKILL when it does not end within five seconds.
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
    }

    bool Running() const { return process_.state() == QProcess::Running; }
    qint64 Pid() const { return process_.processId(); }
    QString ErrorText() const { return error_; }
    void SetErrorText(const QString& text) { error_ = text; }
    QString StandardError() { return QString::fromLocal8Bit(process_.readAllStandardError()); }

private:
    QProcess process_;
    QString error_;
};
