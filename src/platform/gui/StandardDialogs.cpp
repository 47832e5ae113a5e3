#include "platform/gui/StandardDialogs.h"

#include "platform/gui/DialogSeam.h"
#include "platform/gui/MainForm.h"
#include "platform/gui/MessageDialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>

namespace cvl::os {

void ShowMessage(const QString& Text)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), Text, QMessageBox::Ok,
                    QApplication::activeWindow());
    PrepareMessageBox(box);
    os::DialogSeam::Exec(box);
}

bool InputQuery(const QString& Caption, const QString& Prompt, QString& Value)
{
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(QStringLiteral("InputQuery"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(Caption);
    dialog.setLabelText(Prompt);
    dialog.setTextValue(Value);
    if (os::DialogSeam::Exec(dialog) != QDialog::Accepted)
        return false;
    Value = dialog.textValue();
    return true;
}

} // namespace cvl::os
