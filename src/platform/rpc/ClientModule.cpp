/*
 * Sends prepared remote calls through an HttpClient inside a session that this module opens
 * itself. Run encodes all calls as one array, keeps them in a Job and runs a nested event loop
 * until EndJob marks the job done. Step posts either a handshake hello or, once a session exists,
 * the sealed calls; OnResponse moves from the hello stage to the calls stage and collects the
 * results, while OnFailure and the reconnect handlers decide whether to repost. session_,
 * handshake_, finish_ and job_ are shared by all of these, and each handler does nothing once the
 * job is done.
 */
#include "platform/rpc/ClientModule.h"

#include "platform/os/GuardedConnect.h"
#include "platform/rpc/Codec.h"
#include "platform/rpc/Handshake.h"
#include "platform/rpc/ProtocolError.h"
#include "platform/rpc/RpcWire.h"
#include "platform/rpc/SecureSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace cvl::rpc {

// State of one Run, from the first post until EndJob; it lives in job_ and is moved out when Run
// returns.
struct ClientModule::Job
{
    // Which post the next response answers.
    enum class Stage
    {
        Hello,
        Calls
    };

    // OnResponse refuses an answer array of any other length.
    std::size_t CallCount = 0;
    // Kept unsealed so that a resend after the session was dropped is sealed again with the new
    // session.
    QByteArray Plain;
    Stage At = Stage::Hello;
    int Reposts = 0;
    // Allows one renewal per job on UnknownSession; a second such answer ends the call with
    // ProtocolError.
    bool RenewedSession = false;
    // Set between Connect and reconnected or reconnectFailed; it makes NotConnected failures wait
    // and gates both reconnect handlers.
    bool AwaitingReconnect = false;
    bool Done = false;
    std::exception_ptr Error;
    std::vector<Value> Results;
    // Null until the loop runs, so an EndJob during the first Step has no loop to quit.
    QEventLoop* Loop = nullptr;
};

ClientModule::ClientModule(QObject* parent) : QObject(parent) {}

ClientModule::~ClientModule() = default;

// The session belongs to the old client, so it is dropped.
void ClientModule::SetClient(HttpClient* client)
{
    if (job_)
        throw ERtcModuleError(QStringLiteral("The client cannot change while a call is pending."));
    client_ = client;
    ResetSession();
}

void ClientModule::SetEncryptionKey(int value)
{
    if (value < 0)
        throw ERtcModuleError(QStringLiteral("Negative values not allowed for EncryptionKey."));
    encryptionKey_ = value;
    if (value > 0)
        autoSessions_ = true;
}

void ClientModule::SetForceEncryption(bool value)
{
    forceEncryption_ = value;
    if (value) {
        autoSessions_ = true;
        // 16 applies only when no key was set, so an earlier positive key stays.
        if (encryptionKey_ == 0)
            encryptionKey_ = 16;
    }
}

void ClientModule::SetAutoSessions(bool value)
{
    autoSessions_ = value;
    if (!value) {
        encryptionKey_ = 0;
        forceEncryption_ = false;
    }
}

void ClientModule::ResetSession()
{
    session_.reset();
    handshake_.reset();
    // The finish bytes belong to the dropped handshake and must not prefix a message of a later
    // session.
    finish_.clear();
}

void ClientModule::Prepare(const QString& functionName)
{
    function_ = functionName;
    params_.Clear();
}

// Clears the name and parameters, so each Prepare serves one call; a second take without a new
// Prepare throws.
Value ClientModule::TakePreparedCall()
{
    if (function_.isEmpty())
        throw ERtcModuleError(QStringLiteral("No remote function was prepared for the call."));
    Value call = wire::MakeCall(function_, params_);
    function_.clear();
    params_.Clear();
    return call;
}

// Run either returns exactly one result (its count is checked against the calls) or throws. A
// time-out becomes ERtcExecuteError here, where WaitForCompletion returns false. lastResult_ is
// cleared first, so a failed call leaves it empty.
Value ClientModule::Execute(bool AutoFreeResult, unsigned Timeout, bool AllowMessageProcessing)
{
    if (batchOpen_)
        throw ERtcModuleError(QStringLiteral("Execute called while a batch of calls is open."));
    if (job_)
        throw ERtcModuleError(
            QStringLiteral("Execute called while this module's call is pending."));
    const Value call = TakePreparedCall();
    lastResult_ = Value();
    bool timedOut = false;
    std::vector<Value> results = Run({call}, Timeout, AllowMessageProcessing, &timedOut);
    if (timedOut)
        throw ERtcExecuteError(kTimedOutText);
    Value result = std::move(results.front());
    if (AutoFreeResult)
        lastResult_ = result;
    return result;
}

