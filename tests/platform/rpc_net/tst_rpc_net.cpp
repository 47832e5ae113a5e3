/*
 * Runs the RPC client and server against each other over loopback TCP. A DirectorPeer started once
 * in initTestCase answers logins from an accounts file. RawPeer instances script failures byte by
 * byte, and when wrapped around an in-process ForwardingServer they let a test alter, replay or
 * drop sealed messages on the way. Every call goes through Catch, which turns a result or one of
 * three exception kinds into an Outcome that tests compare by kind and text. The key, temporary
 * directory and director are members shared by all slots, so each slot builds its own LoginCaller
 * against them. QTest runs the slots in declaration order, and the last one ends the event loop.
 */
#include "DirectorPeer.h"
#include "LoginCaller.h"
#include "RawPeer.h"
#include "platform/rpc/ClientModule.h"
#include "platform/rpc/Handshake.h"
#include "platform/rpc/HttpClient.h"
#include "platform/rpc/HttpServer.h"
#include "platform/rpc/ProtocolError.h"
#include "platform/rpc/ServerModule.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>

using namespace cvl::rpc;

namespace {

// Builds an 8-byte key from the global generator, so each run uses a different shared secret.
// wrongKey derives a second key by flipping bits of byte 0, so the key must never be empty.
QByteArray RandomKey()
{
    QByteArray key(8, '\0');
    for (char& c : key)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return key;
}

// What a call ended in: the result, or the exception's kind and text.
struct Outcome
{
    // Set only when the call returned. It stays empty whenever one of the caught exceptions was
    // thrown, which tests check with QVERIFY(!o.Result).
    std::optional<Value> Result;
    // Holds execute, protocol or module depending on the exception class, and stays empty when the
    // call returned.
    QString Kind;
    // The exception's Message(), which tests compare verbatim against the library's text
    // constants.
    QString Text;
};

// Runs the call and records how it ended. The handlers are tried in the order written, so an
// exception that matches several of them lands in the first. Any other exception type escapes to
// QTest and fails the slot.
template <typename F> Outcome Catch(F&& call)
{
    Outcome o;
    try {
        // The callable must return something assignable to std::optional<Value>. Slots that only
        // need a side effect return an empty Value() or wrap a bool with Value::Boolean.
        o.Result = call();
    } catch (const ERtcExecuteError& e) {
        o.Kind = QStringLiteral("execute");
        o.Text = e.Message();
    } catch (const ProtocolError& e) {
        o.Kind = QStringLiteral("protocol");
        o.Text = e.Message();
    } catch (const ERtcModuleError& e) {
        o.Kind = QStringLiteral("module");
        o.Text = e.Message();
    }
    return o;
}

// Builds the three fields every account entry carries. initTestCase adds the per-account extras
// before the file is written.
QJsonObject Account(const QString& company, const QString& user, const QString& password)
{
    return QJsonObject{{QStringLiteral("company"), company},
                       {QStringLiteral("user"), user},
                       {QStringLiteral("password"), password}};
}

// An in-process server module behind a RawPeer, so a test can bend what passes.
struct ForwardingServer
{
    // Handles requests directly, with no socket in between. A RawPeer responder hands it each
    // request body and wraps its reply body in HTTP.
    ServerModule module;
    // options defaults to an empty SessionOptions. tamperedExchanges passes all three flags off
    // for its bare-server row.
    explicit ForwardingServer(const QByteArray& key, SessionOptions options = {})
    {
        module.SetModuleFileName("/SocketDM");
        module.SetSecureKey(key);
        module.SetOptions(options);
        // echo returns its text parameter as a Text value, so a test can tell which call's answer
        // came back.
        module.RegisterFunction(QStringLiteral("echo"),
                                [](const Record& p) { return Value::Text(p.asString(u"text")); });
        // fail raises std::runtime_error with the given text from inside the handler.
        module.RegisterFunction(QStringLiteral("fail"), [](const Record& p) -> Value {
            throw std::runtime_error(p.asString(u"text").toStdString());
        });
    }
    // Passes one body through the module as a POST to /SocketDM and returns only the reply body.
    // The reply's status and headers are dropped, so RawPeer::Http always sends the answer as 200
    // OK.
    QByteArray Handle(const QByteArray& body)
    {
        HttpRequest request;
        request.Method = "POST";
        request.Path = "/SocketDM";
        request.Body = body;
        HttpReply reply;
        module.Handle(request, reply);
        return reply.Body;
    }
};

// Prepares, fills and executes one echo call and returns the module's result. Exceptions pass
// through to the surrounding Catch.
Value Echo(ClientModule& module, const QString& text)
{
    module.Prepare(QStringLiteral("echo"));
    module.Param().SetString(QStringLiteral("text"), text);
    return module.Execute();
}

} // namespace

// Each private slot is a test case. The members are built once, before initTestCase, and shared by
// every slot, so the director and the key stay the same for the whole run.
class TestRpcNet : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    // A fresh key for each run, handed to the director as hex and to every LoginCaller as bytes.
    QByteArray key_ = RandomKey();
    // Started in initTestCase and reached through Port() by most slots. wrongKey starts a second
    // one of its own.
    DirectorPeer director_;
    // Path of the file the director writes received calls to. directorLogsWhatArrived deletes it
    // first, so the line it reads belongs to its own call.
    QString callLog_;

