#pragma once

#include <QFlags>
#include <QMessageBox>
#include <QString>
#include <map>

class QAbstractButton;

namespace cvl::os {

// The kinds of the platform's standard message dialog.
enum class TMsgDlgType
{
    mtWarning,
    mtError,
    mtInformation,
    mtConfirmation,
    mtCustom,
};

enum class TMsgDlgBtn : unsigned
{
    mbYes = 0x1,
    mbNo = 0x2,
    mbOK = 0x4,
    mbCancel = 0x8,
    mbAbort = 0x10,
    mbRetry = 0x20,
    mbIgnore = 0x40,
    mbAll = 0x80,
    mbNoToAll = 0x100,
    mbYesToAll = 0x200,
    mbHelp = 0x400,
    mbClose = 0x800,
};
Q_DECLARE_FLAGS(TMsgDlgButtons, TMsgDlgBtn)
Q_DECLARE_OPERATORS_FOR_FLAGS(TMsgDlgButtons)

// Modal results, with the values callers of the suite compare against.
enum TModalResult : int
{
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrClose = 8,
    mrHelp = 9,
    mrAll = 12,
    mrNoToAll = 13,
    mrYesToAll = 14,
};

// What every message box of the program shares: its text is plain text (a "<b>" or "&amp;" from a
// server or a file shows as written), and it is wide enough for the window manager's title bar to
// show its whole title (a message box sizes itself by its text and buttons alone).
void PrepareMessageBox(QMessageBox& box);

// The width a window needs for its title bar to show `title` whole.
int TitleBarWidth(const QString& title);

// The standard message dialog: title, icon, button captions, default button (OK, else Yes, else
// Retry) and cancel button (Cancel, else No, else OK) of the dialog type. exec() returns the
// modal result of the button pressed, mrCancel when the window was closed without one.
class TMessageForm : public QMessageBox
{
    Q_OBJECT

public:
    TMessageForm(const QString& text, TMsgDlgType dlgType, TMsgDlgButtons buttons,
                 QWidget* parent = nullptr);

    int exec() override;

    int HelpContext() const { return helpContext_; }
    void SetHelpContext(int value) { helpContext_ = value; }

    // The button that gives `result`, or none.
    QAbstractButton* ButtonFor(int result) const;

    // The process-wide font of message dialogs, and its size in points.
    static QFont MessageFont();
    static void SetMessageFontSize(int points);

    static QString TitleOf(TMsgDlgType dlgType);

private:
    std::map<QAbstractButton*, int> results_;
    int helpContext_ = 0;
};

} // namespace cvl::os