void ClientModule::StartCalls()
{
    if (batchOpen_)
        throw ERtcModuleError(QStringLiteral("A batch of calls is already open."));
    if (job_)
        throw ERtcModuleError(
            QStringLiteral("StartCalls called while this module's call is pending."));
    batchOpen_ = true;
    batch_.clear();
}

void ClientModule::Call(TRtcResultEvent onResult)
{
    if (!batchOpen_)
        throw ERtcModuleError(QStringLiteral("Call needs a batch opened with StartCalls."));
    // The call is taken before it is stored, so a missing Prepare throws and leaves the batch
    // unchanged.
    batch_.push_back({TakePreparedCall(), std::move(onResult)});
}

// Returns true without sending when no batch is open or it is empty. The batch is closed before
// Run, so a throw from Run leaves it closed and its calls gone.
bool ClientModule::WaitForCompletion(bool UserInteractionAllowed, unsigned Timeout,
                                     bool AllowMessageProcessing)
{
    if (!batchOpen_)
        return true;
    std::vector<PendingCall> calls = std::move(batch_);
    // A moved-from vector is valid but unspecified; clearing makes it empty.
    batch_.clear();
    batchOpen_ = false;
    if (calls.empty())
        return true;
    std::vector<Value> data;
    data.reserve(calls.size());
    for (const PendingCall& call : calls)
        data.push_back(call.Data);
    bool timedOut = false;
    std::vector<Value> results =
        Run(data, Timeout, AllowMessageProcessing && UserInteractionAllowed, &timedOut);
    if (timedOut)
        return false;

    // Every result gets its handler; an exception of the error event itself is passed on once
    // all results have been handled.
    const TRtcResultErrorEvent onError = onResultError_;
    std::exception_ptr eventError;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        auto report = [&](const std::exception& e) {
            if (!onError)
                return;
            try {
                onError(client_, calls[i].Data, results[i], e);
            } catch (...) {
                // Only the first exception of the error event is kept; later ones are dropped.
                if (!eventError)
                    eventError = std::current_exception();
            }
        };
        try {
            if (calls[i].OnResult)
                calls[i].OnResult(calls[i].Data, results[i]);
        } catch (const std::exception& e) {
            report(e);
        } catch (...) {
            report(std::runtime_error("Unknown exception in a result handler."));
        }
    }
    if (eventError)
        std::rethrow_exception(eventError);
    return true;
}

void ClientModule::CancelCalls()
{
    if (!batchOpen_)
        throw ERtcModuleError(QStringLiteral("There is no batch of calls to cancel."));
    batch_.clear();
    batchOpen_ = false;
}

// Whether one more repost is allowed for the current job. With AutoRepost 2 the third lost
// connection ends the call; with -1 the eleventh does. Needs job_.
bool ClientModule::Reposts() const
{
    if (autoRepost_ < 0)
        return job_->Reposts < MaxUnlimitedReposts;
    return job_->Reposts < autoRepost_;
}

