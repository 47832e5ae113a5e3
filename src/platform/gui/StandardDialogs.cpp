#include "platform/gui/StandardDialogs.h"

#include "platform/gui/DialogSeam.h"
#include "platform/gui/MainForm.h"
#include "platform/gui/MessageDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>

namespace cvl::os {

QFont DialogFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    return font;
}

void ShowMessage(const QString& Text)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), Text, QMessageBox::Ok,
                    QApplication::activeWindow());
    PrepareMessageBox(box);
    box.setFont(TMessageForm::MessageFont());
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
    // The suite's dialog font and plain captions, not the desktop's font and stock icons.
    dialog.setFont(DialogFont());
    // Sizing the dialog lays it out, which makes its buttons.
    (void)dialog.minimumSizeHint();
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        button->setIcon(QIcon());
    // Wide enough for its title (the dialog takes the width of its layout, which the smaller font
    // made narrower): the prompt's line is given that width.
    if (auto* prompt = dialog.findChild<QLabel*>(); prompt && dialog.layout()) {
        const QMargins margins = dialog.layout()->contentsMargins();
        prompt->setMinimumWidth(TitleBarWidth(Caption) - margins.left() - margins.right());
    }
    if (os::DialogSeam::Exec(dialog) != QDialog::Accepted)
        return false;
    Value = dialog.textValue();
    return true;
}

} // namespace cvl::os
