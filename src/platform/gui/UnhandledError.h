#pragma once

#include <QString>
#include <exception>
#include <utility>

namespace cvl::os {

// The program's one place for errors that nothing else handled: the message is shown in an error
// box (through the dialog seam) and the event loop goes on. Event handlers and slots catch at
// their own boundary and hand the exception here; the application's notify is the safety net.
void HandleException(std::exception_ptr error);

// The text shown for an exception: what() read as UTF-8, "Unknown error" for a non-standard one.
QString ExceptionMessage(std::exception_ptr error);

// The error box itself: the message, with a full stop added when it ends in a letter or digit,
// under the application's name, with an OK button.
void ShowErrorMessage(const QString& message);

// Runs `action`, handing anything it throws to HandleException. Returns false when it threw.
template <class F> bool RunGuarded(F&& action) noexcept
{
    try {
        std::forward<F>(action)();
        return true;
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

} // namespace cvl::os
