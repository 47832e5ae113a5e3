// One "dmSocket.LoginAuthenticate" call on loopback against the director test server, through the
// whole stack (zlib, ISAAC, tags), beside the same call with compression and encryption switched
// off in both ends (the bare anchor), alternately. One run is a batch of calls (the time of one
// call is printed), each with a new connection and session as the launcher makes them, or all on
// one session as a module does after its first call.
// Run: bench_rpc [--pairs N] [--row TEXT]

#include "DirectorPeer.h"
#include "LoginCaller.h"
#include "PairedRun.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

namespace {

constexpr int kBatch = 20;

// One sign-in of the demo account; true when it was verified.
bool Login(LoginCaller& caller)
{
    try {
        return caller
            .Login(QStringLiteral("Smith Clinic"), QStringLiteral("Jane Doe"),
                   QStringLiteral("Secret1"))
            .asRecord()
            .asBoolean(u"LoginVerified");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
}

// Seconds of one call, measured over a batch; negative when a call failed.
double PerCall(double batchSeconds)
{
    return batchSeconds < 0 ? batchSeconds : batchSeconds / kBatch;
}

// A batch of calls, each with a new connection and session.
double NewSessions(quint16 port, const QByteArray& key, bool bare)
{
    return PerCall(cvl::bench::TimeCall([&] {
        for (int i = 0; i < kBatch; ++i) {
            LoginCaller caller(port, key, bare);
            if (!Login(caller))
                return false;
        }
        return true;
    }));
}

// A batch of calls on one session opened before.
double SameSession(LoginCaller& caller)
{
    return PerCall(cvl::bench::TimeCall([&] {
        for (int i = 0; i < kBatch; ++i)
            if (!Login(caller))
                return false;
        return true;
    }));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    cvl::bench::PairedRows rows(argc, argv);

    QByteArray key(8, '\0');
    for (char& c : key)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    QTemporaryDir dir;
    const QString accounts = dir.filePath(QStringLiteral("accounts.json"));
    QJsonObject jane{
        {QStringLiteral("company"), QStringLiteral("Smith Clinic")},
        {QStringLiteral("user"), QStringLiteral("Jane Doe")},
        {QStringLiteral("password"), QStringLiteral("Secret1")},
        {QStringLiteral("caption"), QStringLiteral("Smith Clinic, Springfield")},
        {QStringLiteral("addressInternal"), QStringLiteral("smith")},
        {QStringLiteral("upgrade"), true},
        {QStringLiteral("files"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("cvlclient.fxc")},
                                {QStringLiteral("size"), 123456}}}},
        {QStringLiteral("clientAddress"), QStringLiteral("10.1.2.3")},
        {QStringLiteral("clientPort"), 9020}};
    if (!DirectorPeer::WriteAccounts(accounts, QJsonArray{jane}))
        return 1;
    const QStringList keyOption{QStringLiteral("--key-hex"), QString::fromLatin1(key.toHex())};
    auto fullPeer = std::make_unique<DirectorPeer>();
    auto barePeer = std::make_unique<DirectorPeer>();
    if (!fullPeer->Start(accounts, keyOption) ||
        !barePeer->Start(accounts, keyOption + QStringList{QStringLiteral("--bare")})) {
        std::fprintf(stderr, "director_peer did not start: %s%s\n",
                     qPrintable(fullPeer->ErrorText()), qPrintable(barePeer->ErrorText()));
        return 1;
    }
    LoginCaller full(fullPeer->Port(), key, false);
    LoginCaller bare(barePeer->Port(), key, true);
    if (!Login(full) || !Login(bare)) {
        std::fprintf(stderr, "the director did not verify the test account\n");
        return 1;
    }
    rows.Run(
        QStringLiteral("sign-in call, new session vs bare"),
        [&] { return NewSessions(fullPeer->Port(), key, false); },
        [&] { return NewSessions(barePeer->Port(), key, true); }, 21);
    rows.Run(
        QStringLiteral("sign-in call, same session vs bare"), [&] { return SameSession(full); },
        [&] { return SameSession(bare); }, 21);
    return rows.ExitCode();
}
