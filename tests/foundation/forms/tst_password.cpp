/*
 * Qt Test checks for RequestPassword and MulDiv. RequestPassword returns 0 when the text matches
 * exactly, 1 when it does not and 2 on cancel, and it updates the caller's string only on OK. Seam
 * tests queue an action that works on the built but unshown dialog: AnswerWith fills the
 * "Password" field and reports OK, and layoutNumbers runs CheckLayout and cancels. Real tests call
 * WhenShown before the blocking call, then type, press keys or click in the live dialog. cleanup
 * clears queued actions and the observer between tests.
 */
#include "foundation/gui/PasswordPrompt.h"
#include "foundation/gui/ccStandard.h"
#include "platform/gui/DialogSeam.h"
#include "platform/gui/MessageDialog.h"

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>

using namespace cvl;

namespace {

// Fills the field as a user would have and presses OK, without showing the dialog.
void AnswerWith(const QString& typed)
{
    // The action receives the built dialog instead of showing it; returning mrOk acts as if OK
    // were pressed.
    os::DialogSeam::SetNextAction([typed](QDialog& d) {
        // Controls are found by object name; the tests rely on the names "Password", "Prompt",
        // "OK" and "Cancel".
        auto* edit = d.findChild<TccEdit*>(QStringLiteral("Password"));
        edit->setText(typed);
        return int(os::mrOk);
    });
}

// Runs `act` on the real dialog once it is up; fails (and closes it) if it stays open.
void WhenShown(std::function<void(QDialog*)> act)
{
    QTimer::singleShot(0, [act] {
        QDialog* dialog = nullptr;
        (void)QTest::qWaitFor([&] {
            dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            return dialog && dialog->isVisible();
        });
        // Also waits for activation, so typed keys reach the focused field and not another window.
        if (!dialog || !QTest::qWaitForWindowActive(dialog))
            return;
        QPointer<QDialog> guard(dialog);
        act(dialog);
        if (guard && !QTest::qWaitFor([&] { return !guard || !guard->isVisible(); }, 2000)) {
            QTest::qFail("the prompt stayed open", __FILE__, __LINE__);
            // Rejecting ends the modal loop, so the blocked RequestPassword returns after the
            // failure is recorded.
            guard->reject();
        }
    });
}

void CheckLayout(QDialog& d, bool firstTry)
{
    // The average character size is the dialog-unit base: horizontal units are x / 4 pixels and
    // vertical units y / 8.
    const QPoint du = GetAveCharSize(d.font());
    QVERIFY(du.x() > 0 && du.y() > 0);
    auto* label = d.findChild<TccLabel*>(QStringLiteral("Prompt"));
    auto* edit = d.findChild<TccEdit*>(QStringLiteral("Password"));
    auto* ok = d.findChild<TccButton*>(QStringLiteral("OK"));
    auto* cancel = d.findChild<TccButton*>(QStringLiteral("Cancel"));
    QVERIFY(label && edit && ok && cancel);
    QCOMPARE(d.windowTitle(), QStringLiteral("Password Request"));
    // 180 horizontal units wide; with a base of (7, 16) that is 315 pixels.
    QCOMPARE(d.width(), MulDiv(180, du.x(), 4));
    QCOMPARE(label->pos(), QPoint(MulDiv(8, du.x(), 4), MulDiv(8, du.y(), 8)));
    QVERIFY(label->width() <= MulDiv(164, du.x(), 4));
    // The prompt must fit on one line, even the longer "Incorrect Password" text.
    QCOMPARE(label->height(), QFontMetrics(label->font()).height()); // one line
    if (firstTry) {
        QCOMPARE(label->text(), QStringLiteral("Enter Password:"));
        QVERIFY(label->palette().color(QPalette::WindowText) != QColor(Qt::red));
    } else {
        QCOMPARE(label->text(), QStringLiteral("Incorrect Password. Enter Password:"));
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::red));
    }
    // The field sits 5 pixels under the label, aligned with its left edge.
    QCOMPARE(edit->pos(), QPoint(label->x(), label->y() + label->height() + 5));
    QCOMPARE(edit->width(), MulDiv(164, du.x(), 4));
    QCOMPARE(edit->maxLength(), 20);
    QVERIFY(!edit->ProperCase());
    // With a base of (7, 16): left 67, width 88 and height 34, the top 15 pixels under the field.
    const QRect okBox(MulDiv(38, du.x(), 4), edit->y() + edit->height() + 15, MulDiv(50, du.x(), 4),
                      MulDiv(17, du.y(), 8));
    QCOMPARE(ok->geometry(), okBox);
    // Cancel has the same size and top as OK, with its left at 92 units (161 pixels at the same
    // base).
    QCOMPARE(cancel->geometry(), okBox.translated(MulDiv(92, du.x(), 4) - okBox.x(), 0));
    QCOMPARE(ok->text(), QStringLiteral("&OK"));
    QCOMPARE(cancel->text(), QStringLiteral("&Cancel"));
    QVERIFY(ok->Default());
    QVERIFY(cancel->Cancel());
    // The client height ends 13 pixels under the buttons.
    QCOMPARE(d.height(), cancel->y() + cancel->height() + 13);
    QVERIFY(!d.windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
    QCOMPARE(d.minimumSize(), d.maximumSize()); // a dialog border: fixed size
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // No owner and no active window, so the prompt is centred on the primary screen.
    QCOMPARE(d.pos(), QPoint((screen.width() - d.width()) / 2, (screen.height() - d.height()) / 2));
    // Every character is shown as "*"; the field takes no more than 20.
    edit->setText(QStringLiteral("abc"));
    QCOMPARE(edit->displayText(), QStringLiteral("***"));
}

} // namespace

