// The server module's tables of sessions and of handshakes waiting for their finish: which entry
// makes room for a new one, and that sign-ins running at the same time do not push out each other.
#include "platform/rpc/Codec.h"
#include "platform/rpc/Handshake.h"
#include "platform/rpc/HttpServer.h"
#include "platform/rpc/RpcWire.h"
#include "platform/rpc/ServerModule.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <optional>

using namespace cvl::rpc;

namespace {

const QByteArray Key("0123abcd", 8);

// One client end driven by hand: hello, then its first call together with the finish, then
// further calls on the session.
class Client
{
public:
    explicit Client(quint64 connection = 1) : connection_(connection) {}

    // Sends the hello; true when the server answered with its half of the handshake.
    bool Hello(ServerModule& module)
    {
        const QByteArray reply = Post(module, handshake_.Hello());
        if (!reply.startsWith("CVH"))
            return false;
        finish_ = handshake_.Finish(reply);
        return true;
    }

    // One echo call (the first one carries the finish). "ok", or what the server answered
    // instead: "unknown session", "refused".
    QString Call(ServerModule& module, const QString& text = QStringLiteral("x"))
    {
        if (!session_)
            session_.emplace(handshake_.TakeSession());
        Record params;
        params.SetString(QStringLiteral("text"), text);
        Array calls;
        calls.Add(wire::MakeCall(QStringLiteral("echo"), params));
        const QByteArray body = finish_ + session_->Seal(Encode(Value(std::move(calls))));
        finish_.clear();
        const QByteArray answer = Post(module, body);
        if (wire::IsServerError(answer))
            return answer.at(4) == char(wire::ServerErrorCode::UnknownSession)
                       ? QStringLiteral("unknown session")
                       : QStringLiteral("refused");
        const Value results = Decode(session_->Open(answer));
        return results.asArray()[0].asString() == text ? QStringLiteral("ok")
                                                       : QStringLiteral("wrong answer");
    }

    // Hello and first call.
    QString SignIn(ServerModule& module)
    {
        return Hello(module) ? Call(module) : QStringLiteral("no handshake");
    }

private:
    QByteArray Post(ServerModule& module, const QByteArray& body)
    {
        HttpRequest request;
        request.Method = "POST";
        request.Path = "/rpc";
        request.Body = body;
        request.Connection = connection_;
        HttpReply reply;
        module.Handle(request, reply);
        return reply.Body;
    }

    quint64 connection_;
    ClientHandshake handshake_{Key};
    QByteArray finish_;
    std::optional<SecureSession> session_;
};

void Prepare(ServerModule& module)
{
    module.SetModuleFileName("/rpc");
    module.SetSecureKey(Key);
    module.RegisterFunction(QStringLiteral("echo"),
                            [](const Record& p) { return Value::Text(p.asString(u"text")); });
}

} // namespace

class TestRpcServerSessions : public QObject
{
    Q_OBJECT

private slots:
    // The table full of sessions from earlier sign-ins, then several clients each say hello
    // before any of them finishes: every one of them gets through.
    void concurrentSignInsAfterAFullTable_data()
    {
        QTest::addColumn<int>("clients");
        QTest::newRow("8") << 8;
        QTest::newRow("64") << 64;
    }
    void concurrentSignInsAfterAFullTable()
    {
        QFETCH(int, clients);
        ServerModule module;
        Prepare(module);
        module.SetMaxSessions(20);
        for (int i = 0; i < 50; ++i)
            QCOMPARE(Client(100 + i).SignIn(module), QStringLiteral("ok"));
        QCOMPARE(module.SessionCount(), 20);

        std::vector<std::unique_ptr<Client>> waiting;
        for (int i = 0; i < clients; ++i) {
            waiting.push_back(std::make_unique<Client>(1 + i));
            QVERIFY(waiting.back()->Hello(module));
        }
        QCOMPARE(module.PendingCount(), clients);
        for (auto& client : waiting)
            QCOMPARE(client->Call(module), QStringLiteral("ok"));
        QCOMPARE(module.PendingCount(), 0);
        QCOMPARE(module.SessionCount(), 20);
        // The newest sessions stay; the last of them still answers.
        QCOMPARE(waiting.back()->Call(module), QStringLiteral("ok"));
    }

