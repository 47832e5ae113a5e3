#pragma once

// Test helpers: whole files written and read in one step, and a port of 127.0.0.1 on which
// nothing listens (a server that is down).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTest>

// Writes Bytes to Path (its folder made first); a failure fails the running test.
inline void WriteFile(const QString& Path, const QByteArray& Bytes)
{
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile file(Path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(Path));
    QCOMPARE(file.write(Bytes), Bytes.size());
}

// The content of Path, empty when it cannot be read.
inline QByteArray ReadFile(const QString& Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A port that was free a moment ago; connecting to it is refused.
inline quint16 ClosedPort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 1;
}
