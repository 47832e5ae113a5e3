// One "dmSocket.LoginAuthenticate" call on loopback against the director test server, through the
// whole stack (zlib, ISAAC, tags) and with compression and encryption switched off in both ends.
// Run: bench_rpc --benchmark_repetitions=10 (medians in the aggregate lines).

#include "DirectorPeer.h"
#include "LoginCaller.h"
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

// One sign-in of the demo account; true when it was verified.
bool Login(LoginCaller& caller)
{
    return caller
        .Login(QStringLiteral("Smith Clinic"), QStringLiteral("Jane Doe"),
               QStringLiteral("Secret1"))
        .asRecord()
        .asBoolean(u"LoginVerified");
}

// Calls on one connection and session, as a module does after its first call.
void Call(benchmark::State& state, bool bare)
{
    LoginCaller caller((bare ? gBare : gFull)->Port(), gKey, bare);
    if (!Login(caller)) {
        state.SkipWithError("the director did not verify the test account");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(Login(caller));
}

// The launcher's case: a fresh connection and session for the one call.
void FirstCall(benchmark::State& state, bool bare)
{
    for (auto _ : state) {
        LoginCaller caller((bare ? gBare : gFull)->Port(), gKey, bare);
        benchmark::DoNotOptimize(Login(caller));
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
