#include "platform/gui/UnhandledError.h"

#include "platform/gui/DialogSeam.h"
#include "platform/gui/MainForm.h"
#include "platform/gui/MessageDialog.h"
#include "platform/os/GuardedConnect.h"

#include <QApplication>
#include <QMessageBox>

namespace cvl::os {

namespace {
// Guarded slots of every layer report to the error box once the window layer is in the program.
[[maybe_unused]] const bool kHandlerInstalled = (SetUnhandledErrorHandler(&HandleException), true);
} // namespace

QString ExceptionMessage(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

void ShowErrorMessage(const QString& message)
{
    QString text = message;
    // Sentences end in a full stop; a text that already ends in punctuation is left as it is.
    if (!text.isEmpty() && text.back().isLetterOrNumber())
        text += QLatin1Char('.');
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        qCritical("%s", qUtf8Printable(text));
        return;
    }
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok);
    PrepareMessageBox(box);
    DialogSeam::Exec(box);
}

void HandleException(std::exception_ptr error)
{
    // Showing the box must never throw back into the caller, which is an event handler.
    try {
        ShowErrorMessage(ExceptionMessage(error));
    } catch (...) {
        qCritical("Error while showing an error message");
    }
}

} // namespace cvl::os
