// One "dmSocket.LoginAuthenticate" call on loopback against the director test server, through the
// whole stack (zlib, ISAAC, tags) and with compression and encryption switched off in both ends.
// Run: bench_rpc --benchmark_repetitions=10 (medians in the aggregate lines).

#include "DirectorPeer.h"
#include "LoginParams.h"
#include "platform/rpc/ClientModule.h"
#include "platform/rpc/HttpClient.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

using namespace cvl::rpc;

namespace {

QByteArray gKey;
std::unique_ptr<DirectorPeer> gFull;
std::unique_ptr<DirectorPeer> gBare;

struct Caller
{
    HttpClient client;
    ClientModule module;

    Caller(quint16 port, bool bare)
    {
        client.SetServerAddr(QStringLiteral("127.0.0.1"));
        client.SetServerPort(QString::number(port));
        client.SetConnectTimeout(5);
        client.SetReceiveTimeout(5);
        client.SetResponseTimeout(5);
        client.SetAutoConnect(true);
        module.SetClient(&client);
        module.SetModuleFileName("/SocketDM");
        module.SetModuleHost("LOCALHOST");
        module.SetSecureKey(gKey);
        module.SetAutoRepost(-1);
        if (bare) {
            module.SetCompression(TRtcCompressLevel::cNone);
            module.SetAutoSessions(false);
        } else {
            module.SetCompression(TRtcCompressLevel::cFast);
            module.SetEncryptionMode(TRtcEncryptionMode::rem_Isaac);
            module.SetEncryptionKey(32);
            module.SetForceEncryption(true);
        }
    }

    bool Login()
    {
        module.Prepare(QStringLiteral("dmSocket.LoginAuthenticate"));
        Record& p = module.Param();
        FillLoginParams(p, QStringLiteral("Smith Clinic"), QStringLiteral("Jane Doe"),
                        QStringLiteral("Secret1"));
        return module.Execute(true, 0, true).asRecord().asBoolean(u"LoginVerified");
    }
};

// Calls on one connection and session, as a module does after its first call.
void Call(benchmark::State& state, bool bare)
{
    Caller caller((bare ? gBare : gFull)->Port(), bare);
    if (!caller.Login()) {
        state.SkipWithError("the director did not verify the test account");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(caller.Login());
}

// The launcher's case: a fresh connection and session for the one call.
void FirstCall(benchmark::State& state, bool bare)
{
    for (auto _ : state) {
        Caller caller((bare ? gBare : gFull)->Port(), bare);
        benchmark::DoNotOptimize(caller.Login());
    }
}

void BM_LoginWholeStack(benchmark::State& state)
{
    Call(state, false);
}
void BM_LoginBare(benchmark::State& state)
{
    Call(state, true);
}
void BM_FirstLoginWholeStack(benchmark::State& state)
{
    FirstCall(state, false);
}
void BM_FirstLoginBare(benchmark::State& state)
{
    FirstCall(state, true);
}

} // namespace

BENCHMARK(BM_LoginWholeStack)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoginBare)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstLoginWholeStack)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstLoginBare)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    gKey.resize(8);
    for (char& c : gKey)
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
    const QStringList keyOption{QStringLiteral("--key-hex"), QString::fromLatin1(gKey.toHex())};
    gFull = std::make_unique<DirectorPeer>();
    gBare = std::make_unique<DirectorPeer>();
    if (!gFull->Start(accounts, keyOption) ||
        !gBare->Start(accounts, keyOption + QStringList{QStringLiteral("--bare")})) {
        std::fprintf(stderr, "director_peer did not start: %s%s\n", qPrintable(gFull->ErrorText()),
                     qPrintable(gBare->ErrorText()));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gFull.reset();
    gBare.reset();
    return 0;
}
