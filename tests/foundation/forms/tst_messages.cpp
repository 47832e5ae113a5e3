/*
 * Qt Test checks for ShowSuiteMessage and ShowSuiteDialog. They cover the title, icon, buttons,
 * default and escape buttons chosen by each message kind, the returned answer, argument filling in
 * the text, and the screen cursor restored after the dialog. Seam tests queue an answer or action
 * in DialogSeam and register an observer that snapshots the dialog into TSeen through Inspect, so
 * no window is shown. Real tests call WhenModalShown before the blocking call; its zero-delay
 * timer fires inside the modal loop, finds the dialog and clicks or types into it. cleanup clears
 * queued answers, the observer and the cursor so no test leaks into the next.
 */
#include "foundation/ccResources.h"
#include "foundation/gui/ccForm.h"
#include "foundation/gui/ccResourcesGui.h"
#include "platform/gui/DialogSeam.h"
#include "platform/os/Cursor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <stdexcept>

using namespace cvl;

namespace {

// What a dialog looked like when it came up.
struct TSeen
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    QString escapeButton;
    // Left at its defaults when the observer never ran, so a failed capture shows up as mismatched
    // fields.
    os::TCursor cursor = os::TCursor::crNone;
    bool onTop = false;
    int tag = 0;
    int fontPixels = 0;
};

TSeen Inspect(QDialog& dialog)
{
    // Only valid for dialogs built by the message functions, which the observer receives.
    auto& box = static_cast<os::TMessageForm&>(dialog);
    TSeen seen;
    seen.title = box.windowTitle();
    seen.text = box.text();
    seen.icon = box.icon();
    for (QAbstractButton* b : box.buttons())
        seen.buttons << b->text();
    // Sorted so comparisons do not depend on layout order; "&No" and "&Yes" sort before "Cancel"
    // because '&' is below 'C'.
    seen.buttons.sort();
    // An absent default or escape button is recorded as an empty caption.
    seen.defaultButton = box.defaultButton() ? box.defaultButton()->text() : QString();
    seen.escapeButton = box.escapeButton() ? box.escapeButton()->text() : QString();
    seen.cursor = os::ScreenCursor();
    seen.onTop = box.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    seen.tag = FormTag(&box);
    seen.fontPixels = box.font().pixelSize();
    return seen;
}

// Runs `act` on the real modal dialog once it is up.
void WhenModalShown(std::function<void(QWidget*)> act)
{
    // The caller blocks in the dialog's modal loop, and this zero-delay timer runs from that loop,
    // after the dialog exists.
    QTimer::singleShot(0, [act] {
        QWidget* modal = nullptr;
        (void)QTest::qWaitFor([&] {
            modal = QApplication::activeModalWidget();
            return modal && modal->isVisible();
        });
        // If no modal dialog came up in time, there is nothing to act on.
        if (!modal)
            return;
        // The guard turns null if the action deletes the dialog, so the checks below never touch a
        // freed widget.
        QPointer<QWidget> guard(modal);
        act(modal);
        // A dialog the action failed to close must not hang the test: it fails it instead.
        if (guard && !QTest::qWaitFor([&] { return !guard || !guard->isVisible(); }, 2000)) {
            // Records the failure first, then closes the dialog so the blocked call returns and
            // the run goes on.
            QTest::qFail("the dialog stayed open", __FILE__, __LINE__);
            guard->close();
        }
    });
}

QAbstractButton* ButtonNamed(QWidget* dialog, const QString& caption)
{
    // Captions are matched exactly, accelerator '&' included.
    for (auto* b : dialog->findChildren<QAbstractButton*>()) {
        if (b->text() == caption)
            return b;
    }
    return nullptr;
}

} // namespace

class TestMessages : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void kinds_data();
    void kinds();
    void seamAnswerIsReturned_data();
    void seamAnswerIsReturned();
    void textIsCompleted();
    void cursorComesBack();
    void cursorComesBackWhenShowingFails();
    void realDialogMouse_data();
    void realDialogMouse();
    void realDialogKeys_data();
    void realDialogKeys();
    void realDialogIsCentredOverActiveWindow();
};

void TestMessages::cleanup()
{
    // Removes unused queued answers or actions, so a test that failed early cannot answer the next
    // test's dialog.
    os::DialogSeam::ClearAnswers();
    os::DialogSeam::SetObserver({});
    // Reset because several tests set a busy cursor and then check it survives.
    os::SetScreenCursor(os::TCursor::crDefault);
}

