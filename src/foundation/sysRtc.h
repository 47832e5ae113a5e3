#pragma once

#include "foundation/Exception.h"
#include "platform/os/Cursor.h"
#include "platform/rpc/ClientModule.h"

#include <QObject>
#include <QString>

namespace cvl {

// The screen cursor in force when the pending call or batch began (one for the process: at most
// one call is ever pending).
extern os::TCursor SavedCursor;

// A remote-function module with the suite's fixed transport settings: whatever a layout or a
// caller set, every module compresses, encrypts and re-posts the same way as the director.
class TccRtcClientModuleBase : public rpc::ClientModule
{
    Q_OBJECT

public:
    explicit TccRtcClientModuleBase(QObject* AOwner = nullptr);

    void Loaded() override;
    // The eight settings, in the order their interlocks need. Throws when the installation has
    // no valid secure key.
    void ApplyModuleSettings();
};

// The module the suite calls through: one call or batch at a time in the whole process, the wait
// cursor while it is pending, and an error result raised as ERTCError.
class TccRtcClientModule : public TccRtcClientModuleBase
{
    Q_OBJECT

public:
    explicit TccRtcClientModule(QObject* AOwner = nullptr);

    // Hides the pack's Execute: guarded by the busy flag, and an exception result raises
    // ERTCError with the server's text.
    rpc::Value Execute(bool AutoFreeResult = true, unsigned _Timeout = 0,
                       bool AllowMessageProcessing = true);
    void StartCalls() override;
    bool WaitForCompletion(bool UserInteractionAllowed = true, unsigned _Timeout = 0,
                           bool AllowMessageProcessing = true) override;
    void CancelCalls() override;

    // The result-error handler of an open batch: collects the server's error texts.
    void CollectResultError(rpc::HttpClient* Sender, const rpc::Value& Data,
                            const rpc::Value& Result, const std::exception& E);

    // The error texts collected in the last batch, joined by CR LF.
    const QString& ExceptionMessage() const { return FExceptionMessage; }

private:
    void EnterPending();
    void LeavePending();

    QString FExceptionMessage;
    rpc::TRtcResultErrorEvent FHoldOnResultError;
};

} // namespace cvl