std::vector<Value> ClientModule::Run(const std::vector<Value>& calls, unsigned timeout,
                                     bool allowMessages, bool* timedOut)
{
    if (!client_)
        throw ERtcModuleError(QStringLiteral("The module has no client connection."));
    if (QCoreApplication::closingDown())
        throw ERtcExecuteError(kTerminatingText);
    // An encryption key needs rem_Isaac; compression alone passes.
    if (compression_ != TRtcCompressLevel::cNone || encryptionKey_ > 0) {
        if (encryptionKey_ > 0 && encryptionMode_ != TRtcEncryptionMode::rem_Isaac)
            throw ERtcModuleError(QStringLiteral("Only rem_Isaac encryption is available."));
    }
    Array list;
    for (const Value& call : calls)
        list.Add(call);

    // job_ is set before the signals are connected and before the first post, so an answer always
    // finds its job.
    auto job = std::make_unique<Job>();
    job->CallCount = calls.size();
    job->Plain = Encode(Value(std::move(list)));
    job_ = std::move(job);

    // These links are cut before Run returns, so the module ignores the client's signals between
    // calls.
    QList<QMetaObject::Connection> links;
    links << os::ConnectGuarded(client_, &HttpClient::responseReady, this,
                                &ClientModule::OnResponse);
    links << os::ConnectGuarded(client_, &HttpClient::requestFailed, this,
                                &ClientModule::OnFailure);
    links << os::ConnectGuarded(client_, &HttpClient::reconnected, this,
                                &ClientModule::OnReconnected);
    links << os::ConnectGuarded(client_, &HttpClient::reconnectFailed, this,
                                &ClientModule::OnReconnectFailed);
    QCoreApplication* app = QCoreApplication::instance();
    if (app)
        links << os::ConnectGuarded(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (job_ && !job_->Done)
                EndJob(std::make_exception_ptr(ERtcExecuteError(kTerminatingText)));
        });

    QEventLoop loop;
    QTimer limit;
    bool expired = false;
    if (timeout > 0) {
        limit.setSingleShot(true);
        os::ConnectGuarded(&limit, &QTimer::timeout, &loop, [this, &expired] {
            if (job_ && !job_->Done) {
                expired = true;
                EndJob(nullptr);
            }
        });
        // Seconds to milliseconds: 5 gives 5000. The cap of 2,000,000 seconds gives 2,000,000,000
        // ms, which still fits an int.
        limit.start(static_cast<int>(qMin<unsigned>(timeout, 2'000'000) * 1000));
    }

    // Step can end the job at once, for example when the key source or the post throws; then no
    // loop is needed.
    Step();
    if (!job_->Done) {
        job_->Loop = &loop;
        // Without message processing user input waits, but the connection's events still run.
        loop.exec(allowMessages ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
        job_->Loop = nullptr;
    }
    // Abandoned: the loop ended without an answer, or the timer fired.
    const bool abandoned = !job_->Done || expired;
    if (!job_->Done) // the application ended the event loops
        EndJob(std::make_exception_ptr(ERtcExecuteError(kTerminatingText)));
    // A late answer would belong to a dropped session; a pending request is cut so it cannot
    // arrive later.
    if (abandoned || job_->Error) {
        // An answer that may still come would be out of step with the session.
        ResetSession();
        if (abandoned && client_->RequestPending())
            client_->Disconnect();
    }
    for (const auto& link : links)
        disconnect(link);
    // job_ is emptied before returning or rethrowing, so the module is free for the next call
    // either way.
    std::unique_ptr<Job> done = std::move(job_);
    if (expired) {
        *timedOut = true;
        return {};
    }
    if (done->Error)
        std::rethrow_exception(done->Error);
    return std::move(done->Results);
}

// Only the first call counts: its error, or null for success, is what Run reports.
void ClientModule::EndJob(std::exception_ptr error)
{
    if (!job_ || job_->Done)
        return;
    job_->Done = true;
    job_->Error = error;
    if (job_->Loop)
        job_->Loop->quit();
}

// Without a session, a handshake is built from SecureKey() and the settings and its hello is
// posted to the module path ("/" when none) and host (the server address when none). Any exception
// here drops the session and ends the job with it.
void ClientModule::Step()
{
    try {
        if (!session_) {
            SessionOptions options;
            options.compress = compression_ != TRtcCompressLevel::cNone;
            options.encrypt = encryptionKey_ > 0;
            options.forceEncryption = forceEncryption_;
            handshake_ = std::make_unique<ClientHandshake>(SecureKey(), options);
            job_->At = Job::Stage::Hello;
            client_->Post(moduleFileName_.isEmpty() ? QByteArray("/") : moduleFileName_,
                          moduleHost_.isEmpty() ? client_->ServerAddr().toLatin1() : moduleHost_,
                          wire::kContentType, handshake_->Hello());
            return;
        }
        SendCalls();
    } catch (...) {
        ResetSession();
        EndJob(std::current_exception());
    }
}

