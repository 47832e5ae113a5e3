#pragma once

// Records the dialogs the program runs through its dialog seam while the recorder lives, and can
// answer them when the test queued no answer. Header only; the test links the platform gui layer.

#include "platform/gui/DialogSeam.h"

#include <QDialog>
#include <QInputDialog>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

// What one dialog showed.
struct ShownDialog
{
    QString title;
    QString text; // a message box's text, an input dialog's prompt, else the window title
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool box = false;   // a message box
    bool input = false; // an input dialog
    QString value;      // the value an input dialog offered
};

class DialogRecorder
{
public:
    enum Which
    {
        None,
        MessageBoxes,
        EveryDialog
    };

    // Records the dialogs `record` names; answers those `answer` names with `result` when no
    // answer is queued.
    explicit DialogRecorder(Which record = EveryDialog, Which answer = None, int result = 1)
        : record_(record), answer_(answer), result_(result)
    {
        Observe();
    }
    ~DialogRecorder() { cvl::os::DialogSeam::SetObserver({}); }
    Q_DISABLE_COPY_MOVE(DialogRecorder)

    // Makes this recorder the seam's observer again (after a test put another one in place).
    void Observe()
    {
        cvl::os::DialogSeam::SetObserver([this](QDialog& dialog) { Seen(dialog); });
    }

    QStringList Texts() const
    {
        QStringList texts;
        for (const ShownDialog& shown : Shown)
            texts << shown.text;
        return texts;
    }

    QList<ShownDialog> Shown;

private:
    static bool Covers(Which which, bool box)
    {
        return which == EveryDialog || (which == MessageBoxes && box);
    }

    void Seen(QDialog& dialog)
    {
        ShownDialog shown;
        shown.title = dialog.windowTitle();
        shown.text = shown.title;
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            shown.box = true;
            shown.text = box->text();
            shown.icon = box->icon();
        } else if (auto* input = qobject_cast<QInputDialog*>(&dialog)) {
            shown.input = true;
            shown.text = input->labelText();
            shown.value = input->textValue();
        }
        if (Covers(record_, shown.box))
            Shown.append(shown);
        if (Covers(answer_, shown.box) && cvl::os::DialogSeam::PendingAnswers() == 0)
            cvl::os::DialogSeam::SetNextAnswer(result_);
    }

    Which record_;
    Which answer_;
    int result_;
};
