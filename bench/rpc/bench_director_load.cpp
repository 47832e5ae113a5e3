// The director test server under load: 2,000 sign-ins fill its session table first, then 8 and
// then 64 clients sign in at the same time, each on its own thread with a new connection and
// session for every call, as launchers starting together do. Every call must be verified; the
// program prints the failed calls and the calls per second of each round and ends with exit code 1
// when any call failed.
// Run: bench_director_load [--calls N] (sign-ins per client in the concurrent rounds, default 100)

#include "DirectorPeer.h"
#include "LoginCaller.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Round
{
    int Calls = 0;
    QAtomicInt Failed;
    QString FirstError;
};

// `clients` threads each sign in `calls` times; counts what was not verified.
void RunRound(quint16 port, const QByteArray& key, int clients, int calls, Round& round)
{
    round.Calls = clients * calls;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back(QThread::create([&, port, key] {
            for (int i = 0; i < calls; ++i) {
                QString error;
                try {
                    LoginCaller caller(port, key);
                    if (!caller
                             .Login(QStringLiteral("Smith Clinic"), QStringLiteral("Jane Doe"),
                                    QStringLiteral("Secret1"))
                             .asRecord()
                             .asBoolean(u"LoginVerified"))
                        error = QStringLiteral("not verified");
                } catch (const std::exception& e) {
                    error = QString::fromUtf8(e.what());
                } catch (...) {
                    error = QStringLiteral("unknown failure");
                }
                if (!error.isEmpty() && round.Failed.fetchAndAddOrdered(1) == 0)
                    round.FirstError = error;
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        thread->wait();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int calls = 100;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--calls") == 0)
            calls = std::atoi(argv[++i]);

    QByteArray key(8, '\0');
    for (char& c : key)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    QTemporaryDir dir;
    const QString accounts = dir.filePath(QStringLiteral("accounts.json"));
    const QJsonObject jane{{QStringLiteral("company"), QStringLiteral("Smith Clinic")},
                           {QStringLiteral("user"), QStringLiteral("Jane Doe")},
                           {QStringLiteral("password"), QStringLiteral("Secret1")}};
    if (!DirectorPeer::WriteAccounts(accounts, QJsonArray{jane}))
        return 1;
    DirectorPeer peer;
    if (!peer.Start(accounts, {QStringLiteral("--key-hex"), QString::fromLatin1(key.toHex())})) {
        std::fprintf(stderr, "director_peer did not start: %s\n", qPrintable(peer.ErrorText()));
        return 1;
    }

    struct Plan
    {
        const char* Name;
        int Clients;
        int Calls;
    };
    const Plan plans[] = {{"2,000 sign-ins to fill the table", 8, 250},
                          {"8 concurrent clients", 8, calls},
                          {"64 concurrent clients", 64, calls}};
    int failed = 0;
    for (const Plan& plan : plans) {
        Round round;
        QElapsedTimer timer;
        timer.start();
        RunRound(peer.Port(), key, plan.Clients, plan.Calls, round);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        std::printf(
            "%-34s %6d calls  %4d failed  %8.0f calls/s%s%s\n", plan.Name, round.Calls,
            round.Failed.loadRelaxed(), round.Calls / seconds,
            round.FirstError.isEmpty() ? "" : "  first failure: ", qPrintable(round.FirstError));
        std::fflush(stdout);
        failed += round.Failed.loadRelaxed();
    }
    return failed == 0 && peer.Running() ? 0 : 1;
}
