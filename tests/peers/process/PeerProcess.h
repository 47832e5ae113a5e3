#pragma once

// Test fixture piece: one test server as a child process that says when it listens (a line with
// its ports, or a message on standard error), stopped by its process id.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <csignal>
#include <functional>
#include <sys/prctl.h>
#include <sys/types.h>

class PeerProcess
{
public:
    PeerProcess() = default;
    Q_DISABLE_COPY_MOVE(PeerProcess)
    ~PeerProcess() { Stop(); }

    // Starts Program and waits for its first line of standard output (returned in *FirstLine).
    // False with ErrorText() when it did not start or ended before printing one.
    bool Start(const QString& Program, const QStringList& Arguments, QString* FirstLine)
    {
        QByteArray output;
        const bool started = StartAndWait(
            Program, Arguments, QProcess::StandardOutput,
            [](const QByteArray& seen) { return seen.contains('\n'); }, &output);
        if (started)
            *FirstLine = QString::fromLocal8Bit(output.left(output.indexOf('\n'))).trimmed();
        return started;
    }

    // Starts Program and reads the port it listens on from its first line into *Port. False with
    // ErrorText() when it did not start or printed no port; it is stopped then.
    bool StartForPort(const QString& Program, const QStringList& Arguments, quint16* Port)
    {
        *Port = 0;
        QString line;
        if (!Start(Program, Arguments, &line))
            return false;
        bool ok = false;
        *Port = static_cast<quint16>(line.toUInt(&ok));
        if (!ok || *Port == 0) {
            *Port = 0;
            error_ = Program + QStringLiteral(" printed no port: ") + line;
            Stop();
            return false;
        }
        return true;
    }

    // Starts Program and reads Channel until Ready holds for all that was read (Ready is also
    // asked every 50 ms, for a server that reports elsewhere, such as in a log file); *Output gets
    // what was read, also on failure. False with ErrorText() when it did not start, ended, or was
    // not ready within TimeoutMs; it is stopped then.
    bool StartAndWait(const QString& Program, const QStringList& Arguments,
                      QProcess::ProcessChannel Channel,
                      const std::function<bool(const QByteArray&)>& Ready, QByteArray* Output,
                      int TimeoutMs = 15000)
    {
        Stop();
        Output->clear();
        error_.clear();
        process_.setProgram(Program);
        process_.setArguments(Arguments);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.setReadChannel(Channel);
        // A test that is killed takes its server with it instead of leaving it listening.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_.start();
        if (!process_.waitForStarted(10000)) {
            error_ = process_.errorString();
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        while (!Ready(*Output)) {
            const qint64 left = TimeoutMs - waited.elapsed();
            if (left <= 0 || process_.state() != QProcess::Running) {
                process_.waitForFinished(1000);
                *Output += process_.readAll();
                error_ = QString::fromLocal8Bit(Channel == QProcess::StandardError
                                                    ? *Output
                                                    : process_.readAllStandardError())
                             .trimmed();
                if (error_.isEmpty())
                    error_ = Program + (left <= 0 ? QStringLiteral(" did not get ready")
                                                  : QStringLiteral(" ended at start"));
                Stop();
                return false;
            }
            process_.waitForReadyRead(static_cast<int>(qMin<qint64>(left, 50)));
            *Output += process_.readAll();
        }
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
