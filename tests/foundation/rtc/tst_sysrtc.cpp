/*
 * Tests the RTC client module: that it forces its transport settings, and that every way a single
 * Execute or a batch (StartCalls, Call, WaitForCompletion, CancelCalls) can end gives back the
 * screen cursor and clears the process-wide flag bRtcCallBusy. initTestCase starts a DirectorPeer
 * serving accounts written to a temporary JSON file, plus a second in-process server whose sign-in
 * throws an exception with no text. Connection points a client and module at a port, CursorLog
 * records every cursor given to the screen through a hook, and Catch turns a call's result or
 * exception into an Outcome the tests compare. init resets the flag and the cursor before each
 * test because both are shared by the whole process.
 */
#include "DirectorPeer.h"
#include "LoginCaller.h"
#include "foundation/Globals.h"
#include "foundation/ccResources.h"
#include "foundation/sysRtc.h"
#include "platform/os/Cursor.h"
#include "platform/rpc/HttpClient.h"
#include "platform/rpc/HttpServer.h"
#include "platform/rpc/ServerModule.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>

using namespace cvl;
using cvl::os::TCursor;
using cvl::rpc::Value;

namespace {

// Builds one entry of the accounts file; initTestCase adds per-account keys to it, such as a
// delay, a lock or a server exception text.
QJsonObject Account(const QString& user, const QString& password)
{
    return QJsonObject{{QStringLiteral("company"), QStringLiteral("Smith Clinic")},
                       {QStringLiteral("user"), user},
                       {QStringLiteral("password"), password}};
}

// The login form's pair: an HTTP client with the form's settings and the suite's module on it.
struct Connection
{
    rpc::HttpClient client;
    // Declared after client, so it is destroyed first and never outlives the client it holds a
    // pointer to.
    TccRtcClientModule module;

    explicit Connection(const QString& port)
    {
        client.SetServerAddr(QStringLiteral("127.0.0.1"));
        client.SetServerPort(port);
        client.SetConnectTimeout(5);
        client.SetReceiveTimeout(5);
        client.SetResponseTimeout(5);
        client.SetTimeoutAfterConnecting(5);
        client.SetAutoConnect(true);
        module.SetClient(&client);
        // The same module file name is given to silentModule_, so one Connection can reach either
        // server just by its port.
        module.SetModuleFileName("/SocketDM");
        module.SetModuleHost("LOCALHOST");
        module.SetAutoSyncEvents(true);
    }

    // Stages one LoginAuthenticate call with its parameters; a later Execute or Call sends it. The
    // default password is the one the "Pw" accounts use.
    void Prepare(const QString& user, const QString& password = QStringLiteral("Pw"))
    {
        module.Prepare(QStringLiteral("dmSocket.LoginAuthenticate"));
        FillLoginParams(module.Param(), QStringLiteral("Smith Clinic"), user, password);
    }
};

// Every cursor the screen was given, in order.
struct CursorLog
{
    QList<TCursor> Shown;
    CursorLog()
    {
        // The hook captures this, so the destructor must clear it; otherwise a cursor change after
        // the log is gone would write to freed memory.
        os::SetScreenCursorHook([this](TCursor c) { Shown << c; });
    }
    ~CursorLog() { os::SetScreenCursorHook({}); }
};

// What a call ended in.
struct Outcome
{
    std::optional<Value> Result;
    // Left empty when the call returned a value, which is what the tests compare against "" for
    // success.
    QString Kind; // "ERTCError", "Exception", "ERtcExecuteError", "ERtcModuleError"
    QString Text;
};

// A catch clause is reached only when no earlier one matched, so ERTCError is tested before
// Exception; an exception of any type not listed passes through to the test.
Outcome Catch(const std::function<Value()>& call)
{
    Outcome o;
    try {
        o.Result = call();
    } catch (const ERTCError& e) {
        o.Kind = QStringLiteral("ERTCError");
        o.Text = e.Message();
    } catch (const Exception& e) {
        o.Kind = QStringLiteral("Exception");
        o.Text = e.Message();
    } catch (const rpc::ERtcExecuteError& e) {
        o.Kind = QStringLiteral("ERtcExecuteError");
        o.Text = e.Message();
    } catch (const rpc::ERtcModuleError& e) {
        o.Kind = QStringLiteral("ERtcModuleError");
        o.Text = e.Message();
    }
    return o;
}

// Given to two accounts as server exception texts; the batch test expects both, joined by CRLF in
// call order.
const QString kBrokenText = QStringLiteral("Cannot open table LOGINS");
const QString kBrokenText2 = QStringLiteral("Deadlock found when trying to get lock");

} // namespace