void TestMessages::kinds_data()
{
    QTest::addColumn<unsigned>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("defaultButton");
    QTest::addColumn<QString>("escapeButton");
    const QStringList ok{QStringLiteral("OK")};
    const QStringList yesNo{QStringLiteral("&No"), QStringLiteral("&Yes")};
    const QStringList yesNoCancel{QStringLiteral("&No"), QStringLiteral("&Yes"),
                                  QStringLiteral("Cancel")};
    const int warning = QMessageBox::Warning;
    const int question = QMessageBox::Question;
    // Only the low byte of the kind counts: 7 and 255 fall back to a warning, 257 = 256 + 1 acts
    // as 1, and 1026 = 4 * 256 + 2 acts as 2.
    QTest::newRow("0 warning") << 0u << "Warning" << warning << ok << "OK"
                               << "OK";
    QTest::newRow("1 yes/no") << 1u << "Confirm" << question << yesNo << "&Yes"
                              << "&No";
    QTest::newRow("2 error") << 2u << "Error" << int(QMessageBox::Critical) << ok << "OK"
                             << "OK";
    QTest::newRow("3 information")
        << 3u << "Information" << int(QMessageBox::Information) << ok << "OK"
        << "OK";
    QTest::newRow("4 yes/no/cancel") << 4u << "Confirm" << question << yesNoCancel << "&Yes"
                                     << "Cancel";
    QTest::newRow("7 other") << 7u << "Warning" << warning << ok << "OK"
                             << "OK";
    QTest::newRow("255 other") << 255u << "Warning" << warning << ok << "OK"
                               << "OK";
    QTest::newRow("257: low byte 1") << 257u << "Confirm" << question << yesNo << "&Yes"
                                     << "&No";
    QTest::newRow("1026: low byte 2")
        << 1026u << "Error" << int(QMessageBox::Critical) << ok << "OK"
        << "OK";
}

void TestMessages::kinds()
{
    QFETCH(unsigned, kind);
    QFETCH(QString, title);
    QFETCH(int, icon);
    QFETCH(QStringList, buttons);
    QFETCH(QString, defaultButton);
    QFETCH(QString, escapeButton);
    TSeen seen;
    os::DialogSeam::SetObserver([&](QDialog& d) { seen = Inspect(d); });
    // A queued answer makes the seam return without showing, after the observer has seen the
    // dialog.
    os::DialogSeam::SetNextAnswer(os::mrOk);
    ShowSuiteMessage(QStringLiteral("Some text."), {}, kind);
    QCOMPARE(seen.title, title);
    QCOMPARE(int(seen.icon), icon);
    QCOMPARE(seen.buttons, buttons);
    QCOMPARE(seen.defaultButton, defaultButton);
    QCOMPARE(seen.escapeButton, escapeButton);
    // Every kind is expected to stay on top and be centred.
    QVERIFY(seen.onTop);
    QCOMPARE(seen.tag, 5);         // centred
    QCOMPARE(seen.fontPixels, 12); // 9 points at 96 pixels per inch
}

void TestMessages::seamAnswerIsReturned_data()
{
    QTest::addColumn<unsigned>("kind");
    QTest::addColumn<int>("answer");
    // The seam's answer is returned unchanged whatever the dialog's buttons.
    QTest::newRow("yes") << 1u << 6;
    QTest::newRow("no") << 1u << 7;
    QTest::newRow("cancel") << 4u << 2;
    QTest::newRow("ok") << 0u << 1;
}

void TestMessages::seamAnswerIsReturned()
{
    QFETCH(unsigned, kind);
    QFETCH(int, answer);
    os::DialogSeam::SetNextAnswer(answer);
    QCOMPARE(ShowSuiteMessage(QStringLiteral("Sure?"), {}, kind), answer);
    // The queued answer is consumed exactly once.
    QCOMPARE(os::DialogSeam::PendingAnswers(), 0);
}

void TestMessages::textIsCompleted()
{
    TSeen seen;
    os::DialogSeam::SetObserver([&](QDialog& d) { seen = Inspect(d); });
    os::DialogSeam::SetNextAnswer(os::mrOk);
    ShowSuiteMessage(SuiteMessage(TSuiteMessage::FileNotFound), {QStringLiteral("CVLCLIENT.EXE")},
                     2);
    // Arguments are filled into the message text in the order given.
    QCOMPARE(seen.text, QStringLiteral("CVLCLIENT.EXE file could not be found."));
    os::DialogSeam::SetNextAnswer(os::mrOk);
    ShowSuiteMessage(SuiteMessage(TSuiteMessage::ExecuteError),
                     {QStringLiteral("CVLCLIENT.EXE"), QStringLiteral("2")}, 2);
    QCOMPARE(seen.text, QStringLiteral("Failed to execute program CVLCLIENT.EXE.  Error Code 2.\n\n"
                                       "Please call technical support."));
    // Texts from the server or an exception come without arguments and keep their "%s".
    os::DialogSeam::SetNextAnswer(os::mrOk);
    // With no arguments the text is shown as is, "%s" included.
    ShowSuiteMessage(QStringLiteral("50%s off"), {}, 0);
    QCOMPARE(seen.text, QStringLiteral("50%s off"));
}

