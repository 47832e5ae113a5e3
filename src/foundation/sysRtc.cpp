/*
 * Wraps the remote-call client so that every module carries fixed transport settings and only one
 * remote call or batch is pending at a time. The base class applies the settings when it is built
 * and again after loading. The derived class sets the busy flag and the wait cursor on entry, and
 * clears them on every exit, whether normal or thrown. A batch runs StartCalls, then
 * WaitForCompletion or CancelCalls, and CollectResultError stands in for the result-error handler
 * in between. Server error results are raised as ERTCError.
 */
#include "foundation/sysRtc.h"

#include "foundation/Globals.h"
#include "foundation/Utilities.h"
#include "foundation/ccResources.h"

namespace cvl {

os::TCursor SavedCursor = os::TCursor::crDefault;

TccRtcClientModuleBase::TccRtcClientModuleBase(QObject* AOwner) : rpc::ClientModule(AOwner)
{
    ApplyModuleSettings();
}

void TccRtcClientModuleBase::Loaded()
{
    rpc::ClientModule::Loaded();
    // Runs after the base class has loaded the module, so the fixed settings replace any values
    // the loading put in place.
    ApplyModuleSettings();
}

void TccRtcClientModuleBase::ApplyModuleSettings()
{
    SetCompression(rpc::TRtcCompressLevel::cFast);
    SetEncryptionMode(rpc::TRtcEncryptionMode::rem_Isaac);
    SetEncryptionKey(32);
    SetSecureKeySource(&GetSessionCipherKey);
    SetRSAKey(32);
    SetForceEncryption(true);
    SetAutoSessions(true);
    SetAutoRepost(-1);
}

TccRtcClientModule::TccRtcClientModule(QObject* AOwner) : TccRtcClientModuleBase(AOwner) {}

void TccRtcClientModule::EnterPending()
{
    bRtcCallBusy = true;
    SavedCursor = os::ScreenCursor();
    os::SetScreenCursor(os::TCursor::crSQLWait);
}

void TccRtcClientModule::LeavePending()
{
    os::SetScreenCursor(SavedCursor);
    bRtcCallBusy = false;
}

rpc::Value TccRtcClientModule::Execute(bool AutoFreeResult, unsigned _Timeout,
                                       bool AllowMessageProcessing)
{
    if (bRtcCallBusy)
        throw Exception(QStringLiteral("RTC Execute called while still waiting for results"));
    FExceptionMessage.clear();
    EnterPending();
    rpc::Value result;
    try {
        result = rpc::ClientModule::Execute(AutoFreeResult, _Timeout, AllowMessageProcessing);
    } catch (...) {
        // Restores the cursor and clears the busy flag before the exception goes on; otherwise one
        // failed call would make every later call throw as busy.
        LeavePending();
        throw;
    }
    LeavePending();
    if (result.isType() == rpc::rtc_Exception)
        throw ERTCError(result.asException());
    return result;
}

void TccRtcClientModule::StartCalls()
{
    if (bRtcCallBusy)
        throw Exception(QStringLiteral("RTC Post called while still waiting for results"));
    rpc::ClientModule::StartCalls();
    FExceptionMessage.clear();
    // The caller's handler is held so that CollectResultError can pass each error on, and
    // WaitForCompletion or CancelCalls can put it back afterwards.
    FHoldOnResultError = OnResultError();
    SetOnResultError(
        [this](rpc::HttpClient* Sender, const rpc::Value& Data, const rpc::Value& Result,
               const std::exception& E) { CollectResultError(Sender, Data, Result, E); });
    // Comes last, so a throw from any earlier step leaves the busy flag clear and the cursor
    // untouched.
    EnterPending();
}

void TccRtcClientModule::CollectResultError(rpc::HttpClient* Sender, const rpc::Value& Data,
                                            const rpc::Value& Result, const std::exception& E)
{
    try {
        if (Result.isType() == rpc::rtc_Exception) {
            // Adds a separator only between texts: errors A and then B give A, CR LF, B.
            if (!SameTrimmedText(FExceptionMessage, QString()))
                FExceptionMessage += QStringLiteral("\r\n");
            FExceptionMessage += Result.asException();
        }
    } catch (...) {
        // The held handler runs on both paths, so the caller's own error handling still happens
        // even when collecting fails.
        if (FHoldOnResultError)
            FHoldOnResultError(Sender, Data, Result, E);
        throw;
    }
    if (FHoldOnResultError)
        FHoldOnResultError(Sender, Data, Result, E);
}

bool TccRtcClientModule::WaitForCompletion(bool UserInteractionAllowed, unsigned _Timeout,
                                           bool AllowMessageProcessing)
{
    bool answer = false;
    try {
        answer = rpc::ClientModule::WaitForCompletion(UserInteractionAllowed, _Timeout,
                                                      AllowMessageProcessing);
    } catch (...) {
        LeavePending();
        SetOnResultError(FHoldOnResultError);
        throw;
    }
    LeavePending();
    SetOnResultError(FHoldOnResultError);
    // Any collected text fails the whole batch, even when the base wait reported success.
    if (DiffersTrimmedText(FExceptionMessage, QString()))
        throw ERTCError(FExceptionMessage);
    return answer;
}

void TccRtcClientModule::CancelCalls()
{
    rpc::ClientModule::CancelCalls();
    LeavePending();
    SetOnResultError(FHoldOnResultError);
}

} // namespace cvl
