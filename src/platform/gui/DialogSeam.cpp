/*
 * Keeps one process-wide queue of canned dialog results and an optional observer. Exec first shows
 * each dialog to the observer, then either pops the oldest queued answer or runs the dialog
 * modally.
 */
#include "platform/gui/DialogSeam.h"

#include <QDialog>
#include <deque>
#include <utility>

namespace cvl::os {

namespace {

struct TState
{
    std::deque<std::function<int(QDialog&)>> answers;
    std::function<void(QDialog&)> observer;
};

// A function-local static, so every DialogSeam call shares one state, built on first use.
TState& State()
{
    static TState state;
    return state;
}

} // namespace

void DialogSeam::SetNextAnswer(int result)
{
    State().answers.emplace_back([result](QDialog&) { return result; });
}

void DialogSeam::SetNextAction(std::function<int(QDialog&)> action)
{
    State().answers.push_back(std::move(action));
}

void DialogSeam::ClearAnswers()
{
    State().answers.clear();
}

int DialogSeam::PendingAnswers()
{
    return static_cast<int>(State().answers.size());
}

void DialogSeam::SetObserver(std::function<void(QDialog&)> observer)
{
    State().observer = std::move(observer);
}

int DialogSeam::Exec(QDialog& dialog)
{
    if (State().observer)
        State().observer(dialog);
    if (!State().answers.empty()) {
        // The answer is popped before it runs, so an action that itself runs a dialog through Exec
        // takes the following answer, not this one again.
        auto answer = std::move(State().answers.front());
        State().answers.pop_front();
        const int result = answer(dialog);
        // Code that reads dialog.result() afterwards sees the queued answer as if exec had
        // returned it.
        dialog.setResult(result);
        return result;
    }
    return dialog.exec();
}

} // namespace cvl::os
