#include "platform/gui/MessageDialog.h"

#include "platform/gui/MainForm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <array>

namespace cvl::os {

namespace {

struct TButtonInfo
{
    TMsgDlgBtn button;
    const char* caption;
    int result;
    QMessageBox::ButtonRole role;
};

// In the order the dialog lays them out.
constexpr std::array<TButtonInfo, 12> kButtons{{
    {TMsgDlgBtn::mbYes, "&Yes", mrYes, QMessageBox::YesRole},
    {TMsgDlgBtn::mbNo, "&No", mrNo, QMessageBox::NoRole},
    {TMsgDlgBtn::mbOK, "OK", mrOk, QMessageBox::AcceptRole},
    {TMsgDlgBtn::mbCancel, "Cancel", mrCancel, QMessageBox::RejectRole},
    {TMsgDlgBtn::mbAbort, "&Abort", mrAbort, QMessageBox::RejectRole},
    {TMsgDlgBtn::mbRetry, "&Retry", mrRetry, QMessageBox::AcceptRole},
    {TMsgDlgBtn::mbIgnore, "&Ignore", mrIgnore, QMessageBox::AcceptRole},
    {TMsgDlgBtn::mbAll, "&All", mrAll, QMessageBox::YesRole},
    {TMsgDlgBtn::mbNoToAll, "N&o to All", mrNoToAll, QMessageBox::NoRole},
    {TMsgDlgBtn::mbYesToAll, "Yes to &All", mrYesToAll, QMessageBox::YesRole},
    {TMsgDlgBtn::mbHelp, "&Help", mrHelp, QMessageBox::HelpRole},
    {TMsgDlgBtn::mbClose, "&Close", mrClose, QMessageBox::RejectRole},
}};

int& MessageFontPoints()
{
    static int points = 9;
    return points;
}

QMessageBox::Icon IconOf(TMsgDlgType dlgType)
{
    switch (dlgType) {
    case TMsgDlgType::mtWarning:
        return QMessageBox::Warning;
    case TMsgDlgType::mtError:
        return QMessageBox::Critical;
    case TMsgDlgType::mtInformation:
        return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation:
        return QMessageBox::Question;
    case TMsgDlgType::mtCustom:
        break;
    }
    return QMessageBox::NoIcon;
}

// Room in a title bar beside its text: the window's icon, up to three buttons and the margins.
constexpr int kTitleBarExtra = 120;
const char* const kTitleSpacerWidth = "cvlTitleSpacerWidth";

// A row of the width the title needs in the box's grid, which the box's own sizing then keeps.
void KeepTitleRoom(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr)
        return;
    const int width = TitleBarWidth(box.windowTitle());
    if (grid->property(kTitleSpacerWidth).toInt() >= width)
        return;
    grid->setProperty(kTitleSpacerWidth, width);
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

// Again just before the box sizes itself on showing: it lays its grid out anew whenever its icon
// changes, and its title may have changed.
class TTitleRoomKeeper : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                KeepTitleRoom(*box);
        }
        return false;
    }
};

} // namespace

int TitleBarWidth(const QString& title)
{
    // Window managers draw titles bold in the desktop's font, more or less.
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) + kTitleBarExtra;
}

void PrepareMessageBox(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    KeepTitleRoom(box);
    box.installEventFilter(new TTitleRoomKeeper(&box));
}

TMessageForm::TMessageForm(const QString& text, TMsgDlgType dlgType, TMsgDlgButtons buttons,
                           QWidget* parent)
    : QMessageBox(parent)
{
    setWindowTitle(TitleOf(dlgType));
    setIcon(IconOf(dlgType));
    // Messages break their lines the Windows way; a label wants bare line feeds.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setText(shown);
    PrepareMessageBox(*this);
    setFont(MessageFont());

    const TMsgDlgBtn defaultButton = buttons.testFlag(TMsgDlgBtn::mbOK)    ? TMsgDlgBtn::mbOK
                                     : buttons.testFlag(TMsgDlgBtn::mbYes) ? TMsgDlgBtn::mbYes
                                                                           : TMsgDlgBtn::mbRetry;
    const TMsgDlgBtn cancelButton = buttons.testFlag(TMsgDlgBtn::mbCancel) ? TMsgDlgBtn::mbCancel
                                    : buttons.testFlag(TMsgDlgBtn::mbNo)   ? TMsgDlgBtn::mbNo
                                                                           : TMsgDlgBtn::mbOK;
    for (const TButtonInfo& info : kButtons) {
        if (!buttons.testFlag(info.button))
            continue;
        QPushButton* button = addButton(QString::fromLatin1(info.caption), info.role);
        results_[button] = info.result;
        if (info.button == defaultButton)
            setDefaultButton(button);
        if (info.button == cancelButton)
            setEscapeButton(button);
    }
}

int TMessageForm::exec()
{
    QMessageBox::exec();
    const auto found = results_.find(clickedButton());
    const int result = found != results_.end() ? found->second : int(mrCancel);
    setResult(result);
    return result;
}

QAbstractButton* TMessageForm::ButtonFor(int result) const
{
    for (const auto& [button, value] : results_) {
        if (value == result)
            return button;
    }
    return nullptr;
}

QFont TMessageForm::MessageFont()
{
    QFont font(QStringLiteral("Tahoma"));
    // Pixels at the 96 pixels per inch the suite's windows are laid out for.
    font.setPixelSize(qRound(MessageFontPoints() * 96.0 / 72.0));
    return font;
}

void TMessageForm::SetMessageFontSize(int points)
{
    MessageFontPoints() = points;
}

QString TMessageForm::TitleOf(TMsgDlgType dlgType)
{
    switch (dlgType) {
    case TMsgDlgType::mtWarning:
        return QStringLiteral("Warning");
    case TMsgDlgType::mtError:
        return QStringLiteral("Error");
    case TMsgDlgType::mtInformation:
        return QStringLiteral("Information");
    case TMsgDlgType::mtConfirmation:
        return QStringLiteral("Confirm");
    case TMsgDlgType::mtCustom:
        break;
    }
    return ApplicationTitle();
}

} // namespace cvl::os
