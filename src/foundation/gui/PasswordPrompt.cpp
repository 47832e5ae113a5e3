/*
 * Builds a modal password dialog in code, then compares the typed text with the expected one. The
 * label, the masked edit and the two buttons are laid out in dialog units taken from the dialog
 * font. GetAveCharSize turns the font into a unit pair, and MulDiv scales each design coordinate
 * by it: x by width/4 and y by height/8. TEnterConfirms is attached to the OK button so that Enter
 * confirms. The dialog owns its controls and is destroyed when RequestPassword returns.
 */
#include "foundation/gui/PasswordPrompt.h"

#include "foundation/gui/ccStandard.h"
#include "platform/gui/AsteriskMask.h"
#include "platform/gui/DialogSeam.h"
#include "platform/gui/MessageDialog.h"
#include "platform/gui/StandardDialogs.h"

#include <QDialog>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace cvl {

namespace {

// Enter on the focused OK button confirms the prompt; the suite's buttons otherwise only move
// the focus on with Enter, which would leave the user no key to confirm with.
class TEnterConfirms : public QObject
{
public:
    using QObject::QObject;

protected:
    // Only Return and Enter are consumed; every other event goes on to the base filter. The cast
    // relies on the filter being installed on the OK button alone.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                static_cast<TccButton*>(watched)->Click();
                return true;
            }
        }
        return QObject::eventFilter(watched, e);
    }
};

// There are 52 letters here; GetAveCharSize divides their total advance by 52.
const QString kLetters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");

} // namespace

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    // The product is taken in 64 bits, so multiplying two ints cannot overflow before the
    // division.
    const std::int64_t product = std::int64_t{a} * b;
    const bool negative = (product < 0) != (c < 0);
    const std::uint64_t magnitude = static_cast<std::uint64_t>(std::llabs(product));
    const std::uint64_t divisor = static_cast<std::uint64_t>(std::llabs(std::int64_t{c}));
    // Adding half the divisor before dividing the magnitudes rounds halves away from zero. For
    // example, MulDiv(-5, 1, 2) has magnitude 5, gives (5 + 1) / 2 = 3, and is negated to -3.
    const std::int64_t quotient = static_cast<std::int64_t>((magnitude + divisor / 2) / divisor);
    return static_cast<int>(negative ? -quotient : quotient);
}

QPoint GetAveCharSize(const QFont& font)
{
    const QFontMetrics metrics(font);
    return QPoint(metrics.horizontalAdvance(kLetters) / 52, metrics.height());
}

int RequestPassword(const QString& Expected, bool FirstTry, QString& Entered)
{
    // The result stays 2 unless the dialog returns mrOk.
    int result = 2;
    // Owned here, so every path (a throw included) destroys the dialog with its controls.
    auto form = std::make_unique<QDialog>();
    form->setFont(os::DialogFont());
    const QPoint du = GetAveCharSize(form->font());

    form->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    form->setWindowTitle(QStringLiteral("Password Request"));
    // The client area is 180 horizontal units; with du.x of 7 that is 315 pixels.
    const int clientWidth = MulDiv(180, du.x(), 4);

    auto* prompt = new TccLabel(form.get());
    prompt->setObjectName(QStringLiteral("Prompt"));
    if (FirstTry) {
        prompt->setText(QStringLiteral("Enter Password:"));
    } else {
        QPalette red = prompt->palette();
        red.setColor(QPalette::WindowText, Qt::red);
        prompt->setPalette(red);
        prompt->setText(QStringLiteral("Incorrect Password. Enter Password:"));
    }
    prompt->setWordWrap(true);
    // The wrap width is capped at 164 units, the same width the edit gets.
    const int maxWidth = MulDiv(164, du.x(), 4);
    // Rounded up, so a text that fits on one line is not wrapped by a fraction of a pixel.
    const int textWidth = static_cast<int>(std::ceil(
                              QFontMetricsF(prompt->font()).horizontalAdvance(prompt->text()))) +
                          1;
    const int labelWidth = std::min(textWidth, maxWidth);
    // heightForWidth gives the height of the wrapped text at that width, so the longer "Incorrect
    // Password" text may take two lines.
    prompt->setGeometry(MulDiv(8, du.x(), 4), MulDiv(8, du.y(), 8), labelWidth,
                        prompt->heightForWidth(labelWidth));

    auto* edit = new TccEdit(form.get());
    edit->setObjectName(QStringLiteral("Password"));
    edit->SetProperCase(false);
    os::MaskWithAsterisks(edit);
    edit->setMaxLength(20);
    edit->setText(QString());
    edit->selectAll();
    edit->setGeometry(prompt->x(), prompt->y() + prompt->height() + 5, MulDiv(164, du.x(), 4),
                      edit->sizeHint().height());

    // The buttons and the window height follow the edit's actual bottom, so a taller wrapped
    // prompt pushes them down.
    const int buttonTop = edit->y() + edit->height() + 15;
    const int buttonWidth = MulDiv(50, du.x(), 4);
    const int buttonHeight = MulDiv(17, du.y(), 8);

    auto* ok = new TccButton(form.get());
    ok->setObjectName(QStringLiteral("OK"));
    ok->SetModalResult(os::mrOk);
    ok->SetDefault(true);
    ok->SetButtonType(TccButtonType::btOK);
    ok->setGeometry(MulDiv(38, du.x(), 4), buttonTop, buttonWidth, buttonHeight);
    // The filter is created as a child of the button and is deleted with it.
    ok->installEventFilter(new TEnterConfirms(ok));

    auto* cancel = new TccButton(form.get());
    cancel->setObjectName(QStringLiteral("Cancel"));
    cancel->SetModalResult(os::mrCancel);
    cancel->SetCancel(true);
    cancel->SetButtonType(TccButtonType::btCancel);
    cancel->setGeometry(MulDiv(92, du.x(), 4), buttonTop, buttonWidth, buttonHeight);

    const int clientHeight = cancel->y() + cancel->height() + 13;
    form->setFixedSize(clientWidth, clientHeight);
    // The window is centred on the whole primary screen geometry; with no screen it keeps its
    // default position.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        form->move(area.x() + (area.width() - clientWidth) / 2,
                   area.y() + (area.height() - clientHeight) / 2);
    }
    edit->setFocus();

    // Any result other than mrOk leaves Entered untouched.
    if (os::DialogSeam::Exec(*form) == os::mrOk) {
        Entered = edit->text();
        result = Entered == Expected ? 0 : 1;
    }
    return result;
}

} // namespace cvl
