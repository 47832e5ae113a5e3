#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace cvl::os {

// The program's handler for errors that nothing else handled. The window layer installs the one
// that shows an error box; without one, the message goes to the log.
using TUnhandledErrorHandler = void (*)(std::exception_ptr);
void SetUnhandledErrorHandler(TUnhandledErrorHandler handler);
// Hands `error` to the handler; never throws.
void ReportUnhandledError(std::exception_ptr error) noexcept;

// Opened around one emission of a signal by its sender, to learn whether a slot connected with
// ConnectGuarded that this emission ran failed. Only the slots that the emission itself runs
// count: an error in a slot of another sender, or of a slot that runs deeper (in an event loop
// that a slot of this emission runs), is not this emission's.
class GuardedEmission
{
public:
    explicit GuardedEmission(const QObject* sender) noexcept;
    ~GuardedEmission();
    Q_DISABLE_COPY_MOVE(GuardedEmission)

    bool Failed() const noexcept { return failed_; }

private:
    friend class GuardedSlotRun;
    const QObject* sender_;
    unsigned depth_;
    GuardedEmission* outer_;
    bool failed_ = false;
};

// Kept by a guarded slot while it runs: how deeply guarded slots are nested, and which emission
// hears of its failure.
class GuardedSlotRun
{
public:
    explicit GuardedSlotRun(const QObject* sender) noexcept;
    ~GuardedSlotRun();
    Q_DISABLE_COPY_MOVE(GuardedSlotRun)

    // The slot threw: tells the emission that ran it directly, if one listens.
    void Failed() const noexcept;

private:
    const QObject* sender_;
    unsigned depth_;
};

namespace detail {

template <class Receiver, class Slot, class... Args>
auto InvokeSlot(Receiver* receiver, Slot& slot, Args&&... args)
    -> decltype(std::invoke(slot, receiver, std::forward<Args>(args)...), void())
{
    std::invoke(slot, receiver, std::forward<Args>(args)...);
}

template <class Receiver, class Slot, class... Args>
auto InvokeSlot(Receiver*, Slot& slot, Args&&... args)
    -> decltype(std::invoke(slot, std::forward<Args>(args)...), void())
{
    std::invoke(slot, std::forward<Args>(args)...);
}

} // namespace detail

// connect() for a slot that may throw: an exception stops inside the slot and goes to the
// program's handler for unhandled errors, so none crosses Qt's signal delivery (which the toolkit
// leaves undefined). `slot` is a member function of `receiver` or a callable; it may take fewer
// arguments than the signal carries, as with connect().
template <class Sender, class Signal, class Receiver, class Slot>
QMetaObject::Connection ConnectGuarded(const Sender* sender, Signal signal, Receiver* receiver,
                                       Slot slot, Qt::ConnectionType type = Qt::AutoConnection)
{
    return QObject::connect(
        sender, signal, receiver,
        [sender, receiver, slot](auto&&... args) mutable
        -> decltype(detail::InvokeSlot(receiver, slot, std::forward<decltype(args)>(args)...)) {
            const GuardedSlotRun run(sender);
            try {
                detail::InvokeSlot(receiver, slot, std::forward<decltype(args)>(args)...);
            } catch (...) {
                run.Failed();
                ReportUnhandledError(std::current_exception());
            }
        },
        type);
}

} // namespace cvl::os