void ClientModule::SendCalls()
{
    // The handshake's finish bytes go in front of the first sealed message only; later messages of
    // the session carry just the sealed body.
    QByteArray body = finish_;
    finish_.clear();
    body += session_->Seal(job_->Plain);
    job_->At = Job::Stage::Calls;
    client_->Post(moduleFileName_.isEmpty() ? QByteArray("/") : moduleFileName_,
                  moduleHost_.isEmpty() ? client_->ServerAddr().toLatin1() : moduleHost_,
                  wire::kContentType, body);
}

// In the hello stage the body must start with "CVH"; the handshake's finish bytes are kept, the
// session is built, and the calls go out at once. In the calls stage a sealed body is opened and
// decoded into the results.
void ClientModule::OnResponse(const HttpResponse& response)
{
    if (!job_ || job_->Done)
        return;
    const QByteArray& body = response.Body;
    try {
        if (job_->At == Job::Stage::Hello) {
            if (wire::IsServerError(body))
                throw ProtocolError(QStringLiteral("The server refused to open a session."));
            if (!body.startsWith("CVH"))
                throw ERtcExecuteError(kUnknownMessageText);
            finish_ = handshake_->Finish(body);
            session_ = std::make_unique<SecureSession>(handshake_->TakeSession());
            handshake_.reset();
            SendCalls();
            return;
        }
        if (wire::IsServerError(body)) {
            // The error code is the fifth byte of the server's error body.
            const auto code = static_cast<wire::ServerErrorCode>(body.at(4));
            if (code == wire::ServerErrorCode::UnknownSession && !job_->RenewedSession) {
                // The server forgot the session (restarted, or it expired): open a new one.
                job_->RenewedSession = true;
                ResetSession();
                // The session was just dropped, so Step starts a new handshake and then resends
                // the same plain calls.
                Step();
                return;
            }
            throw ProtocolError(QStringLiteral("The server refused the message."));
        }
        if (!wire::IsSealed(body))
            throw ERtcExecuteError(kUnknownMessageText);
        const Value answer = Decode(session_->Open(body));
        // The answer must be an array of exactly CallCount values, so result i answers call i.
        if (answer.isType() != ValueType::Array ||
            static_cast<std::size_t>(answer.asArray().Count()) != job_->CallCount)
            throw ProtocolError(QStringLiteral("The answer does not match the calls."));
        job_->Results = answer.asArray().Items();
        EndJob(nullptr);
    } catch (...) {
        ResetSession();
        EndJob(std::current_exception());
    }
}

// A lost connection is reposted while Reposts() allows it; every other failure ends the job with
// an error text for its kind.
void ClientModule::OnFailure(HttpFailure failure, const QString& detail)
{
    Q_UNUSED(detail);
    if (!job_ || job_->Done)
        return;
    // Whatever the server saw of this exchange, the session's counts may now differ.
    ResetSession();
    switch (failure) {
    case HttpFailure::ConnectionLost:
        if (Reposts()) {
            ++job_->Reposts;
            job_->AwaitingReconnect = true;
            // OnReconnected or OnReconnectFailed continues the job.
            client_->Connect(false, true);
            return;
        }
        EndJob(std::make_exception_ptr(ERtcExecuteError(kNoResponseText)));
        return;
    case HttpFailure::ResponseTimeout:
    case HttpFailure::ReceiveTimeout:
        EndJob(std::make_exception_ptr(ERtcExecuteError(kTimedOutText)));
        return;
    case HttpFailure::BadResponse:
        EndJob(std::make_exception_ptr(ERtcExecuteError(kUnknownMessageText)));
        return;
    case HttpFailure::NotConnected:
        if (job_->AwaitingReconnect)
            return; // reconnectFailed() follows
        EndJob(std::make_exception_ptr(ERtcExecuteError(kConnectionProblemsText)));
        return;
    case HttpFailure::Aborted:
        EndJob(std::make_exception_ptr(ERtcExecuteError(kConnectionProblemsText)));
        return;
    }
}

// The session was dropped in OnFailure, so Step opens a new one and then resends the calls.
void ClientModule::OnReconnected()
{
    if (!job_ || job_->Done || !job_->AwaitingReconnect)
        return;
    job_->AwaitingReconnect = false;
    Step();
}

void ClientModule::OnReconnectFailed()
{
    if (!job_ || job_->Done || !job_->AwaitingReconnect)
        return;
    EndJob(std::make_exception_ptr(ERtcExecuteError(kNoResponseText)));
}

} // namespace cvl::rpc
