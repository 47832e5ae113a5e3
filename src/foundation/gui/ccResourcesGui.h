#pragma once

#include "platform/gui/MessageDialog.h"

#include <QString>
#include <QStringList>

namespace cvl {

using os::TModalResult;
using os::TMsgDlgBtn;
using os::TMsgDlgButtons;
using os::TMsgDlgType;

// Shows the standard message dialog modally, centred and on top, with the arrow cursor while it
// is up; the screen cursor is put back afterwards whatever happens. Returns the modal result.
int ShowSuiteDialog(const QString& text, TMsgDlgType dlgType, TMsgDlgButtons buttons,
                    int helpContext);

// Completes the message and shows it by kind (only the low 8 bits count):
// 0 warning (OK), 1 question (Yes, No), 2 error (OK), 3 information (OK),
// 4 question (Yes, No, Cancel), anything else a warning (OK).
// Returns 1 for OK, 6 for Yes, 7 for No, 2 for Cancel.
int ShowSuiteMessage(const QString& message, const QStringList& arguments, unsigned kind);

} // namespace cvl
