/*
 * Shows the suite's modal message dialogs. ShowSuiteMessage fills in the message's arguments and
 * maps a kind code to a dialog type and a button set. ShowSuiteDialog builds the form, sizes and
 * centres it, keeps it on top with the arrow cursor, and runs it through os::DialogSeam. A private
 * subclass centres the form again when the program shows it.
 */
#include "foundation/gui/ccResourcesGui.h"

#include "foundation/ccResources.h"
#include "foundation/gui/ccForm.h"
#include "platform/gui/DialogSeam.h"
#include "platform/os/Cursor.h"

#include <QScopeGuard>
#include <QShowEvent>

namespace cvl {

namespace {

// Centred again once shown, when the dialog knows its final size.
class TSuiteMessageForm : public os::TMessageForm
{
public:
    using os::TMessageForm::TMessageForm;

protected:
    void showEvent(QShowEvent* e) override
    {
        os::TMessageForm::showEvent(e);
        // Spontaneous shows come from the window system, such as a restore after minimising, and
        // leave the dialog where it is. The show that exec triggers is not spontaneous, so it
        // re-centres.
        if (!e->spontaneous())
            CenterForm(this);
    }
};

} // namespace

int ShowSuiteDialog(const QString& text, TMsgDlgType dlgType, TMsgDlgButtons buttons,
                    int helpContext)
{
    // The message-dialog font is the process's; it stays at 9 points afterwards.
    os::TMessageForm::SetMessageFontSize(9);
    TSuiteMessageForm dialog(text, dlgType, buttons);
    // The screen cursor comes back however the dialog ends.
    const auto restore = qScopeGuard([saved = os::ScreenCursor()] { os::SetScreenCursor(saved); });
    dialog.SetHelpContext(helpContext);
    dialog.adjustSize();
    // Centred now on the size adjustSize gave; the show event centres it again on its final size.
    CenterForm(&dialog);
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    os::SetScreenCursor(os::TCursor::crDefault);
    return os::DialogSeam::Exec(dialog);
}

int ShowSuiteMessage(const QString& message, const QStringList& arguments, unsigned kind)
{
    const QString text = FormatMessageArgs(message, arguments);
    // Only the low byte picks the dialog. Kind 0x0102 shows an error, and 0 falls to the default
    // warning like any unknown code.
    switch (kind & 0xFFu) {
    case 1:
        return ShowSuiteDialog(text, TMsgDlgType::mtConfirmation,
                               TMsgDlgBtn::mbYes | TMsgDlgBtn::mbNo, 0);
    case 2:
        return ShowSuiteDialog(text, TMsgDlgType::mtError, TMsgDlgBtn::mbOK, 0);
    case 3:
        return ShowSuiteDialog(text, TMsgDlgType::mtInformation, TMsgDlgBtn::mbOK, 0);
    case 4:
        return ShowSuiteDialog(text, TMsgDlgType::mtConfirmation,
                               TMsgDlgBtn::mbYes | TMsgDlgBtn::mbNo | TMsgDlgBtn::mbCancel, 0);
    default:
        return ShowSuiteDialog(text, TMsgDlgType::mtWarning, TMsgDlgBtn::mbOK, 0);
    }
}

} // namespace cvl
