/*
 * Serves remote calls over HTTP. Handle filters the path and method, and Answer sorts the body
 * into a hello, a finish with a sealed part, or a sealed request. Each call in a sealed request
 * goes to its registered function, and the array of results is sealed back. An entry moves from
 * the pending table (handshake in progress, keyed by the new session id) to the sessions table
 * once its finish succeeds. Each Answer first expires stale entries; a full table evicts the entry
 * with the lowest turn, and any ProtocolError becomes the bare Refused answer.
 */
#include "platform/rpc/ServerModule.h"

#include "platform/rpc/Codec.h"
#include "platform/rpc/Handshake.h"
#include "platform/rpc/ProtocolError.h"
#include "platform/rpc/RpcWire.h"

#include <algorithm>
#include <optional>

namespace cvl::rpc {

namespace {

// Removes the entry used the least recently among those `which` picks; nothing when there is none.
template <typename Table, typename Which> void DropOldest(Table& table, Which which)
{
    // Every use takes a fresh value from the module's turn counter, so no two entries share a Turn
    // and the oldest is unique.
    auto oldest = table.end();
    for (auto it = table.begin(); it != table.end(); ++it)
        if (which(*it.value()) &&
            (oldest == table.end() || it.value()->Turn < oldest.value()->Turn))
            oldest = it;
    if (oldest != table.end())
        table.erase(oldest);
}

constexpr auto kAny = [](const auto&) { return true; };

} // namespace

struct ServerModule::Entry
{
    std::unique_ptr<ServerHandshake> Handshake;
    std::optional<SecureSession> Session;
    qint64 LastUse = 0;     // milliseconds on the module's clock
    quint64 Turn = 0;       // of the last use, counted over the module: orders uses in one tick
    quint64 Connection = 0; // of the hello, while pending
};

ServerModule::ServerModule(QObject* parent) : QObject(parent)
{
    clock_.start();
}

ServerModule::~ServerModule() = default;

void ServerModule::RegisterFunction(const QString& name, Function function)
{
    // Names are case-folded, and Dispatch folds the requested name the same way, so "Add" finds
    // "add". Registering a name twice replaces the earlier function.
    functions_.insert(name.toCaseFolded(), std::move(function));
}

void ServerModule::Attach(HttpServer& server)
{
    // Leaves room for the largest sealed message plus the finish that comes before it on a
    // session's first request.
    server.SetMaxRequestSize(MaxSealedBytes + FinishBytes);
    server.SetHandler(
        [this](const HttpRequest& request, HttpReply& reply) { Handle(request, reply); });
}

void ServerModule::Handle(const HttpRequest& request, HttpReply& reply)
{
    reply.ContentType = wire::kContentType;
    // Paths compare without regard to case. A wrong path or a method other than POST gets no body
    // and closes the connection.
    if (request.Path.compare(moduleFileName_, Qt::CaseInsensitive) != 0) {
        reply.Status = 404;
        reply.Close = true;
        return;
    }
    if (request.Method != "POST") {
        reply.Status = 405;
        reply.Close = true;
        return;
    }
    reply.Body = Answer(request.Body, request.Connection);
}

void ServerModule::Expire()
{
    const qint64 now = Now();
    for (auto it = pending_.begin(); it != pending_.end();)
        it = now - it.value()->LastUse > handshakeTimeoutMs_ ? pending_.erase(it) : std::next(it);
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = now - it.value()->LastUse > qint64{sessionTimeout_} * 1000 ? sessions_.erase(it)
                                                                        : std::next(it);
}

// Reply runs before anything is stored, so a hello that throws ProtocolError leaves the pending
// table as it was.
QByteArray ServerModule::Hello(const QByteArray& body, quint64 connection)
{
    auto entry = std::make_shared<Entry>();
    entry->Handshake = std::make_unique<ServerHandshake>(secureKey_, options_);
    const QByteArray answer = entry->Handshake->Reply(body);
    entry->LastUse = Now();
    entry->Turn = ++turns_;
    entry->Connection = connection;
    // A connection id of zero is not counted per connection. With the default of 4, a fifth hello
    // on one connection first drops that connection's oldest pending entry.
    if (connection != 0) {
        const auto ofConnection = [connection](const Entry& e) {
            return e.Connection == connection;
        };
        if (std::count_if(pending_.cbegin(), pending_.cend(), [&](const auto& e) {
                return ofConnection(*e);
            }) >= maxPendingPerConnection_)
            DropOldest(pending_, ofConnection);
    }
    // The global cap is applied after the per-connection one, so each hello evicts at most one
    // entry per connection and one overall.
    if (pending_.size() >= maxPending_)
        DropOldest(pending_, kAny);
    // Keyed by the session id the handshake chose; the finish later peeks that id from its sealed
    // part.
    pending_.insert(entry->Handshake->SessionId(), entry);
    return answer;
}

QByteArray ServerModule::Answer(const QByteArray& body, quint64 connection)
{
    Expire();
    try {
        if (wire::IsHello(body))
            return Hello(body, connection);

        QByteArrayView sealed(body);
        std::shared_ptr<Entry> entry;
        QByteArray id;
        if (wire::IsFinish(body)) {
            sealed = sealed.sliced(FinishBytes);
            id = SecureSession::PeekSessionId(sealed);
            entry = pending_.value(id);
            if (!entry)
                return wire::ServerError(wire::ServerErrorCode::UnknownSession);
            // A finish is tried once: a wrong proof ends the handshake.
            pending_.remove(id);
            // Finish throws ProtocolError on a wrong proof. The entry has already been removed, so
            // the client gets Refused and cannot retry this handshake.
            entry->Session.emplace(
                entry->Handshake->Finish(QByteArrayView(body).first(FinishBytes)));
            entry->Handshake.reset();
            entry->Connection = 0;
            // Only a completed handshake can push an established session out of a full table.
            if (sessions_.size() >= maxSessions_)
                DropOldest(sessions_, kAny);
            sessions_.insert(id, entry);
        } else if (wire::IsSealed(body)) {
            id = SecureSession::PeekSessionId(sealed);
            entry = sessions_.value(id);
            if (!entry)
                return wire::ServerError(wire::ServerErrorCode::UnknownSession);
        } else {
            // A body that is neither a hello, a finish nor a sealed message is refused without
            // further parsing.
            return wire::ServerError(wire::ServerErrorCode::Refused);
        }

        // LastUse and Turn are updated before Open, so a session that receives a refused message
        // still counts as used and stays in the table.
        entry->LastUse = Now();
        entry->Turn = ++turns_;
        // A message that Open refuses, and a body that is not an array, both throw ProtocolError,
        // which the catch below turns into Refused.
        const Value request = Decode(entry->Session->Open(sealed));
        if (request.isType() != ValueType::Array)
            throw ProtocolError(QStringLiteral("A request must be a list of calls."));
        Array results;
        // Results keep the order of the calls, one per call, because Dispatch turns every failure
        // into a value.
        for (const Value& call : request.asArray().Items())
            results.Add(Dispatch(call));
        return entry->Session->Seal(Encode(Value(std::move(results))));
    } catch (const ProtocolError&) {
        return wire::ServerError(wire::ServerErrorCode::Refused);
    }
}

Value ServerModule::Dispatch(const Value& call)
{
    try {
        // A call that is not a record, an unknown name or any exception from the function becomes
        // an exception value in that call's slot; the other calls' results are unaffected.
        if (call.isType() != ValueType::Record)
            return Value::Exception(QStringLiteral("A call must be a record."));
        const Record& record = call.asRecord();
        const QString name = record.asString(QString::fromLatin1(wire::kFunctionField));
        const auto it = functions_.constFind(name.toCaseFolded());
        if (it == functions_.constEnd())
            return Value::Exception(QStringLiteral("Function \"%1\" is not defined.").arg(name));
        // A missing params field reads as Null, which gives the shared empty record.
        return it.value()(record.asRecord(QString::fromLatin1(wire::kParamsField)));
    } catch (const std::exception& e) {
        return Value::Exception(QString::fromUtf8(e.what()));
    } catch (...) {
        return Value::Exception(QStringLiteral("Unknown error."));
    }
}

} // namespace cvl::rpc