class TestPassword : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void mulDiv_data();
    void mulDiv();
    void results_data();
    void results();
    void cancelKeepsEntered();
    void layoutNumbers_data();
    void layoutNumbers();
    void realTypingAndTwoEnters();
    void realEscapeAndClose_data();
    void realEscapeAndClose();
    void realClickOkWithWrongText();
};

void TestPassword::cleanup()
{
    os::DialogSeam::ClearAnswers();
    os::DialogSeam::SetObserver({});
}

void TestPassword::mulDiv_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("result");
    // The worked layout with dialog units (7, 16).
    QTest::newRow("client width") << 180 << 7 << 4 << 315;
    QTest::newRow("label left") << 8 << 7 << 4 << 14;
    QTest::newRow("label top") << 8 << 16 << 8 << 16;
    QTest::newRow("field width") << 164 << 7 << 4 << 287;
    QTest::newRow("button width: 87.5 rounds up") << 50 << 7 << 4 << 88;
    QTest::newRow("button height") << 17 << 16 << 8 << 34;
    QTest::newRow("ok left: 66.5 rounds up") << 38 << 7 << 4 << 67;
    QTest::newRow("cancel left") << 92 << 7 << 4 << 161;
    // -7 / 2 = -3.5 rounds away from zero to -4; a negative divisor gives the same.
    QTest::newRow("negative half away from zero") << -7 << 1 << 2 << -4;
    QTest::newRow("negative divisor") << 7 << 1 << -2 << -4;
    // 2000000000 * 3 exceeds 32 bits, yet the result is 1500000000, so the product is kept wider
    // before dividing.
    QTest::newRow("no 32-bit overflow") << 2000000000 << 3 << 4 << 1500000000;
    // A zero divisor yields -1 instead of failing.
    QTest::newRow("division by zero") << 1 << 1 << 0 << -1;
}

void TestPassword::mulDiv()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);
    QFETCH(int, result);
    QCOMPARE(MulDiv(a, b, c), result);
}

void TestPassword::results_data()
{
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("result");
    QTest::newRow("exact") << "Se cret"
                           << "Se cret" << 0;
    QTest::newRow("other case") << "Secret"
                                << "secret" << 1;
    QTest::newRow("leading blank") << "Secret"
                                   << " Secret" << 1;
    QTest::newRow("trailing blank") << "Secret"
                                    << "Secret " << 1;
    QTest::newRow("both empty") << ""
                                << "" << 0;
    QTest::newRow("empty typed") << "Secret"
                                 << "" << 1;
    // The field takes 20 characters, so a longer expected text never matches.
    QTest::newRow("21 characters") << "abcdefghijklmnopqrstu"
                                   << "abcdefghijklmnopqrstu" << 1;
}