void TestMessages::cursorComesBack()
{
    TSeen seen;
    os::DialogSeam::SetObserver([&](QDialog& d) { seen = Inspect(d); });
    os::SetScreenCursor(os::TCursor::crHourGlass);
    os::DialogSeam::SetNextAnswer(os::mrYes);
    QCOMPARE(ShowSuiteMessage(QStringLiteral("Go on?"), {}, 1), int(os::mrYes));
    QCOMPARE(seen.cursor, os::TCursor::crDefault); // the arrow while the dialog is up
    // The hourglass set before the call is back once the dialog has gone.
    QCOMPARE(os::ScreenCursor(), os::TCursor::crHourGlass);
}

void TestMessages::cursorComesBackWhenShowingFails()
{
    os::SetScreenCursor(os::TCursor::crSQLWait);
    // The action throws in place of showing, so the cursor must be restored on the exception path
    // too.
    os::DialogSeam::SetNextAction([](QDialog&) -> int { throw std::runtime_error("no screen"); });
    QVERIFY_THROWS_EXCEPTION(
        std::runtime_error,
        ShowSuiteDialog(QStringLiteral("x"), TMsgDlgType::mtError, TMsgDlgBtn::mbOK, 0));
    QCOMPARE(os::ScreenCursor(), os::TCursor::crSQLWait);
}

void TestMessages::realDialogMouse_data()
{
    QTest::addColumn<unsigned>("kind");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::newRow("yes") << 1u << "&Yes" << 6;
    QTest::newRow("no") << 1u << "&No" << 7;
    QTest::newRow("cancel") << 4u << "Cancel" << 2;
    QTest::newRow("ok") << 3u << "OK" << 1;
}

void TestMessages::realDialogMouse()
{
    QFETCH(unsigned, kind);
    QFETCH(QString, button);
    QFETCH(int, result);
    // A busy cursor is set so the test can check it returns after a real click.
    os::SetScreenCursor(os::TCursor::crHourGlass);
    WhenModalShown([button](QWidget* dialog) {
        QAbstractButton* b = ButtonNamed(dialog, button);
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
    });
    // The clicked button's result is returned; the data rows pair each caption with its result.
    QCOMPARE(ShowSuiteMessage(QStringLiteral("Really?"), {}, kind), result);
    QCOMPARE(os::ScreenCursor(), os::TCursor::crHourGlass);
}

void TestMessages::realDialogKeys_data()
{
    QTest::addColumn<unsigned>("kind");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("result");
    // Enter presses the default button and Escape the escape button; Alt+N reaches "&No" through
    // its accelerator.
    QTest::newRow("enter on yes/no: yes") << 1u << int(Qt::Key_Return) << 0 << 6;
    QTest::newRow("escape on yes/no: no") << 1u << int(Qt::Key_Escape) << 0 << 7;
    QTest::newRow("escape on yes/no/cancel: cancel") << 4u << int(Qt::Key_Escape) << 0 << 2;
    QTest::newRow("alt+n: no") << 1u << int(Qt::Key_N) << int(Qt::AltModifier) << 7;
    QTest::newRow("enter on warning: ok") << 0u << int(Qt::Key_Return) << 0 << 1;
    QTest::newRow("escape on error: ok") << 2u << int(Qt::Key_Escape) << 0 << 1;
}

void TestMessages::realDialogKeys()
{
    QFETCH(unsigned, kind);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, result);
    WhenModalShown([key, modifiers](QWidget* dialog) {
        // Through the window, as the platform delivers keys, so accelerators work too.
        QTest::keyClick(dialog->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    });
    QCOMPARE(ShowSuiteMessage(QStringLiteral("Key?"), {}, kind), result);
}

void TestMessages::realDialogIsCentredOverActiveWindow()
{
    QWidget main;
    main.setGeometry(40, 60, 600, 400);
    main.show();
    main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&main));
    QRect where;
    WhenModalShown([&where](QWidget* dialog) {
        where = dialog->frameGeometry();
        // Escape closes the dialog so the blocking call returns.
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    ShowSuiteMessage(QStringLiteral("Centred?"), {}, 3);
    const QRect ref = main.frameGeometry();
    QVERIFY(where.isValid());
    // Centred over the active main window rather than the screen, using the dialog's own size.
    QCOMPARE(where.left(), ref.left() + (ref.width() - where.width()) / 2);
    QCOMPARE(where.top(), ref.top() + (ref.height() - where.height()) / 2);
}

QTEST_MAIN(TestMessages)
#include "tst_messages.moc"