class TestSysRtc : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    DirectorPeer director_;
    // A server whose sign-in fails with an exception that has no text.
    rpc::ServerModule silentModule_;
    rpc::HttpServer silentServer_;

private slots:
    // Writes five accounts: one that signs in, one with a 300 delay, one locked out and two whose
    // handler raises with the texts above.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QJsonObject jane = Account(QStringLiteral("Jane Doe"), QStringLiteral("Secret1"));
        jane.insert(QStringLiteral("caption"), QStringLiteral("Smith Clinic"));
        QJsonObject slow = Account(QStringLiteral("Sam Slow"), QStringLiteral("Pw"));
        slow.insert(QStringLiteral("delayMs"), 300);
        QJsonObject locked = Account(QStringLiteral("Bob Locked"), QStringLiteral("Pw"));
        locked.insert(QStringLiteral("lockedOut"), true);
        QJsonObject broken = Account(QStringLiteral("Eve Broken"), QStringLiteral("Pw"));
        broken.insert(QStringLiteral("serverException"), kBrokenText);
        QJsonObject broken2 = Account(QStringLiteral("Max Broken"), QStringLiteral("Pw"));
        broken2.insert(QStringLiteral("serverException"), kBrokenText2);
        const QString accounts = dir_.filePath(QStringLiteral("accounts.json"));
        QVERIFY(
            DirectorPeer::WriteAccounts(accounts, QJsonArray{jane, slow, locked, broken, broken2}));
        // No key on the command line: the server reads the installation's key B, as the
        // module does.
        QVERIFY2(director_.Start(accounts), qPrintable(director_.ErrorText()));

        silentModule_.SetModuleFileName("/SocketDM");
        // The key the client module forces as its SecureKey (see forcedSettings), so the silent
        // server can read the client's requests.
        silentModule_.SetSecureKey(GetSessionCipherKey());
        silentModule_.RegisterFunction(
            QStringLiteral("dmSocket.LoginAuthenticate"),
            [](const rpc::Record&) -> Value { throw std::runtime_error(""); });
        silentModule_.Attach(silentServer_);
        // Listen picks the port itself; executeOutcomes reads it back with Port().
        QVERIFY(silentServer_.Listen());
    }

    // The flag and the cursor are global, so each test starts with the flag clear and the
    // hourglass shown; the cursor checks then expect the hourglass back.
    void init()
    {
        bRtcCallBusy = false;
        os::SetScreenCursor(TCursor::crHourGlass);
    }

    void forcedSettings_data()
    {
        QTest::addColumn<bool>("fromLayout");
        QTest::newRow("created in code") << false;
        QTest::newRow("loaded from a layout that says otherwise") << true;
    }
    // Whether the layout's values are set and Loaded() is run or the module is only constructed,
    // the checks below expect the same settings, so a layout cannot override them.
    void forcedSettings()
    {
        QFETCH(bool, fromLayout);
        TccRtcClientModule module;
        if (fromLayout) {
            module.SetCompression(rpc::TRtcCompressLevel::cNone);
            module.SetAutoSessions(false);
            module.SetEncryptionMode(rpc::TRtcEncryptionMode::rem_Basic);
            module.SetSecureKey("layout text");
            module.SetRSAKey(0);
            module.SetAutoRepost(0);
            // Loaded() is where the values set just above must be replaced by the forced ones.
            module.Loaded();
        }
        QCOMPARE(module.Compression(), rpc::TRtcCompressLevel::cFast);
        QCOMPARE(module.EncryptionMode(), rpc::TRtcEncryptionMode::rem_Isaac);
        QCOMPARE(module.EncryptionKey(), 32);
        QCOMPARE(module.SecureKey(), GetSessionCipherKey());
        // The session key is 8 bytes long.
        QCOMPARE(module.SecureKey().size(), 8);
        QCOMPARE(module.RSAKey(), 32);
        QVERIFY(module.ForceEncryption());
        QVERIFY(module.AutoSessions());
        QCOMPARE(module.AutoRepost(), -1);
    }

    // Every way out of a call gives back the cursor and the flag.
    void executeOutcomes_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("verified") << "Jane Doe"
                                  << "Secret1"
                                  << ""
                                  << "verified";
        QTest::newRow("refused") << "Jane Doe"
                                 << "wrong"
                                 << ""
                                 << "refused";
        QTest::newRow("locked out") << "Bob Locked"
                                    << "Pw"
                                    << ""
                                    << "locked";
        QTest::newRow("server exception") << "Eve Broken"
                                          << "Pw"
                                          << "ERTCError" << kBrokenText;
        // Unlike a batch, a single call raises even when the server gave no text.
        QTest::newRow("server exception without text") << "<silent server>"
                                                       << "Pw"
                                                       << "ERTCError"
                                                       << "";
        QTest::newRow("no server")
            << "<closed port>"
            << ""
            << "ERtcExecuteError" << QString::fromLatin1(rpc::kConnectionProblemsText);
    }
    void executeOutcomes()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QString port = director_.PortText();
        // The probe binds port 0 to get a free port and is destroyed at the end of this block, so
        // nothing is listening there when the client connects.
        if (user == u"<closed port>") {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = QString::number(probe.serverPort());
        }
        if (user == u"<silent server>")
            port = QString::number(silentServer_.Port());
        Connection c(port);
        c.Prepare(user, password);
        CursorLog log;
        bool busyInside = false;
        // A zero timer fires only while events are processed, so busyInside becomes true only if
        // Execute turns the event loop while it waits and the flag is set at that moment.
        QTimer::singleShot(0, [&] { busyInside = bRtcCallBusy; });
        const Outcome o = Catch([&] { return c.module.Execute(true, 0, true); });
        QCOMPARE(o.Kind, kind);
        if (kind.isEmpty()) {
            QVERIFY(o.Result);
            const rpc::Record& r = o.Result->asRecord();
            // LockedOut is checked first, so a locked account reads "locked" whatever
            // LoginVerified says.
            const QString verdict = r.asBoolean(u"LockedOut")       ? QStringLiteral("locked")
                                    : r.asBoolean(u"LoginVerified") ? QStringLiteral("verified")
                                                                    : QStringLiteral("refused");
            QCOMPARE(verdict, text);
        } else {
            QCOMPARE(o.Text, text);
        }
        QVERIFY(busyInside);
        // Exactly two changes: the SQL wait cursor on entry, then the cursor init had set restored
        // on the way out, the same for success and for every exception.
        QCOMPARE(log.Shown, (QList<TCursor>{TCursor::crSQLWait, TCursor::crHourGlass}));
        QCOMPARE(os::ScreenCursor(), TCursor::crHourGlass);
        // SavedCursor holds the cursor that was saved on entry and put back on exit.
        QCOMPARE(SavedCursor, TCursor::crHourGlass);
        QVERIFY(!bRtcCallBusy);
    }

    // The slow account keeps the first call waiting. The timer fires inside that wait and tries
    // Execute and StartCalls on a second module; both must be refused without disturbing the
    // pending call.
    void executeWhileAnotherCallIsPending()
    {
        Connection first(director_.PortText());
        Connection second(director_.PortText());
        first.Prepare(QStringLiteral("Sam Slow"));
        second.Prepare(QStringLiteral("Jane Doe"), QStringLiteral("Secret1"));
        Outcome reentered;
        Outcome batchReentered;
        TCursor cursorInside = TCursor::crDefault;
        QTimer::singleShot(0, [&] {
            reentered = Catch([&] { return second.module.Execute(); });
            batchReentered = Catch([&] {
                second.module.StartCalls();
                return Value();
            });
            cursorInside = os::ScreenCursor();
        });
        const Outcome o = Catch([&] { return first.module.Execute(); });
        QVERIFY2(o.Result, qPrintable(o.Text));
        QCOMPARE(reentered.Kind, QStringLiteral("Exception"));
        QCOMPARE(reentered.Text,
                 QStringLiteral("RTC Execute called while still waiting for results"));
        QCOMPARE(batchReentered.Kind, QStringLiteral("Exception"));
        QCOMPARE(batchReentered.Text,
                 QStringLiteral("RTC Post called while still waiting for results"));
        // Still the SQL wait cursor, so the refused calls did not restore or replace the pending
        // call's cursor.
        QCOMPARE(cursorInside, TCursor::crSQLWait); // the pending call's state stayed
        // The refused StartCalls leaves no batch open on the second module.
        QVERIFY(!second.module.BatchOpen());
        QCOMPARE(os::ScreenCursor(), TCursor::crHourGlass);
        QVERIFY(!bRtcCallBusy);
        // The refused module works once the first call is over.
        const Outcome later = Catch([&] { return second.module.Execute(); });
        QVERIFY2(later.Result, qPrintable(later.Text));
        QVERIFY(later.Result->asRecord().asBoolean(u"LoginVerified"));
    }

    // With the flag already set by someone else, Execute refuses before touching anything: the
    // flag, SavedCursor and the screen cursor stay as they were.
    void executeRefusedWhenFlagIsSet()
    {
        Connection c(director_.PortText());
        c.Prepare(QStringLiteral("Jane Doe"));
        bRtcCallBusy = true;
        SavedCursor = TCursor::crArrow;
        const Outcome o = Catch([&] { return c.module.Execute(); });
        QCOMPARE(o.Kind, QStringLiteral("Exception"));
        QVERIFY(bRtcCallBusy);
        QCOMPARE(SavedCursor, TCursor::crArrow);
        QCOMPARE(os::ScreenCursor(), TCursor::crHourGlass);
        // The refusal leaves the flag set, so the test has to clear it itself.
        bRtcCallBusy = false;
    }

    void batchCollectsServerErrors_data()
    {
        QTest::addColumn<bool>("handlersRaise");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("reported");
        QTest::newRow("two handlers raised")
            << true << "ERTCError" << kBrokenText + "\r\n" + kBrokenText2 << 2;
        // The handlers do not raise, so no error is collected and the previous handler is never
        // called.
        QTest::newRow("error results handled quietly") << false << ""
                                                       << "" << 0;
    }
    void batchCollectsServerErrors()
    {
        QFETCH(bool, handlersRaise);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(int, reported);
        Connection c(director_.PortText());
        int previousHandlerCalls = 0;
        // Installed before StartCalls; the end of the test checks it is back in force after the
        // batch.
        c.module.SetOnResultError([&](rpc::HttpClient*, const Value&, const Value&,
                                      const std::exception&) { ++previousHandlerCalls; });
        c.module.StartCalls();
        // StartCalls sets the flag and the wait cursor before any call has been sent.
        QVERIFY(bRtcCallBusy);
        QCOMPARE(os::ScreenCursor(), TCursor::crSQLWait);
        QStringList handled;
        for (const QString& user : {QStringLiteral("Eve Broken"), QStringLiteral("Jane Doe"),
                                    QStringLiteral("Max Broken")}) {
            c.Prepare(user, user == u"Jane Doe" ? QStringLiteral("Secret1") : QStringLiteral("Pw"));
            // user is captured by value because the handler runs after the loop, when the loop
            // variable no longer exists.
            c.module.Call([&, user](const Value&, Value& result) {
                handled << user;
                // Only results of exception type raise, so the account that signs in never adds an
                // error.
                if (handlersRaise && result.isType() == rpc::rtc_Exception)
                    throw std::runtime_error("result handler failed");
            });
        }
        const Outcome o =
            Catch([&] { return Value::Boolean(c.module.WaitForCompletion(true, 0, true)); });
        QCOMPARE(o.Kind, kind);
        QCOMPARE(o.Text, text);
        if (kind.isEmpty())
            QVERIFY(o.Result && o.Result->asBoolean());
        // All three handlers run even when earlier ones raised, so one failure does not stop the
        // rest of the batch.
        QCOMPARE(handled.size(), 3);
        QCOMPARE(previousHandlerCalls, reported);
        // ExceptionMessage keeps the joined text after the batch, and stays empty when nothing
        // raised.
        QCOMPARE(c.module.ExceptionMessage(), text);
        QVERIFY(!bRtcCallBusy);
        QCOMPARE(os::ScreenCursor(), TCursor::crHourGlass);

        // The handler in force before the batch is back.
        const int before = previousHandlerCalls;
        // Calling the current handler directly shows it is the counting one from before the batch,
        // not one the batch put in its place.
        c.module.OnResultError()(nullptr, Value(), Value(), std::runtime_error("x"));
        QCOMPARE(previousHandlerCalls, before + 1);
    }

    // The probe is closed before the batch runs, so the port has no listener and WaitForCompletion
    // fails in transport.
    void batchTransportFailureRestores()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        Connection c(QString::number(probe.serverPort()));
        probe.close();
        c.module.StartCalls();
        c.Prepare(QStringLiteral("Jane Doe"));
        c.module.Call({});
        const Outcome o = Catch([&] { return Value::Boolean(c.module.WaitForCompletion()); });
        QCOMPARE(o.Kind, QStringLiteral("ERtcExecuteError"));
        QVERIFY(!bRtcCallBusy);
        QCOMPARE(os::ScreenCursor(), TCursor::crHourGlass);
        // No handler was set before the batch, and none is left after it, even when the batch
        // ended in a transport error.
        QVERIFY(!c.module.OnResultError());
    }

    void cancelCalls()
    {
        Connection c(director_.PortText());
        // Nothing open: the pack refuses and nothing changes.
        SavedCursor = TCursor::crArrow;
        // CancelCalls with no batch open throws ERtcModuleError and leaves SavedCursor and the
        // screen cursor alone.
        const Outcome none = Catch([&] {
            c.module.CancelCalls();
            return Value();
        });
        QCOMPARE(none.Kind, QStringLiteral("ERtcModuleError"));
        QCOMPARE(SavedCursor, TCursor::crArrow);
        QCOMPARE(os::ScreenCursor(), TCursor::crHourGlass);

        int original = 0;
        c.module.SetOnResultError([&](rpc::HttpClient*, const Value&, const Value&,
                                      const std::exception&) { ++original; });
        c.module.StartCalls();
        c.Prepare(QStringLiteral("Eve Broken"));
        c.module.Call({});
        // Cancelling the open batch drops its queued call; the flag is cleared, the cursor
        // restored and the batch closed without waiting for results.
        c.module.CancelCalls();
        QVERIFY(!bRtcCallBusy);
        QCOMPARE(os::ScreenCursor(), TCursor::crHourGlass);
        QVERIFY(!c.module.BatchOpen());

        // A new batch with one error: reported once, to the handler from before the first batch.
        c.module.StartCalls();
        c.Prepare(QStringLiteral("Eve Broken"));
        c.module.Call([](const Value&, Value&) { throw std::runtime_error("handler failed"); });
        const Outcome o = Catch([&] { return Value::Boolean(c.module.WaitForCompletion()); });
        QCOMPARE(o.Kind, QStringLiteral("ERTCError"));
        // The text is the server's exception text, not the handler's own message, and the count of
        // 1 shows the cancelled batch reported nothing.
        QCOMPARE(o.Text, kBrokenText);
        QCOMPARE(original, 1);
    }
};

QTEST_GUILESS_MAIN(TestSysRtc)
#include "tst_sysrtc.moc"