void TestPassword::results()
{
    QFETCH(QString, expected);
    QFETCH(QString, typed);
    QFETCH(int, result);
    QString entered = QStringLiteral("before");
    AnswerWith(typed);
    // The match is exact: case, leading and trailing blanks all count, and two empty texts match.
    QCOMPARE(RequestPassword(expected, true, entered), result);
    // On OK the caller's string gets what the field holds, at most 20 characters.
    QCOMPARE(entered, typed.left(20));
}

void TestPassword::cancelKeepsEntered()
{
    QString entered = QStringLiteral("kept");
    os::DialogSeam::SetNextAnswer(os::mrCancel);
    // Cancel returns 2 and leaves the caller's string untouched.
    QCOMPARE(RequestPassword(QStringLiteral("x"), true, entered), 2);
    QCOMPARE(entered, QStringLiteral("kept"));
}

void TestPassword::layoutNumbers_data()
{
    QTest::addColumn<bool>("firstTry");
    QTest::newRow("first try") << true;
    QTest::newRow("again") << false;
}

void TestPassword::layoutNumbers()
{
    QFETCH(bool, firstTry);
    os::DialogSeam::SetNextAction([firstTry](QDialog& d) {
        CheckLayout(d, firstTry);
        return int(os::mrCancel);
    });
    QString entered;
    // The expected password is irrelevant here since the action always cancels.
    QCOMPARE(RequestPassword(QString(), firstTry, entered), 2);
}

void TestPassword::realTypingAndTwoEnters()
{
    QString entered;
    WhenShown([](QDialog* d) {
        auto* edit = d->findChild<TccEdit*>(QStringLiteral("Password"));
        auto* ok = d->findChild<TccButton*>(QStringLiteral("OK"));
        // The field has focus when the dialog opens.
        QCOMPARE(QApplication::focusWidget(), edit);
        QTest::keyClicks(edit, QStringLiteral("secret plus more than twenty"));
        // Typing stops at 20 characters.
        QCOMPARE(edit->text().size(), 20);
        edit->setText(QString());
        QTest::keyClicks(edit, QStringLiteral("secret"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), ok);        // the first Enter moves on
        QCOMPARE(edit->text(), QStringLiteral("secret")); // not proper-cased on leaving
        QTest::keyClick(ok, Qt::Key_Return);              // the second confirms
    });
    QCOMPARE(RequestPassword(QStringLiteral("secret"), true, entered), 0);
    QCOMPARE(entered, QStringLiteral("secret"));
}

void TestPassword::realEscapeAndClose_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("escape") << true;
    QTest::newRow("close box") << false;
}

void TestPassword::realEscapeAndClose()
{
    QFETCH(bool, escape);
    QString entered = QStringLiteral("kept");
    WhenShown([escape](QDialog* d) {
        auto* edit = d->findChild<TccEdit*>(QStringLiteral("Password"));
        QTest::keyClicks(edit, QStringLiteral("typed"));
        if (escape)
            QTest::keyClick(d->windowHandle(), Qt::Key_Escape);
        else
            d->close();
    });
    QCOMPARE(RequestPassword(QStringLiteral("typed"), true, entered), 2);
    QCOMPARE(entered, QStringLiteral("kept"));
}

void TestPassword::realClickOkWithWrongText()
{
    QString entered;
    WhenShown([](QDialog* d) {
        QTest::keyClicks(d->findChild<TccEdit*>(QStringLiteral("Password")),
                         QStringLiteral("guess"));
        QTest::mouseClick(d->findChild<TccButton*>(QStringLiteral("OK")), Qt::LeftButton);
    });
    // A wrong text still hands back what was typed, together with result 1.
    QCOMPARE(RequestPassword(QStringLiteral("Guess"), false, entered), 1);
    QCOMPARE(entered, QStringLiteral("guess"));
}

QTEST_MAIN(TestPassword)
#include "tst_password.moc"
