#pragma once

#include "platform/rpc/ClientModule.h"
#include "platform/rpc/HttpClient.h"
#include "platform/rpc/Value.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

// The eight parameters of a sign-in as the launcher sends them, with a fixed machine identity and
// local time, for tests and benchmarks that call the director test server.
inline void FillLoginParams(cvl::rpc::Record& p, const QString& company, const QString& user,
                            const QString& password)
{
    p.SetString(QStringLiteral("username"), user);
    p.SetString(QStringLiteral("password"), password);
    p.SetString(QStringLiteral("company"), company);
    p.SetDateTime(QStringLiteral("LocalTime"), QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)));
    p.SetString(QStringLiteral("IP"), QStringLiteral("192.168.1.20"));
    p.SetString(QStringLiteral("MacAddress"), QStringLiteral("AA-BB-CC-DD-EE-FF"));
    p.SetString(QStringLiteral("ComputerName"), QStringLiteral("FRONTDESK\\jane"));
    p.SetString(QStringLiteral("Version"), QStringLiteral("10.0.5.1"));
}

// A client and module set up as the suite sets them, pointed at 127.0.0.1:port. `bare` switches
// compression and encryption off inside the pack (the benchmark's yardstick).
struct LoginCaller
{
    cvl::rpc::HttpClient client;
    cvl::rpc::ClientModule module;

    LoginCaller(quint16 port, const QByteArray& key, bool bare = false)
    {
        using namespace cvl::rpc;
        client.SetServerAddr(QStringLiteral("127.0.0.1"));
        client.SetServerPort(QString::number(port));
        client.SetConnectTimeout(5);
        client.SetReceiveTimeout(5);
        client.SetResponseTimeout(5);
        client.SetAutoConnect(true);
        module.SetClient(&client);
        module.SetModuleFileName("/SocketDM");
        module.SetModuleHost("LOCALHOST");
        if (bare) {
            module.SetCompression(TRtcCompressLevel::cNone);
            module.SetSecureKey(key);
            module.SetAutoSessions(false);
        } else {
            module.SetCompression(TRtcCompressLevel::cFast);
            module.SetEncryptionMode(TRtcEncryptionMode::rem_Isaac);
            module.SetEncryptionKey(32);
            module.SetSecureKey(key);
            module.SetRSAKey(32);
            module.SetForceEncryption(true);
            module.SetAutoSessions(true);
        }
        module.SetAutoRepost(-1);
    }

    cvl::rpc::Value Login(const QString& company, const QString& user, const QString& password)
    {
        module.Prepare(QStringLiteral("dmSocket.LoginAuthenticate"));
        FillLoginParams(module.Param(), company, user, password);
        return module.Execute(true, 0, true);
    }
};