    // A newly established session takes the place of the session unused the longest, never that
    // of a handshake still waiting for its finish.
    void fullTableDropsTheSessionUnusedTheLongest()
    {
        ServerModule module;
        Prepare(module);
        module.SetMaxSessions(2);
        Client a(1), b(2), c(3), d(4);
        QCOMPARE(a.SignIn(module), QStringLiteral("ok"));
        QCOMPARE(b.SignIn(module), QStringLiteral("ok"));
        QCOMPARE(a.Call(module), QStringLiteral("ok")); // b is now unused the longest
        QVERIFY(c.Hello(module));
        QVERIFY(d.Hello(module));
        QCOMPARE(c.Call(module), QStringLiteral("ok"));
        QCOMPARE(b.Call(module), QStringLiteral("unknown session"));
        QCOMPARE(a.Call(module), QStringLiteral("ok"));
        QCOMPARE(d.Call(module), QStringLiteral("ok")); // c goes: a was used after it
        QCOMPARE(c.Call(module), QStringLiteral("unknown session"));
        QCOMPARE(a.Call(module), QStringLiteral("ok"));
        QCOMPARE(d.Call(module), QStringLiteral("ok"));
        QCOMPARE(module.SessionCount(), 2);
    }

    // Handshakes have a cap of their own: the oldest waiting one makes room, established
    // sessions are untouched.
    void pendingHandshakesHaveTheirOwnCap()
    {
        ServerModule module;
        Prepare(module);
        module.SetMaxPending(3);
        Client settled(9);
        QCOMPARE(settled.SignIn(module), QStringLiteral("ok"));
        std::vector<std::unique_ptr<Client>> waiting;
        for (int i = 0; i < 4; ++i) {
            waiting.push_back(std::make_unique<Client>(1 + i));
            QVERIFY(waiting.back()->Hello(module));
        }
        QCOMPARE(module.PendingCount(), 3);
        QCOMPARE(waiting[0]->Call(module), QStringLiteral("unknown session"));
        for (int i = 1; i < 4; ++i)
            QCOMPARE(waiting[i]->Call(module), QStringLiteral("ok"));
        QCOMPARE(settled.Call(module), QStringLiteral("ok"));
    }

    // One connection sending hello after hello only pushes out its own handshakes.
    void helloFloodOfOneConnectionStarvesNoOther()
    {
        ServerModule module;
        Prepare(module);
        module.SetMaxPending(8);
        module.SetMaxPendingPerConnection(2);
        Client honest(1);
        QVERIFY(honest.Hello(module));
        std::vector<std::unique_ptr<Client>> flood;
        for (int i = 0; i < 100; ++i) {
            flood.push_back(std::make_unique<Client>(666));
            QVERIFY(flood.back()->Hello(module));
        }
        QCOMPARE(module.PendingCount(), 3);
        QCOMPARE(honest.Call(module), QStringLiteral("ok"));
        QCOMPARE(flood.front()->Call(module), QStringLiteral("unknown session"));
        QCOMPARE(flood.back()->Call(module), QStringLiteral("ok"));
    }

    // A handshake not finished in time is forgotten; an established session is not.
    void handshakeTimesOut()
    {
        ServerModule module;
        Prepare(module);
        module.SetHandshakeTimeout(100);
        qint64 now = 5000;
        module.SetClockSource([&now] { return now; });
        Client settled(1), late(2);
        QCOMPARE(settled.SignIn(module), QStringLiteral("ok"));
        QVERIFY(late.Hello(module));
        now += 100;
        QCOMPARE(settled.Call(module), QStringLiteral("ok"));
        QCOMPARE(module.PendingCount(), 1);
        now += 1;
        QCOMPARE(late.Call(module), QStringLiteral("unknown session"));
        QCOMPARE(module.PendingCount(), 0);
        QCOMPARE(settled.Call(module), QStringLiteral("ok"));
    }

    // The HTTP server numbers its connections: requests of one connection share a number,
    // another connection has another.
    void httpServerNumbersConnections()
    {
        HttpServer server;
        QList<quint64> seen;
        server.SetHandler([&seen](const HttpRequest& request, HttpReply& reply) {
            seen.append(request.Connection);
            reply.Body = "ok";
        });
        QVERIFY(server.Listen());
        const QByteArray request = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx";
        for (int connection = 0; connection < 2; ++connection) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, server.Port());
            QVERIFY(socket.waitForConnected(5000));
            socket.write(request + request);
            QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2 * (connection + 1), 5000);
        }
        QCOMPARE(seen[0], seen[1]);
        QCOMPARE(seen[2], seen[3]);
        QVERIFY(seen[0] != seen[2]);
        QVERIFY(seen[0] != 0 && seen[2] != 0);
    }
};

QTEST_GUILESS_MAIN(TestRpcServerSessions)
#include "tst_rpc_server_sessions.moc"
