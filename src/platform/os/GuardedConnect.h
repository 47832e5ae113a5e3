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
// How many errors have been reported so far (a caller can tell whether a slot it set off failed).
unsigned UnhandledErrorCount() noexcept;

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
        [receiver, slot](auto&&... args) mutable
        -> decltype(detail::InvokeSlot(receiver, slot, std::forward<decltype(args)>(args)...)) {
            try {
                detail::InvokeSlot(receiver, slot, std::forward<decltype(args)>(args)...);
            } catch (...) {
                ReportUnhandledError(std::current_exception());
            }
        },
        type);
}

} // namespace cvl::os