private slots:
    // Writes three accounts: one that verifies and carries every field the login result maps, one
    // that is locked out, and one whose login the director answers with an exception value. It
    // then starts the director with the key in hex and the call log path. If starting fails,
    // QVERIFY2 prints the director's ErrorText.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QJsonObject verified = Account(QStringLiteral("Smith Clinic"), QStringLiteral("Jane Doe"),
                                       QStringLiteral("Secret1"));
        verified.insert(QStringLiteral("caption"), QStringLiteral("Smith Clinic, Springfield"));
        verified.insert(QStringLiteral("addressInternal"), QStringLiteral("smith"));
        verified.insert(QStringLiteral("upgrade"), true);
        verified.insert(
            QStringLiteral("files"),
            QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("cvlclient.fxc")},
                                   {QStringLiteral("size"), 123456}},
                       QJsonObject{{QStringLiteral("name"), QStringLiteral("reports.fxc")},
                                   {QStringLiteral("size"), 789}}});
        // loginAnswers expects this address back as the Address text and the port as the text
        // 9020.
        verified.insert(QStringLiteral("clientAddress"), QStringLiteral("10.1.2.3"));
        verified.insert(QStringLiteral("clientPort"), 9020);
        QJsonObject locked = Account(QStringLiteral("Smith Clinic"), QStringLiteral("Bob Locked"),
                                     QStringLiteral("Pw"));
        locked.insert(QStringLiteral("lockedOut"), true);
        QJsonObject failing = Account(QStringLiteral("Smith Clinic"), QStringLiteral("Eve Broken"),
                                      QStringLiteral("Pw"));
        failing.insert(QStringLiteral("serverException"),
                       QStringLiteral("Access violation at address 0040 in module 'director'"));
        const QString accounts = dir_.filePath(QStringLiteral("accounts.json"));
        QVERIFY(DirectorPeer::WriteAccounts(accounts, QJsonArray{verified, locked, failing}));
        callLog_ = dir_.filePath(QStringLiteral("calls.jsonl"));
        QVERIFY2(director_.Start(accounts,
                                 {QStringLiteral("--key-hex"), QString::fromLatin1(key_.toHex()),
                                  QStringLiteral("--calls"), callLog_}),
                 qPrintable(director_.ErrorText()));
    }

    void directorPeerRefusesBadAccounts_data()
    {
        // Each row holds the file content and a fragment the error text must contain.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        QTest::newRow("no JSON") << QByteArray("{accounts") << "is no JSON";
        QTest::newRow("no list") << QByteArray("{\"users\": []}") << "has no \"accounts\" list";
        QTest::newRow("account without user")
            << QByteArray("{\"accounts\": [{\"company\": \"A\"}]}")
            << "needs \"company\" and \"user\"";
    }
    // Starting must fail, report the reason through ErrorText and leave nothing running. Every row
    // rewrites the same bad.json.
    void directorPeerRefusesBadAccounts()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        const QString path = dir_.filePath(QStringLiteral("bad.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        DirectorPeer peer;
        QVERIFY(!peer.Start(path));
        QVERIFY2(peer.ErrorText().contains(error), qPrintable(peer.ErrorText()));
        QVERIFY(!peer.Running());
    }

    // The verified row spells company and user in a different letter case from the accounts file,
    // so matching of those must ignore case. The wrong-password row differs only in the case of
    // one letter, so the password comparison must not ignore case.
    void loginAnswers_data()
    {
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<bool>("lockedOut");
        QTest::addColumn<QString>("error");
        QTest::newRow("verified") << "smith clinic"
                                  << "JANE DOE"
                                  << "Secret1" << true << false << "";
        QTest::newRow("wrong password")
            << "Smith Clinic"
            << "Jane Doe"
            << "secret1" << false << false << "Invalid user name or password.";
        QTest::newRow("unknown user")
            << "Smith Clinic"
            << "Nobody"
            << "Secret1" << false << false << "Invalid user name or password.";
        QTest::newRow("unknown company")
            << "Jones"
            << "Jane Doe"
            << "Secret1" << false << false << "Login failed because company Jones is not on file.";
        QTest::newRow("locked out") << "Smith Clinic"
                                    << "Bob Locked"
                                    << "Pw" << false << true << "The user is locked out.";
    }
    // A refused login is still a returned record, not an exception. Each row therefore needs a
    // Result and reads LoginVerified, LockedOut and Error from it.
    void loginAnswers()
    {
        QFETCH(QString, company);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, verified);
        QFETCH(bool, lockedOut);
        QFETCH(QString, error);
        LoginCaller caller(director_.Port(), key_);
        const Outcome o = Catch([&] { return caller.Login(company, user, password); });
        QVERIFY2(o.Result, qPrintable(o.Text));
        QCOMPARE(o.Result->isType(), rtc_Record);
        const Record& r = o.Result->asRecord();
        QCOMPARE(r.asBoolean(u"LoginVerified"), verified);
        QCOMPARE(r.asBoolean(u"LockedOut"), lockedOut);
        QCOMPARE(r.asString(u"Error"), error);
        // With Execute's defaults the module keeps the returned value as LastResult. In
        // executeWithoutMessageProcessing, where Execute gets false, 0, false, it stays null.
        QCOMPARE(caller.module.LastResult(), *o.Result);
        if (verified) {
            QCOMPARE(r.asString(u"ClientCaption"), QStringLiteral("Smith Clinic, Springfield"));
            QCOMPARE(r.asString(u"AddressInternal"), QStringLiteral("smith"));
            QVERIFY(r.asBoolean(u"Upgrade"));
            // The accounts file's names and sizes arrive joined by semicolons in list order, for
            // example 123456 and 789 become 123456;789.
            QCOMPARE(r.asString(u"DLFiles"), QStringLiteral("cvlclient.fxc;reports.fxc"));
            QCOMPARE(r.asString(u"DLSizes"), QStringLiteral("123456;789"));
            QCOMPARE(r.asString(u"Address"), QStringLiteral("10.1.2.3"));
            // The numeric port from the accounts file arrives as text.
            QCOMPARE(r.asString(u"Port"), QStringLiteral("9020"));
        }
    }

    void executeWithoutMessageProcessing()
    {
        // Only the connection's own events run; the call still completes.
        LoginCaller caller(director_.Port(), key_);
        caller.module.Prepare(QStringLiteral("dmSocket.LoginAuthenticate"));
        FillLoginParams(caller.module.Param(), QStringLiteral("Smith Clinic"),
                        QStringLiteral("Jane Doe"), QStringLiteral("Secret1"));
        // Executes with the explicit arguments false, 0, false instead of the defaults, and the
        // call must still complete.
        const Outcome o = Catch([&] { return caller.module.Execute(false, 0, false); });
        QVERIFY2(o.Result, qPrintable(o.Text));
        QVERIFY(o.Result->asRecord().asBoolean(u"LoginVerified"));
        QVERIFY(caller.module.LastResult().isNull()); // the caller holds the only copy
    }

    // A failure inside the director comes back as a returned value of type rtc_Exception that
    // carries the account's text, not as a thrown ERtcExecuteError.
    void serverExceptionIsAnExceptionValue()
    {
        LoginCaller caller(director_.Port(), key_);
        const Outcome o = Catch([&] {
            return caller.Login(QStringLiteral("Smith Clinic"), QStringLiteral("Eve Broken"),
                                QStringLiteral("Pw"));
        });
        QVERIFY2(o.Result, qPrintable(o.Text));
        QCOMPARE(o.Result->isType(), rtc_Exception);
        QCOMPARE(o.Result->asException(),
                 QStringLiteral("Access violation at address 0040 in module 'director'"));
    }

    void directorChecksTheParameters_data()
    {
        // Each row either removes one parameter or overwrites one with text, and gives the message
        // the director answers with.
        QTest::addColumn<QString>("drop");
        QTest::addColumn<QString>("retype");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing Version") << "Version"
                                         << ""
                                         << "Parameter \"Version\" is missing.";
        QTest::newRow("missing username") << "username"
                                          << ""
                                          << "Parameter \"username\" is missing.";
        QTest::newRow("LocalTime as text") << ""
                                           << "LocalTime"
                                           << "Parameter \"LocalTime\" must be DateTime, not Text.";
    }
    // Fills a valid login and then breaks it as the row says. The director's complaint arrives as
    // an exception value, so Execute itself must return.
    void directorChecksTheParameters()
    {
        QFETCH(QString, drop);
        QFETCH(QString, retype);
        QFETCH(QString, error);
        LoginCaller caller(director_.Port(), key_);
        caller.module.Prepare(QStringLiteral("dmSocket.LoginAuthenticate"));
        FillLoginParams(caller.module.Param(), QStringLiteral("Smith Clinic"),
                        QStringLiteral("Jane Doe"), QStringLiteral("Secret1"));
        if (!drop.isEmpty())
            caller.module.Param().Remove(drop);
        // SetString replaces the parameter with a Text value, so the director sees the wrong type.
        // The row expects DateTime to be the required type.
        if (!retype.isEmpty())
            caller.module.Param().SetString(retype, QStringLiteral("now"));
        const Outcome o = Catch([&] { return caller.module.Execute(); });
        QVERIFY2(o.Result, qPrintable(o.Text));
        QCOMPARE(o.Result->isType(), rtc_Exception);
        QCOMPARE(o.Result->asException(), error);
    }

    // Reads only the first line of the log, which belongs to this call because the file was
    // removed first. The director must log what it received and whether the password matched,
    // without the password itself.
    void directorLogsWhatArrived()
    {
        QFile::remove(callLog_);
        LoginCaller caller(director_.Port(), key_);
        const Outcome o = Catch([&] {
            return caller.Login(QStringLiteral("Smith Clinic"), QStringLiteral("Jane Doe"),
                                QStringLiteral("Secret1"));
        });
        QVERIFY2(o.Result, qPrintable(o.Text));
        QFile log(callLog_);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QJsonObject line = QJsonDocument::fromJson(log.readLine()).object();
        QCOMPARE(line.value(QStringLiteral("LocalTime")).toString(),
                 QStringLiteral("2026-03-04T05:06:07.089"));
        QCOMPARE(line.value(QStringLiteral("ComputerName")).toString(),
                 QStringLiteral("FRONTDESK\\jane"));
        QCOMPARE(line.value(QStringLiteral("passwordMatches")).toBool(), true);
        QVERIFY(!line.contains(QStringLiteral("password")));
    }

    // Three logins through one LoginCaller must all verify. keepAliveAndSessionReuse counts the
    // connections and sessions behind the same pattern.
    void sessionIsReusedAcrossCalls()
    {
        LoginCaller caller(director_.Port(), key_);
        for (int i = 0; i < 3; ++i) {
            const Outcome o = Catch([&] {
                return caller.Login(QStringLiteral("Smith Clinic"), QStringLiteral("Jane Doe"),
                                    QStringLiteral("Secret1"));
            });
            QVERIFY2(o.Result, qPrintable(o.Text));
            QVERIFY(o.Result->asRecord().asBoolean(u"LoginVerified"));
        }
    }

    // Queues three logins in one batch between StartCalls and WaitForCompletion. Each result
    // handler records its user, and for an exception result it throws. The module must hand that
    // throw, with the request data and the result, to OnResultError and keep going. seen must list
    // all three users in queue order, and errors must hold exactly one entry.
    void batchDeliversEachResult()
    {
        LoginCaller caller(director_.Port(), key_);
        QStringList seen;
        QStringList errors;
        // The callback finds the user in the params record inside the request data, so its entry
        // names the queued call that failed, followed by the handler's message and the result's
        // exception text, joined with |.
        caller.module.SetOnResultError([&](HttpClient* sender, const Value& data,
                                           const Value& result, const std::exception& e) {
            QCOMPARE(sender, &caller.client);
            errors << data.asRecord().asRecord(u"params").asString(u"username") + u'|' +
                          QString::fromUtf8(e.what()) + u'|' + result.asException();
        });
        caller.module.StartCalls();
        // StartCalls opens the batch, and once WaitForCompletion returns the batch must be closed
        // again.
        QVERIFY(caller.module.BatchOpen());
        const QStringList users = {QStringLiteral("Jane Doe"), QStringLiteral("Eve Broken"),
                                   QStringLiteral("Bob Locked")};
        for (const QString& user : users) {
            caller.module.Prepare(QStringLiteral("dmSocket.LoginAuthenticate"));
            FillLoginParams(caller.module.Param(), QStringLiteral("Smith Clinic"), user,
                            user == users[0] ? QStringLiteral("Secret1") : QStringLiteral("Pw"));
            // The handler receives the request data and the result. Throwing is how it reports
            // that it could not use the result.
            caller.module.Call([&seen](const Value& data, Value& result) {
                const QString user = data.asRecord().asRecord(u"params").asString(u"username");
                seen << user;
                if (result.isType() == rtc_Exception)
                    throw std::runtime_error("handler saw an error");
            });
        }
        // WaitForCompletion's bool is wrapped in a Value so that Catch can hold it.
        const Outcome o = Catch([&] { return Value::Boolean(caller.module.WaitForCompletion()); });
        QVERIFY2(o.Result, qPrintable(o.Text));
        QVERIFY(o.Result->asBoolean());
        QCOMPARE(seen, users);
        QCOMPARE(errors,
                 QStringList{QStringLiteral("Eve Broken|handler saw an error|Access violation "
                                            "at address 0040 in module 'director'")});
        QVERIFY(!caller.module.BatchOpen());
    }

    // Checks the ordering rules of batches. CancelCalls with no batch open, Call with no batch
    // open and Execute inside an open batch each raise ERtcModuleError, and none of these refusals
    // discards the call already prepared.
    void batchRules()
    {
        LoginCaller caller(director_.Port(), key_);
        QCOMPARE(Catch([&] {
                     caller.module.CancelCalls();
                     return Value();
                 }).Kind,
                 QStringLiteral("module"));
        caller.module.Prepare(QStringLiteral("x"));
        QCOMPARE(Catch([&] {
                     caller.module.Call({});
                     return Value();
                 }).Kind,
                 QStringLiteral("module"));
        caller.module.StartCalls();
        QCOMPARE(Catch([&] { return caller.module.Execute(); }).Kind, QStringLiteral("module"));
        caller.module.CancelCalls();
        QVERIFY(!caller.module.BatchOpen());
        // WaitForCompletion with no batch open returns true at once.
        QVERIFY(caller.module.WaitForCompletion()); // nothing open: nothing to wait for
        // The refused calls left the prepared call alone; it goes out with the next Execute.
        const Outcome x = Catch([&] { return caller.module.Execute(); });
        QVERIFY2(x.Result, qPrintable(x.Text));
        // The director answers a function name it does not know with an exception value, so this
        // Execute returns rather than throws.
        QCOMPARE(x.Result->asException(), QStringLiteral("Function \"x\" is not defined."));
        // The previous Execute used up the prepared call, so executing again with nothing prepared
        // raises with this text.
        QCOMPARE(Catch([&] { return caller.module.Execute(); }).Text,
                 QStringLiteral("No remote function was prepared for the call."));
    }

    void setterInterlocks_data()
    {
        // Steps are separated by spaces. Each is a letter followed by the number it passes: K to
        // SetEncryptionKey, F to SetForceEncryption, anything else to SetAutoSessions. For
        // example, K32 F1 S0 sets key 32 and turns forcing on, then turning sessions off brings
        // the key back to 0 and forcing to false.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("sessions");
        QTest::addColumn<QString>("error");
        QTest::newRow("defaults") << "" << 0 << false << false << "";
        QTest::newRow("key on switches sessions on") << "K32" << 32 << false << true << "";
        QTest::newRow("key 0 leaves sessions") << "S1 K0" << 0 << false << true << "";
        QTest::newRow("negative key refused")
            << "K8 K-1" << 8 << false << true << "Negative values not allowed for EncryptionKey.";
        QTest::newRow("force with no key sets 16") << "F1" << 16 << true << true << "";
        QTest::newRow("force keeps a key") << "K32 F1" << 32 << true << true << "";
        QTest::newRow("force off keeps the rest") << "K32 F1 F0" << 32 << false << true << "";
        QTest::newRow("sessions off clears both") << "K32 F1 S0" << 0 << false << false << "";
        QTest::newRow("the suite's order") << "K32 F1 S1" << 32 << true << true << "";
    }
    // Applies each step to a fresh ClientModule and keeps only the last refusal's message. Then it
    // compares all three getters with the row.
    void setterInterlocks()
    {
        QFETCH(QString, steps);
        QFETCH(int, key);
        QFETCH(bool, force);
        QFETCH(bool, sessions);
        QFETCH(QString, error);
        ClientModule m;
        QString raised;
        for (const QString& step : steps.split(u' ', Qt::SkipEmptyParts)) {
            // mid(1) drops the letter, so K-1 gives -1 and K32 gives 32. An F or S step counts as
            // on for any non-zero number.
            const int n = step.mid(1).toInt();
            try {
                if (step[0] == u'K')
                    m.SetEncryptionKey(n);
                else if (step[0] == u'F')
                    m.SetForceEncryption(n != 0);
                else
                    m.SetAutoSessions(n != 0);
            } catch (const ERtcModuleError& e) {
                raised = e.Message();
            }
        }
        QCOMPARE(raised, error);
        QCOMPARE(m.EncryptionKey(), key);
        QCOMPARE(m.ForceEncryption(), force);
        QCOMPARE(m.AutoSessions(), sessions);
    }

    // Takes one HttpClient through three connect attempts and counts the signal each one raises:
    // connected for the director, connectFailed for a refused port, and connectionError for a port
    // text that is not a number.
    void connectEvents()
    {
        HttpClient client;
        QSignalSpy up(&client, &HttpClient::connected);
        QSignalSpy failed(&client, &HttpClient::connectFailed);
        QSignalSpy error(&client, &HttpClient::connectionError);
        // The connect timeout is set to 5, and each QSignalSpy::wait allows up to 10000 ms for the
        // signal.
        client.SetConnectTimeout(5);
        client.SetServerAddr(QStringLiteral("127.0.0.1"));
        client.SetServerPort(director_.PortText());
        client.Connect();
        QVERIFY(up.wait(10000));
        QVERIFY(client.isConnected());
        QCOMPARE(failed.count() + error.count(), 0);

        // A port that nobody listens on: refused.
        QTcpServer probe;
        // Gets a free port from the system and closes it again, so a connect to it is refused.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 closedPort = probe.serverPort();
        probe.close();
        client.Disconnect();
        client.SetServerPort(QString::number(closedPort));
        client.Connect();
        QVERIFY(failed.wait(10000));
        QCOMPARE(error.count(), 0);
        QVERIFY(!client.isConnected());

        // The port text does not parse as a number, so the error signal's first argument must name
        // it.
        client.SetServerPort(QStringLiteral("90x1"));
        client.Connect();
        QVERIFY(error.wait(10000));
        QVERIFY(error.first().first().toString().contains(QStringLiteral("90x1")));
        // The totals after all three steps: one success and one refusal, with the bad port counted
        // only as an error.
        QCOMPARE(up.count(), 1);
        QCOMPARE(failed.count(), 1);
    }

    // With automatic connecting off and no Connect call, the call must raise ERtcExecuteError with
    // the connection-problems text instead of opening a connection.
    void notConnected()
    {
        LoginCaller caller(director_.Port(), key_);
        caller.client.SetAutoConnect(false);
        const Outcome o = Catch([&] {
            return caller.Login(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
        });
        QCOMPARE(o.Text, QString::fromLatin1(kConnectionProblemsText));
        QCOMPARE(o.Kind, QStringLiteral("execute"));
    }

    // Peers that break the exchange: each ends in a clear error, never in a value.
    void brokenPeers_data()
    {
        // behaviour picks the RawPeer's answer, autoRepost goes to SetAutoRepost, and connections
        // is how many TCP connections the peer must have accepted.
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<int>("autoRepost");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("connections");
        const QString noResponse = QString::fromLatin1(kNoResponseText);
        const QString timedOut = QString::fromLatin1(kTimedOutText);
        const QString unknown = QString::fromLatin1(kUnknownMessageText);
        QTest::newRow("closes mid-answer") << "half" << 0 << "execute" << noResponse << 1;
        // With -1 and a peer that closes every time, the client connects 1 + MaxUnlimitedReposts
        // times before it gives up.
        QTest::newRow("closes mid-answer on every reconnect")
            << "half" << -1 << "execute" << noResponse << 1 + ClientModule::MaxUnlimitedReposts;
        // Two reposts mean the first try plus two reconnects, so the peer sees 3 connections.
        QTest::newRow("closes mid-answer, two reposts")
            << "half" << 2 << "execute" << noResponse << 3;
        QTest::newRow("closes without answering") << "close" << 0 << "execute" << noResponse << 1;
        QTest::newRow("truncated body") << "truncated" << 0 << "execute" << noResponse << 1;
        // These rows allow unlimited reposts yet expect a single connection, so none of these
        // failures may lead to a repost.
        QTest::newRow("never answers") << "silent" << -1 << "execute" << timedOut << 1;
        QTest::newRow("stalls mid-answer") << "stall" << -1 << "execute" << timedOut << 1;
        QTest::newRow("trickles its answer") << "trickle" << -1 << "execute" << timedOut << 1;
        QTest::newRow("plain HTTP page") << "html" << -1 << "execute" << unknown << 1;
        QTest::newRow("plain HTTP page until close")
            << "html-close" << -1 << "execute" << unknown << 1;
        QTest::newRow("HTTP error status") << "404" << -1 << "execute" << unknown << 1;
        QTest::newRow("no HTTP at all") << "garbage" << -1 << "execute" << unknown << 1;
        QTest::newRow("oversized answer") << "huge" << -1 << "execute" << unknown << 1;
        QTest::newRow("chunked answer") << "chunked" << -1 << "execute" << unknown << 1;
    }
    // Scripts the peer from the row's behaviour and sends one echo. Every row must end in an
    // exception of the expected kind and text, leave no request pending and have used the expected
    // number of connections.
    void brokenPeers()
    {
        QFETCH(QString, behaviour);
        QFETCH(int, autoRepost);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(int, connections);
        RawPeer peer([&](const RawPeer::Exchange&) -> RawPeer::Answer {
            const QByteArray page = "<html><body>It works</body></html>";
            if (behaviour == u"half")
                return {RawPeer::Http(QByteArray(200, 'x')).left(60), true};
            if (behaviour == u"close")
                return {{}, true};
            if (behaviour == u"truncated")
                return {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", true};
            if (behaviour == u"silent")
                return {{}, false};
            if (behaviour == u"trickle")
                return {RawPeer::Http(QByteArray(4096, 'x')), false, 200};
            if (behaviour == u"stall")
                return {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123", false};
            if (behaviour == u"html")
                return {RawPeer::Http(page, "200 OK", "text/html"), false};
            if (behaviour == u"html-close")
                return {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + page, true};
            if (behaviour == u"404")
                return {RawPeer::Http("Not here", "404 Not Found", "text/plain"), false};
            if (behaviour == u"garbage")
                return {"SSH-2.0-OpenSSH_9.2\r\n\r\n", false};
            if (behaviour == u"huge")
                return {"HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n", false};
            return {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
                    false};
        });
        LoginCaller caller(peer.Port(), key_);
        // Short limits make the silent, stall and trickle rows end within seconds instead of
        // waiting for the defaults.
        caller.client.SetResponseTimeout(1);
        caller.client.SetReceiveTimeout(1);
        caller.client.SetAnswerDeadline(2);
        caller.module.SetAutoRepost(autoRepost);
        const Outcome o = Catch([&] { return Echo(caller.module, QStringLiteral("hi")); });
        QVERIFY(!o.Result);
        QCOMPARE(o.Kind, kind);
        QCOMPARE(o.Text, text);
        QCOMPARE(peer.Connections(), connections);
        // Whatever the failure, the client must not be left with a request outstanding.
        QVERIFY(!caller.client.RequestPending());
    }

    // A response timeout of 0 and a peer that never answers leave only the 1 passed to Execute to
    // end the call, and it must end with the timed-out text.
    void executeTimeoutOfItsOwn()
    {
        // An empty Answer writes nothing and keeps the connection open.
        RawPeer peer([](const RawPeer::Exchange&) { return RawPeer::Answer{}; });
        LoginCaller caller(peer.Port(), key_);
        caller.client.SetResponseTimeout(0);
        caller.module.Prepare(QStringLiteral("echo"));
        const Outcome o = Catch([&] { return caller.module.Execute(true, 1, true); });
        QCOMPARE(o.Text, QString::fromLatin1(kTimedOutText));
        QVERIFY(!caller.client.RequestPending());
    }

    // Answers that pass HTTP but not the session's checks, and a server that lost the session.
    void tamperedExchanges_data()
    {
        // An empty kind means the second call must succeed and return text. Otherwise the call
        // must fail with that kind and, when text is not empty, with exactly that message.
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("tampered answer") << "flip-answer"
                                         << "protocol"
                                         << "";
        QTest::newRow("replayed answer") << "replay"
                                         << "protocol"
                                         << "";
        QTest::newRow("answer of another session") << "other-session"
                                                   << "protocol"
                                                   << "";
        QTest::newRow("tampered request") << "flip-request"
                                          << "protocol"
                                          << "The server refused the message.";
        QTest::newRow("replayed request") << "replay-request"
                                          << "protocol"
                                          << "The server refused the message.";
        QTest::newRow("unenciphered answer") << "bare-server"
                                             << "protocol"
                                             << "";
        QTest::newRow("lost before the answer, then reposted") << "drop-first"
                                                               << ""
                                                               << "second";
        QTest::newRow("server forgot the session") << "forget"
                                                   << ""
                                                   << "second";
    }
    // Puts a ForwardingServer behind a RawPeer and lets the first echo pass untouched, so a
    // session exists. It then arms the row's alteration for the second echo and checks the
    // outcome. Finally it disarms and shows that a third echo succeeds. The bare-server row checks
    // only the first call, against a server with all session options off.
    void tamperedExchanges()
    {
        QFETCH(QString, behaviour);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        SessionOptions options;
        if (behaviour == u"bare-server")
            options = {false, false, false};
        auto server = std::make_unique<ForwardingServer>(key_, options);
        // Every reply body sent back, in order. The replay row resends an earlier entry.
        QList<QByteArray> answers;
        // Holds the first sealed request, copied once, for the replay-request row.
        QList<QByteArray> requests;
        bool armed = false; // set once the first call went through
        RawPeer peer([&](const RawPeer::Exchange& x) -> RawPeer::Answer {
            QByteArray body = x.Body;
            // A CVH body longer than FinishBytes carries the handshake finish followed by a sealed
            // request. Everything after FinishBytes is that request.
            if (requests.isEmpty() && body.size() > FinishBytes && body.startsWith("CVH"))
                requests << body.mid(FinishBytes); // the first sealed request, sequence 0
            // Swaps the armed call's CVS request for the one the server has already accepted, so
            // the server sees an old message again.
            if (armed && behaviour == u"replay-request" && body.startsWith("CVS"))
                body = requests.first();
            // Flips the lowest bit of the byte 40 positions before the end of the sealed request.
            // The server must refuse the message, and the client reports that refusal.
            if (armed && behaviour == u"flip-request" && body.startsWith("CVS"))
                body[body.size() - 40] = static_cast<char>(body[body.size() - 40] ^ 1);
            // Closes connection 1 without answering. The module must repost over a second
            // connection and still get second back.
            if (armed && behaviour == u"drop-first" && x.Connection == 1)
                return {{}, true};
            // Replaces the server with a fresh one that holds no session, then disarms so the new
            // server's traffic passes untouched. The module must set up a new session and still
            // return second.
            if (armed && behaviour == u"forget" && body.startsWith("CVS")) {
                server = std::make_unique<ForwardingServer>(key_, options);
                armed = false;
            }
            QByteArray answer = server->Handle(body);
            // Flips one bit of byte 40 of the reply, which the client must detect.
            if (armed && behaviour == u"flip-answer")
                answer[40] = static_cast<char>(answer[40] ^ 0x10);
            // While the second echo is armed, answers holds the hello reply and the first echo's
            // reply, so the second echo receives the first echo's reply again.
            if (armed && behaviour == u"replay" && answers.size() >= 2)
                answer = answers.last();
            // Builds an answer sealed in a separate session with another server that uses the same
            // key. It is well formed but belongs to no session of this client.
            if (armed && behaviour == u"other-session") {
                ForwardingServer other(key_);
                ClientHandshake hs(key_);
                const QByteArray reply = other.Handle(hs.Hello());
                QByteArray finish = hs.Finish(reply);
                SecureSession session = hs.TakeSession();
                answer = other.Handle(finish + session.Seal("x"));
            }
            answers << answer;
            return {RawPeer::Http(answer), false};
        });
        LoginCaller caller(peer.Port(), key_);
        // The bare server keeps no session, so the client's first echo already has to end in a
        // protocol error.
        if (behaviour == u"bare-server") {
            const Outcome o = Catch([&] { return Echo(caller.module, QStringLiteral("first")); });
            QCOMPARE(o.Kind, kind);
            return;
        }
        const Outcome first = Catch([&] { return Echo(caller.module, QStringLiteral("first")); });
        QVERIFY2(first.Result, qPrintable(first.Text));
        QCOMPARE(first.Result->asString(), QStringLiteral("first"));
        // From here on, the responder alters traffic as the row says.
        armed = true;
        const Outcome o = Catch([&] { return Echo(caller.module, QStringLiteral("second")); });
        QCOMPARE(o.Kind, kind);
        if (kind.isEmpty()) {
            QVERIFY2(o.Result, qPrintable(o.Text));
            QCOMPARE(o.Result->asString(), text);
        } else {
            QVERIFY(!o.Result);
            if (!text.isEmpty())
                QCOMPARE(o.Text, text);
        }
        // Whatever happened, the module recovers with a new session.
        armed = false;
        const Outcome after = Catch([&] { return Echo(caller.module, QStringLiteral("after")); });
        QVERIFY2(after.Result, qPrintable(after.Text));
        QCOMPARE(after.Result->asString(), QStringLiteral("after"));
    }

    // As the login form does it: its own connect, then the call from the connect event. The
    // reconnect of a repost must not raise that event again, or the sign-in would start twice.
    void repostDoesNotRaiseTheConnectEvent()
    {
        ForwardingServer server(key_);
        RawPeer peer([&](const RawPeer::Exchange& x) -> RawPeer::Answer {
            // The first echo travels as a CVH body and passes. The second is the first CVS body on
            // connection 1 and gets a close instead of an answer, which forces a repost over
            // connection 2.
            if (x.Connection == 1 && x.Body.startsWith("CVS"))
                return {{}, true};
            return {RawPeer::Http(server.Handle(x.Body)), false};
        });
        LoginCaller caller(peer.Port(), key_);
        // The test connects by hand here, as the login form does, so the spy counts only that
        // connect and any reconnect.
        caller.client.SetAutoConnect(false);
        QSignalSpy connects(&caller.client, &HttpClient::connected);
        caller.client.Connect();
        QVERIFY(connects.wait(5000));
        Echo(caller.module, QStringLiteral("opens the session"));
        const Outcome o = Catch([&] { return Echo(caller.module, QStringLiteral("reposted")); });
        QVERIFY2(o.Result, qPrintable(o.Text));
        QCOMPARE(o.Result->asString(), QStringLiteral("reposted"));
        // Two connections but one connected signal: the reconnect for the repost must stay silent.
        QCOMPARE(peer.Connections(), 2);
        QCOMPARE(connects.count(), 1);
    }

    // One connection and one session carry every call; a connection closed for idling is made
    // again by itself and the session goes on over it.
    void keepAliveAndSessionReuse()
    {
        ForwardingServer server(key_);
        RawPeer peer([&](const RawPeer::Exchange& x) {
            return RawPeer::Answer{RawPeer::Http(server.Handle(x.Body)), false};
        });
        LoginCaller caller(peer.Port(), key_);
        for (const QString& text :
             {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
            const Outcome o = Catch([&] { return Echo(caller.module, text); });
            QVERIFY2(o.Result, qPrintable(o.Text));
            QCOMPARE(o.Result->asString(), text);
        }
        // The module server must hold a single session after three calls.
        QCOMPARE(peer.Connections(), 1);
        QCOMPARE(peer.Requests(), 4); // hello, then one request per call
        QCOMPARE(server.module.SessionCount(), 1);

        QSignalSpy closed(&caller.client, &HttpClient::disconnected);
        // Sets the idle limit after connect to 1, so the client closes the idle connection itself
        // and emits disconnected.
        caller.client.SetTimeoutAfterConnect(1);
        QVERIFY(closed.wait(5000));
        QVERIFY(!caller.client.isConnected());
        const Outcome o = Catch([&] { return Echo(caller.module, QStringLiteral("d")); });
        QVERIFY2(o.Result, qPrintable(o.Text));
        QCOMPARE(o.Result->asString(), QStringLiteral("d"));
        // The fourth call reconnects once and costs a single request with no new hello, 4 + 1 = 5,
        // so the same session carries on over the new connection.
        QCOMPARE(peer.Connections(), 2);
        QCOMPARE(peer.Requests(), 5);
    }

    void wrongKey_data()
    {
        QTest::addColumn<bool>("clientWrong");
        QTest::newRow("client holds another key") << true;
        QTest::newRow("server holds another key") << false;
    }
    // XOR with 0x55 on byte 0 gives a key that always differs. Either the client holds it and
    // talks to the shared director, or the shared key talks to a second director started with the
    // other key. Both cases must end in a ProtocolError whose text mentions the secure key.
    void wrongKey()
    {
        QFETCH(bool, clientWrong);
        QByteArray other = key_;
        other[0] = static_cast<char>(other[0] ^ 0x55);
        DirectorPeer second;
        quint16 port = director_.Port();
        if (!clientWrong) {
            QTemporaryDir dir;
            const QString accounts = dir.filePath(QStringLiteral("a.json"));
            QVERIFY(DirectorPeer::WriteAccounts(
                accounts, QJsonArray{Account(QStringLiteral("A"), QStringLiteral("B"),
                                             QStringLiteral("C"))}));
            QVERIFY2(second.Start(accounts, {QStringLiteral("--key-hex"),
                                             QString::fromLatin1(other.toHex())}),
                     qPrintable(second.ErrorText()));
            port = second.Port();
        }
        LoginCaller caller(port, clientWrong ? other : key_);
        const Outcome o = Catch([&] {
            return caller.Login(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"));
        });
        QVERIFY(!o.Result);
        QCOMPARE(o.Kind, QStringLiteral("protocol"));
        QVERIFY2(o.Text.contains(QStringLiteral("secure key")), qPrintable(o.Text));
    }

    // The server side: requests that break the rules get a status and a closed connection.
    void serverRefusesBadRequests_data()
    {
        // Each row holds raw bytes for the director, the status it must answer, the body to
        // compare when that is not empty, and whether the connection must close afterwards.
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("closes");
        QTest::newRow("GET") << QByteArray("GET /SocketDM HTTP/1.1\r\nHost: LOCALHOST\r\n\r\n")
                             << 405 << QByteArray() << true;
        QTest::newRow("other path")
            << QByteArray("POST /admin HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << 404
            << QByteArray() << true;
        QTest::newRow("no version")
            << QByteArray("POST /SocketDM\r\n\r\n") << 400 << QByteArray("Bad Request") << true;
        QTest::newRow("header without colon")
            << QByteArray("POST /SocketDM HTTP/1.1\r\nbroken\r\n\r\n") << 400
            << QByteArray("Bad Request") << true;
        QTest::newRow("negative length")
            << QByteArray("POST /SocketDM HTTP/1.1\r\nContent-Length: -5\r\n\r\n") << 400
            << QByteArray("Bad Request") << true;
        QTest::newRow("oversized body")
            << QByteArray("POST /SocketDM HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n") << 413
            << QByteArray("Payload Too Large") << true;
        QTest::newRow("chunked body")
            << QByteArray("POST /SocketDM HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
            << 411 << QByteArray("Length Required") << true;
        // A head that keeps going for 20000 bytes without ending must be cut off with 413 instead
        // of being read to the end.
        QTest::newRow("endless head")
            << QByteArray("POST /SocketDM HTTP/1.1\r\nX: ") + QByteArray(20000, 'a') << 413
            << QByteArray("Payload Too Large") << true;
        // Valid HTTP whose body is not the protocol gets status 200 with a protocol-level error
        // body, and the connection stays open.
        QTest::newRow("not the protocol")
            << QByteArray("POST /SocketDM HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello") << 200
            << QByteArray("CVE\x01\x02", 5) << false;
        // Content-Length 70 is the 3 bytes of CVS plus 67 filler bytes, so the body arrives
        // complete and is refused for its content.
        QTest::newRow("unknown session")
            << QByteArray("POST /SocketDM HTTP/1.1\r\nContent-Length: 70\r\n\r\nCVS") +
                   QByteArray(67, '\x01')
            << 200 << QByteArray("CVE\x01\x01", 5) << false;
    }
    // Talks to the director over a plain QTcpSocket, reading until the response head parses and
    // then until the buffer holds Content-Length bytes. A response without a length fails the
    // test. Comparing the buffer with the body relies on Parse taking the head out of the buffer,
    // as RawPeer does too.
    void serverRefusesBadRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, closes);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, director_.Port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(request);
        QByteArray buffer;
        HttpHeadParser head(16 * 1024);
        while (head.Parse(buffer) != HttpHeadParser::Result::Done) {
            QVERIFY(socket.waitForReadyRead(5000));
            buffer += socket.readAll();
        }
        const qint64 length = ContentLength(head.Headers()).value_or(-1);
        QVERIFY(length >= 0);
        while (buffer.size() < length) {
            QVERIFY(socket.waitForReadyRead(5000));
            buffer += socket.readAll();
        }
        // The status code is the second space-separated field of the start line, so HTTP/1.1 405
        // gives 405.
        QCOMPARE(head.StartLine().split(' ').value(1).toInt(), status);
        if (!body.isEmpty())
            QCOMPARE(buffer, body);
        if (closes) {
            // The director may already have closed before this check runs, so the socket's state
            // is tested before waiting.
            QVERIFY(socket.state() == QAbstractSocket::UnconnectedState ||
                    socket.waitForDisconnected(5000));
        } else {
            // Still open: a second exchange on the same connection is answered.
            socket.write(request);
            QVERIFY(socket.waitForReadyRead(5000));
            QVERIFY(socket.readAll().startsWith("HTTP/1.1 200 OK"));
        }
    }

    void plainClientRefusedByForcingServer()
    {
        // Sessions off and no compression send the call unsealed. The director must refuse it, and
        // Execute raises with this text.
        LoginCaller caller(director_.Port(), key_);
        caller.module.SetAutoSessions(false); // no encryption, nothing forced
        caller.module.SetCompression(TRtcCompressLevel::cNone);
        const Outcome o = Catch([&] {
            return caller.Login(QStringLiteral("Smith Clinic"), QStringLiteral("Jane Doe"),
                                QStringLiteral("Secret1"));
        });
        QVERIFY(!o.Result);
        QCOMPARE(o.Text, QStringLiteral("The server refused the message."));
    }

    // Last on purpose: once the application was told to end, every later wait ends at once.
    void zzApplicationTerminating()
    {
        // The peer never answers, so the call can end only through the termination.
        RawPeer peer([](const RawPeer::Exchange&) { return RawPeer::Answer{}; });
        LoginCaller caller(peer.Port(), key_);
        // Asks the event loop to exit as soon as it next runs, which happens inside the wait of
        // the following Echo.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        const Outcome o = Catch([&] { return Echo(caller.module, QStringLiteral("x")); });
        QCOMPARE(o.Text, QString::fromLatin1(kTerminatingText));
        QVERIFY(!caller.client.RequestPending());
    }
};

// Runs the slots with a QCoreApplication, no GUI application object.
QTEST_GUILESS_MAIN(TestRpcNet)
#include "tst_rpc_net.moc"
