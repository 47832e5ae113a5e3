#pragma once

// Test fixture: an anonymous, read-only FTP server (pyftpdlib) over one folder, on a free port of
// 127.0.0.1, stopped by its process id when the fixture ends.

#include "PeerProcess.h"

#include <QString>
#include <QStringList>

class FtpPeer
{
public:
    struct Options
    {
        bool NoSize = false;  // answer SIZE as an unknown command
        bool Verbose = false; // log the commands to the server's standard error
        int Rate = 0;         // file data at most this many bytes a second (0: no limit)
        QStringList Refuse;   // commands answered as unknown ones
        QStringList Mute;     // commands never answered after login
    };

    FtpPeer() = default;
    Q_DISABLE_COPY_MOVE(FtpPeer)
    ~FtpPeer() { Stop(); }

    static QString ScriptPath() { return QStringLiteral(CVL_FTP_PEER_SCRIPT); }

    // Serves Root (its files are visible as "/name"); false with ErrorText() when it did not come
    // up.
    bool Start(const QString& Root, const Options& options)
    {
        Stop();
        QStringList arguments{ScriptPath(), QStringLiteral("--root"), Root};
        if (options.NoSize)
            arguments << QStringLiteral("--no-size");
        if (options.Verbose)
            arguments << QStringLiteral("--verbose");
        if (options.Rate > 0)
            arguments << QStringLiteral("--rate") << QString::number(options.Rate);
        for (const QString& command : options.Refuse)
            arguments << QStringLiteral("--refuse") << command;
        for (const QString& command : options.Mute)
            arguments << QStringLiteral("--mute") << command;
        QString line;
        if (!process_.Start(QStringLiteral("/usr/bin/python3"), arguments, &line))
            return false;
        bool ok = false;
        port_ = static_cast<quint16>(line.toUInt(&ok));
        if (!ok || port_ == 0) {
            process_.SetErrorText(QStringLiteral("ftp_peer.py printed no port: ") + line);
            Stop();
            return false;
        }
        return true;
    }
    bool Start(const QString& Root) { return Start(Root, Options{}); }

    void Stop()
    {
        process_.Stop();
        port_ = 0;
    }

    quint16 Port() const { return port_; }
    qint64 Pid() const { return process_.Pid(); }
    QString ErrorText() const { return process_.ErrorText(); }
    QString StandardError() { return process_.StandardError(); }

private:
    PeerProcess process_;
    quint16 port_ = 0;
};
