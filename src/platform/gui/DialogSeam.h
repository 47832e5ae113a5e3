#pragma once

#include <functional>

class QDialog;

namespace cvl::os {

// Every modal message box, input dialog and prompt of the program runs through here, so that a
// test can answer it in advance instead of a person at the screen.
class DialogSeam
{
public:
    // Queues the result the next dialog run through Exec returns without being shown.
    static void SetNextAnswer(int result);

    // Queues an action run on the next dialog instead of showing it (it may fill in the dialog's
    // fields); the dialog then returns `result`.
    static void SetNextAction(std::function<int(QDialog&)> action);

    // Forgets answers not used yet.
    static void ClearAnswers();

    // Answers queued and not yet used.
    static int PendingAnswers();

    // Returns the next queued answer, else shows the dialog modally and returns exec()'s result.
    static int Exec(QDialog& dialog);

    // Called with every dialog that Exec is about to run (queued or shown), e.g. so a test can
    // read a message box's text; an empty function removes the observer.
    static void SetObserver(std::function<void(QDialog&)> observer);
};

} // namespace cvl::os
