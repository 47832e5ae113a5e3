// Standard buttons, panels and labels driven through real mouse and key events.
#include "PixelCompare.h"
#include "foundation/Exception.h"
#include "foundation/Globals.h"
#include "foundation/gui/ccStandard.h"
#include "platform/gui/Application.h"
#include "platform/gui/DialogSeam.h"
#include "platform/gui/SystemColors.h"
#include "platform/os/GuardedConnect.h"
#include "platform/os/MillisecondClock.h"

#include <QDialog>
#include <QImage>
#include <QMessageBox>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>
#include <cstdint>

using namespace cvl;
using os::clBtnFace;
using os::clWindow;

namespace {

// The millisecond clock as the test sets it.
std::uint32_t gNow = 1000000;

// A form with a field, a field that keeps its text, and OK and Cancel buttons.
struct TForm
{
    // Owns every child widget through the layout built in the constructor, so destroying the
    // dialog frees the four controls.
    QDialog window;
    // A standard field. The keyboard and mouse rows type into it and then read what it holds once
    // focus has left it.
    TccEdit* edit = new TccEdit;
    TccEdit* other = new TccEdit;
    TccButton* ok = new TccButton;
    TccButton* cancel = new TccButton;
    // Counters bumped by the constructor's handlers. They let a row check which of the two buttons
    // a key or click reached.
    int okClicks = 0;
    int cancelClicks = 0;

    // The order matters: widgets go into the layout, the button types set the OK and Cancel
    // captions and hotkeys, and only then does LoadControls apply the suite's loading step to the
    // finished form.
    TForm()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(edit);
        layout->addWidget(other);
        layout->addWidget(ok);
        layout->addWidget(cancel);
        ok->SetButtonType(TccButtonType::btOK);
        cancel->SetButtonType(TccButtonType::btCancel);
        QObject::connect(ok, &TccButton::OnClick, [this] { ++okClicks; });
        QObject::connect(cancel, &TccButton::OnClick, [this] { ++cancelClicks; });
        // LoadControls runs after SetButtonType, so any change it makes to default buttons acts on
        // captions and types already set.
        LoadControls(&window);
        window.show();
        window.activateWindow();
    }
    // Key events only reach accelerators and the default button of an active window, so callers
    // check this before sending keys.
    bool Ready() { return QTest::qWaitForWindowActive(&window); }
};

// Clicks `button` with the mouse `later` milliseconds after the previous step of the clock.
void ClickAfter(QWidget* button, std::uint32_t later)
{
    // The clock moves before the click because the button reads gNow when the press arrives. A
    // later of 1000 keeps the click well clear of the 500 ms double-click time set in
    // initTestCase.
    gNow += later;
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

class TestButtons : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // From here on every button reads the time from gNow, so each row decides exactly how far
        // apart its clicks are.
        os::SetTimeGetTimeSource([] { return gNow; });
        // The click-guard rows are built around this 500 ms window: 100 and 500 ms after an
        // accepted click are dropped, 501 ms is accepted.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(500);
    }
    void cleanup()
    {
        // Restores the shared state a row may have changed: the busy flag, the queued dialog
        // answers and the observer. This keeps one failing row from affecting the next.
        bRtcCallBusy = false;
        os::DialogSeam::ClearAnswers();
        os::DialogSeam::SetObserver({});
        // Moves the clock 10 seconds on, so the first click of the next row is never inside the
        // double-click time of a click from this one.
        gNow += 10000;
    }

    // --- captions ---------------------------------------------------------------------------

    void captions_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("alternate");
        // Row i is cast to TccButtonType i, so the rows must follow the enum's declaration order.
        // The first column is the caption after SetButtonType, the second the caption with
        // alternate hotkeys. Empty pairs expect an empty caption.
        const char* const table[][3] = {
            {"Before", "Before"}, // btUser keeps the caption
            {"&New", "Ne&w"},
            {"&Edit", "Ed&it"},
            {"&Delete", "De&lete"},
            {"&OK", "&OK"},
            {"&Cancel", "&Cancel"},
            {"&Close", "&Close"},
            {"Save", "Save"},
            {"E&xit", "E&xit"},
            {"Select All", "Select All"},
            {"Deselect All", "Deselect All"},
            {"Clea&r", "Clea&r"},
            {"&Search", "&Search"},
            {"Replicate", "Replicate"},
            {"", ""},
            {"", ""},
            {"", ""},
            {"", ""},
            {"", ""},
            {"", ""},
            {"", ""},
            {"Go to &Error", "Go to &Error"},
            {"&Refresh", "&Refresh"},
            {"&Show Calc", "&Show Calc"},
            {"View List", "View List"},
            {"Imaging", "Imaging"},
            {"Zoom In", "Zoom In"},
            {"Zoom Out", "Zoom Out"},
            {"&Action", "&Action"},
            {"&Batch", "&Batch"},
            {"&Next >", "&Next >"},
            {"< &Back", "< &Back"},
            {"&Finish", "&Finish"},
            {"&Memo", "&Memo"},
            {"&Filter", "&Filter"},
            {"&New Ins", "&New Ins"},
            {"New Se&lf", "New Se&lf"},
            {"New Se&ction", "New Se&ction"},
            {"&New Question", "&New Question"},
            {"&Edit Section", "&Edit Section"},
            {"Ed&it Question", "Ed&it Question"},
            {"&Template", "&Template"},
        };
        // Holds the table to exactly one row per value that the loop below walks. A row added or
        // dropped fails the build instead of shifting every later caption.
        static_assert(std::size(table) == 42);
        const QMetaEnum names = QMetaEnum::fromType<TccButtonType>();
        // The enum's key names become the row names, so a failure names the button type instead of
        // an index.
        for (int i = 0; i < 42; ++i)
            QTest::newRow(names.valueToKey(i)) << i << QString(table[i][0]) << QString(table[i][1]);
    }
    void captions()
    {
        QFETCH(int, type);
        QFETCH(QString, caption);
        QFETCH(QString, alternate);
        TccButton button;
        button.setText("Before");
        // The caption is set to "Before" first. Only the first row, which keeps it, shows that a
        // type can leave the caption alone; every other type replaces it.
        button.SetButtonType(static_cast<TccButtonType>(type));
        QCOMPARE(button.text(), caption);
        // Exactly one type, the search button, makes the button the default one as soon as it is
        // set.
        QCOMPARE(button.isDefault(), type == int(TccButtonType::btSearch));
        // Switching alternate hotkeys on and back off must give back the first caption. Toggling
        // it is not allowed to leave a lasting change.
        button.SetAlternateHotKeys(true);
        QCOMPARE(button.text(), alternate);
        button.SetAlternateHotKeys(false);
        QCOMPARE(button.text(), caption);
    }

    void createAndLoad()
    {
        QWidget form;
        auto* button = new TccButton(&form);
        // The initial state of a new button: 80 pixels wide, user type, and a last-click time of 0
        // until a click is accepted.
        QCOMPARE(button->width(), 80);
        QCOMPARE(button->ButtonType(), TccButtonType::btUser);
        QCOMPARE(button->LastClick(), 0U);
        button->SetButtonType(TccButtonType::btSearch);
        QVERIFY(button->isDefault());
        // Loaded only clears the default flag already set; setting the search type again
        // afterwards makes the button default once more.
        button->Loaded(); // a layout's search button is not the default one
        QVERIFY(!button->isDefault());
        button->SetButtonType(TccButtonType::btSearch);
        QVERIFY(button->isDefault());
    }

    // A loaded button is drawn in the suite's look (a light blue face, a dark blue frame), not in
    // the desktop's grey.
    void loadedLook()
    {
        QWidget form;
        form.resize(200, 100);
        auto* button = new TccButton(&form);
        button->setGeometry(10, 10, 80, 25);
        button->setText(QString());
        button->Loaded();
        const QImage image = button->grab().toImage();
        // Point (40, 18) lies inside the 80x25 face, away from the centred caption (cleared
        // above). Point (40, 0) is on the top edge, where the frame is drawn.
        const QColor face = image.pixelColor(40, 18);
        const QColor frame = image.pixelColor(40, 0);
        // Checked by colour channels rather than exact values, so small style differences pass
        // while the desktop's grey, with nearly equal channels, fails both checks.
        QVERIFY2(face.blue() > face.red() + 30, qPrintable(face.name()));
        QVERIFY2(frame.blue() > 100 && frame.red() < 60, qPrintable(frame.name()));
    }

    // --- click guard ------------------------------------------------------------------------

    void clickGuard_data()
    {
        QTest::addColumn<std::uint32_t>("first");
        QTest::addColumn<std::uint32_t>("second");
        QTest::addColumn<bool>("firstAccepted");
        QTest::addColumn<bool>("secondAccepted");
        // first is the time of the first click and second that of the next one. The two flags say
        // whether each click reaches OnClick.
        QTest::newRow("second within the double-click time")
            << 1000000U << 1000100U << true << false;
        QTest::newRow("second at exactly the double-click time")
            << 1000000U << 1000500U << true << false;
        QTest::newRow("second after the double-click time") << 1000000U << 1000501U << true << true;
        // The last click plus 500 overflows 32 bits: 0xFFFFFF00 + 500 wraps to 0xF4. The second
        // click at 0x10 is 272 ms later and is dropped; at 0xF5 in the next row it is 501 ms later
        // and is accepted.
        QTest::newRow("clock wrapped, sum wrapped: within")
            << 0xFFFFFF00U << 0x00000010U << true << false;
        QTest::newRow("clock wrapped, sum wrapped: after")
            << 0xFFFFFF00U << 0x000000F5U << true << true;
        // The last-click time starts at 0, so a click at 300 ms falls inside the window after time
        // 0 and is dropped. 900 is past 500 and is accepted.
        QTest::newRow("first click in the clock's first half second")
            << 300U << 900U << false << true;
    }
    void clickGuard()
    {
        QFETCH(std::uint32_t, first);
        QFETCH(std::uint32_t, second);
        QFETCH(bool, firstAccepted);
        QFETCH(bool, secondAccepted);
        TccButton button;
        int runs = 0;
        QObject::connect(&button, &TccButton::OnClick, [&] { ++runs; });
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        // gNow is set absolutely here, not advanced, because the rows give exact clock values,
        // some of them near the 32-bit wrap.
        gNow = first;
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(runs, firstAccepted ? 1 : 0);
        // LastClick records only accepted clicks. A dropped first click leaves it at 0.
        QCOMPARE(button.LastClick(), firstAccepted ? first : 0U);
        gNow = second;
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(runs, (firstAccepted ? 1 : 0) + (secondAccepted ? 1 : 0));
        // A dropped click leaves the time of the last accepted one.
        QCOMPARE(button.LastClick(), secondAccepted ? second : (firstAccepted ? first : 0U));
    }

    void doubleClickRunsTheHandlerOnce()
    {
        TccButton button;
        int runs = 0;
        QObject::connect(&button, &TccButton::OnClick, [&] { ++runs; });
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        // The two presses below are 150 ms apart, inside the 500 ms interval, so both the toolkit
        // and the button's own guard see them as one double-click.
        gNow += 1000;
        // Two presses in quick succession: the toolkit makes the second one a double-click.
        QTest::mousePress(&button, Qt::LeftButton);
        QTest::mouseRelease(&button, Qt::LeftButton);
        // Advancing the clock keeps the button's view of time in step with the toolkit's
        // double-click detection.
        gNow += 150;
        QTest::mousePress(&button, Qt::LeftButton);
        QTest::mouseRelease(&button, Qt::LeftButton);
        // One run in total: the second press must not run the handler a second time, whether it
        // comes as a double-click event or as a plain click.
        QCOMPARE(runs, 1);
    }

    void clickWhileARemoteCallIsPending()
    {
        TccButton button;
        int runs = 0;
        QObject::connect(&button, &TccButton::OnClick, [&] { ++runs; });
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        // While this global flag is set, clicks are dropped whatever the time since the last one.
        bRtcCallBusy = true;
        ClickAfter(&button, 1000);
        // The Space key takes the same path as the mouse and is dropped as well.
        QTest::keyClick(&button, Qt::Key_Space);
        QCOMPARE(runs, 0);
        QCOMPARE(button.LastClick(), 0U);
        // The dropped clicks left LastClick at 0, so after the flag is cleared the next click one
        // second on is accepted and stamps the current gNow.
        bRtcCallBusy = false;
        ClickAfter(&button, 1000);
        QCOMPARE(runs, 1);
        QCOMPARE(button.LastClick(), gNow);
    }

    void clickDuringItsOwnHandlerIsDropped()
    {
        TccButton button;
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        int runs = 0;
        QObject::connect(&button, &TccButton::OnClick, [&] {
            ++runs;
            // The handler waits with the event loop running; the user clicks again meanwhile,
            // long after the double-click time.
            ClickAfter(&button, 5000);
            // The nested click arrives while OnClick is still running. It comes 5 seconds later,
            // far past the double-click time, so only the running handler can be the reason it is
            // dropped.
            QCoreApplication::processEvents();
        });
        ClickAfter(&button, 1000);
        // A single run means the click made inside the handler was dropped.
        QCOMPARE(runs, 1);
        // The earlier click's handler has returned, so the block is lifted and this click runs it
        // again.
        ClickAfter(&button, 1000);
        QCOMPARE(runs, 2);
    }

    void errorInClickHandlerIsShownAndTheProgramGoesOn()
    {
        TccButton button;
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QStringList shown;
        // DialogSeam routes every dialog the suite would show through this observer. The row
        // checks that the error box is a critical message box and collects its text.
        os::DialogSeam::SetObserver([&](QDialog& d) {
            auto* box = qobject_cast<QMessageBox*>(&d);
            QVERIFY(box != nullptr);
            QCOMPARE(box->icon(), QMessageBox::Critical);
            shown << box->text();
        });
        // Queues the answer that closes the error box at once, so the modal box does not wait for
        // a user.
        os::DialogSeam::SetNextAnswer(QMessageBox::Ok);
        int runs = 0;
        // As the forms connect their handlers: what a handler throws stops in the slot and goes
        // to the suite's error box; the button does not catch on its side.
        os::ConnectGuarded(&button, &TccButton::OnClick, &button, [&] {
            if (++runs == 1)
                throw cvl::Exception("Unable to write to carevale.ini");
        });
        // The error box shows the exception text with a full stop added to the end.
        ClickAfter(&button, 1000);
        // Exactly one box is shown for one thrown exception.
        QCOMPARE(shown, QStringList{"Unable to write to carevale.ini."});
        // The guard was released: the next click runs the handler again.
        ClickAfter(&button, 1000);
        QCOMPARE(runs, 2);
        QCOMPARE(shown.size(), 1);
    }

    void errorInAcceleratorClickIsShown()
    {
        TForm f;
        QVERIFY(f.Ready());
        QStringList shown;
        os::DialogSeam::SetObserver(
            [&](QDialog& d) { shown << static_cast<QMessageBox&>(d).text(); });
        os::DialogSeam::SetNextAnswer(QMessageBox::Ok);
        // A std::runtime_error, not the suite's own exception, so the row shows the guarded slot
        // reports standard exceptions too.
        os::ConnectGuarded(f.ok, &TccButton::OnClick, f.ok,
                           [] { throw std::runtime_error("Bad key"); });
        f.other->setFocus();
        gNow += 1000;
        // Alt+O matches the &OK hotkey while focus is in the field, so the click comes through the
        // accelerator path rather than the mouse.
        QTest::keyClick(f.other, Qt::Key_O, Qt::AltModifier);
        QCOMPARE(shown, QStringList{"Bad key."});
        // The form is still open after the error box has been shown and answered.
        QVERIFY(f.window.isVisible());
    }

    // --- keyboard ---------------------------------------------------------------------------

    void enterOnAFocusedButtonMovesOn_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }
    void enterOnAFocusedButtonMovesOn()
    {
        QFETCH(int, key);
        TForm f;
        QVERIFY(f.Ready());
        // Making Cancel the default shows that Enter on a focused button neither clicks it nor
        // reaches the default button; it only moves focus.
        f.cancel->SetDefault(true); // not even the form's default button answers
        f.ok->setFocus();
        gNow += 1000;
        // Runs with both Return and keypad Enter from the data rows; both must act alike.
        QTest::keyClick(f.ok, Qt::Key(key));
        QCOMPARE(f.okClicks, 0);
        QCOMPARE(f.cancelClicks, 0);
        // Cancel follows OK in the layout, so moving on from OK puts focus there.
        QVERIFY(f.cancel->hasFocus());
        QVERIFY(f.window.isVisible());
        // Space still clicks it.
        f.ok->setFocus();
        // gNow is not advanced again, but the Enter key made no click, so the last accepted click
        // is still far behind and Space gets through.
        QTest::keyClick(f.ok, Qt::Key_Space);
        QCOMPARE(f.okClicks, 1);
    }

    void accelerators_data()
    {
        QTest::addColumn<bool>("focusOnButton");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("clicks");
        // Only Alt alone with the hotkey letter clicks OK, whether focus is on a button or in a
        // field. A bare letter, Shift, and any combination with Ctrl or with Alt+Shift do nothing.
        QTest::newRow("letter alone on a focused button") << true << int(Qt::NoModifier) << 0;
        QTest::newRow("Shift+letter on a focused button") << true << int(Qt::ShiftModifier) << 0;
        QTest::newRow("Alt+letter on a focused button") << true << int(Qt::AltModifier) << 1;
        QTest::newRow("Alt+letter in a field") << false << int(Qt::AltModifier) << 1;
        // Adding Shift to Alt blocks the hotkey, so an Alt+Shift combination meant for something
        // else does not click the button.
        QTest::newRow("Alt+Shift+letter") << true << int(Qt::AltModifier | Qt::ShiftModifier) << 0;
        QTest::newRow("Ctrl+letter") << true << int(Qt::ControlModifier) << 0;
        QTest::newRow("Ctrl+Alt+letter") << true << int(Qt::ControlModifier | Qt::AltModifier) << 0;
    }
    void accelerators()
    {
        QFETCH(bool, focusOnButton);
        QFETCH(int, modifiers);
        QFETCH(int, clicks);
        TForm f;
        QVERIFY(f.Ready());
        // Focus is put on Cancel, not OK, so a click on OK can only come from the hotkey and never
        // from the focused button itself.
        QWidget* focus = focusOnButton ? static_cast<QWidget*>(f.cancel) : f.other;
        focus->setFocus();
        gNow += 1000;
        QTest::keyClick(focus, Qt::Key_O, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(f.okClicks, clicks);
        QCOMPARE(f.cancelClicks, 0);
    }

    void acceleratorLeavesTheFieldFirst_data()
    {
        QTest::addColumn<bool>("cancelButton");
        QTest::addColumn<QString>("seen");
        QTest::addColumn<bool>("focusStays");
        // seen is the field text the handler reads: the OK row expects the field to have been left
        // first and its text changed, while Cancel reads the typed text as it is and focus stays
        // put.
        QTest::newRow("OK: field left first") << false << "John" << false;
        QTest::newRow("Cancel: focus stays in the field") << true << "john" << true;
    }
    void acceleratorLeavesTheFieldFirst()
    {
        QFETCH(bool, cancelButton);
        QFETCH(QString, seen);
        QFETCH(bool, focusStays);
        TForm f;
        QVERIFY(f.Ready());
        TccButton* button = cancelButton ? f.cancel : f.ok;
        QString textInHandler;
        QObject::connect(button, &TccButton::OnClick, [&] { textInHandler = f.edit->text(); });
        f.edit->setFocus();
        // Typed in lower case; the expected values show that leaving the field capitalises it.
        QTest::keyClicks(f.edit, "john");
        gNow += 1000;
        // Alt+C matches &Cancel and Alt+O matches &OK from the caption table.
        QTest::keyClick(f.edit, cancelButton ? Qt::Key_C : Qt::Key_O, Qt::AltModifier);
        QCOMPARE(textInHandler, seen);
        QCOMPARE(f.edit->hasFocus(), focusStays);
        // The field is left without focus moving to the button, for OK and Cancel alike.
        QVERIFY(!button->hasFocus()); // the accelerator does not move the focus to the button
    }

    void mouseClickLeavesTheFieldFirst()
    {
        TForm f;
        QVERIFY(f.Ready());
        QString textInHandler;
        QObject::connect(f.cancel, &TccButton::OnClick, [&] { textInHandler = f.edit->text(); });
        f.edit->setFocus();
        // A mouse click on Cancel moves focus away from the field, so the field is left and
        // capitalises its text before the handler reads it, unlike the Cancel hotkey in the
        // previous row.
        QTest::keyClicks(f.edit, "mary ann");
        ClickAfter(f.cancel, 1000);
        // Each word is capitalised: the typed two-word text arrives with both initials upper case.
        QCOMPARE(textInHandler, QString("Mary Ann"));
    }

    void defaultAndCancelButtons()
    {
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* plain = new QLineEdit;
        auto* field = new TccEdit;
        auto* search = new TccButton;
        auto* close = new TccButton;
        layout->addWidget(plain);
        layout->addWidget(field);
        layout->addWidget(search);
        layout->addWidget(close);
        // LoadControls runs before the search type is set. The search button therefore stays the
        // default here, since loading clears the default flag only on a search button that already
        // has that type.
        LoadControls(&dialog);
        // Becoming the search type makes this button the default, which Return in the plain field
        // below reaches.
        search->SetButtonType(TccButtonType::btSearch);
        close->SetButtonType(TccButtonType::btClose);
        // Escape anywhere in the dialog clicks this button.
        close->SetCancel(true);
        int searches = 0;
        int closes = 0;
        QObject::connect(search, &TccButton::OnClick, [&] { ++searches; });
        QObject::connect(close, &TccButton::OnClick, [&] { ++closes; });
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));

        plain->setFocus();
        gNow += 1000;
        // Return with Shift is not a default-button key, so the search count stays 0.
        QTest::keyClick(plain, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(searches, 0);
        // In a plain QLineEdit, Return goes to the dialog and clicks the default button.
        QTest::keyClick(plain, Qt::Key_Return);
        QCOMPARE(searches, 1);
        // Enter in a standard field moves on and never reaches the default button.
        field->setFocus();
        gNow += 1000;
        // No second search. A TccEdit handles Return itself by moving on, as the comment above
        // says.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(searches, 1);

        plain->setFocus();
        gNow += 1000;
        QTest::keyClick(plain, Qt::Key_Escape, Qt::ShiftModifier);
        QCOMPARE(closes, 0);
        // Escape clicks the cancel button; with Shift, in the row above, it did nothing.
        QTest::keyClick(plain, Qt::Key_Escape);
        QCOMPARE(closes, 1);
        // The Escape key was turned into a click of the cancel button, not a reject, so the dialog
        // stays open.
        QVERIFY(dialog.isVisible());
    }

    void modalResultEndsTheDialog()
    {
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* ok = new TccButton;
        layout->addWidget(ok);
        ok->SetButtonType(TccButtonType::btOK);
        // The button's modal result is Accepted, and the two lines below expect a click to close
        // the dialog with that result.
        ok->SetModalResult(QDialog::Accepted);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // No LoadControls here: the modal result works on a button that has not been loaded.
        ClickAfter(ok, 1000);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void modalResultWaitsForAFailedHandler()
    {
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* ok = new TccButton;
        layout->addWidget(ok);
        // Same modal result as above, but the connected handler always throws.
        ok->SetModalResult(QDialog::Accepted);
        os::ConnectGuarded(ok, &TccButton::OnClick, &dialog,
                           [] { throw cvl::Exception("Unable to write to carevale.ini"); });
        QStringList shown;
        os::DialogSeam::SetObserver(
            [&](QDialog& d) { shown << static_cast<QMessageBox&>(d).text(); });
        os::DialogSeam::SetNextAnswer(QMessageBox::Ok);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        ClickAfter(ok, 1000);
        QCOMPARE(shown, QStringList{"Unable to write to carevale.ini."});
        // A handler that ended in an error keeps the modal result from closing the dialog.
        QVERIFY(dialog.isVisible());
    }

    // An error of another slot while the handler runs an event loop is not the handler's: the
    // dialog still ends.
    void modalResultIgnoresOtherErrors_data()
    {
        QTest::addColumn<bool>("guardedHandler");
        QTest::addColumn<bool>("fromTheButton");
        QTest::newRow("another sender") << true << false;
        QTest::newRow("another signal of the button") << true << true;
        QTest::newRow("plain handler, another sender") << false << false;
    }
    void modalResultIgnoresOtherErrors()
    {
        QFETCH(bool, guardedHandler);
        QFETCH(bool, fromTheButton);
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* ok = new TccButton;
        layout->addWidget(ok);
        ok->SetModalResult(QDialog::Accepted);
        QTimer elsewhere;
        elsewhere.setSingleShot(true);
        // A failure raised by another slot. It must not count against the click handler, which is
        // still running when it happens.
        const auto fail = [] { throw cvl::Exception("Unable to reach the server"); };
        if (fromTheButton) {
            // The "another signal of the button" row: the error comes from a guarded slot on the
            // button's objectNameChanged, not from OnClick.
            os::ConnectGuarded(ok, &QObject::objectNameChanged, &dialog, fail);
            // Renaming the button from the timer's timeout fires objectNameChanged on the button
            // while the click handler is still inside its loop.
            QObject::connect(&elsewhere, &QTimer::timeout, ok,
                             [ok] { ok->setObjectName(QStringLiteral("renamed")); });
        } else {
            os::ConnectGuarded(&elsewhere, &QTimer::timeout, &dialog, fail);
        }
        QStringList shown;
        os::DialogSeam::SetObserver(
            [&](QDialog& d) { shown << static_cast<QMessageBox&>(d).text(); });
        os::DialogSeam::SetNextAnswer(QMessageBox::Ok);
        const auto handler = [&] {
            // Zero-millisecond single-shot: the failing slot runs only once the handler spins the
            // event loop.
            elsewhere.start(0);
            // QTRY_COMPARE keeps processing events until the error box has been shown, so the
            // other slot's error happens inside the click handler.
            QTRY_COMPARE(shown, QStringList{"Unable to reach the server."});
        };
        if (guardedHandler)
            os::ConnectGuarded(ok, &TccButton::OnClick, &dialog, handler);
        else
            QObject::connect(ok, &TccButton::OnClick, &dialog, handler);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // One click: the handler waits, the other slot fails and shows its box, and the handler
        // returns normally.
        ClickAfter(ok, 1000);
        QCOMPARE(shown, QStringList{"Unable to reach the server."});
        // The dialog closes with Accepted, since the only error came from outside the click
        // handler.
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // --- panels -----------------------------------------------------------------------------

    void buttonBarLayout_data()
    {
        QTest::addColumn<int>("panelWidth");
        QTest::addColumn<int>("borderWidth");
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<QList<bool>>("visible");
        QTest::addColumn<QList<int>>("tabOrder"); // child index for each tab position
        QTest::addColumn<QList<int>>("lefts");
        // Buttons are packed to the right edge, each right after the one before, with a 4-pixel
        // gap at the end: 622 − 4 × 85 − 4 = 278, then 363, 448, 533. For three of 100 in 599: 599
        // − 300 − 4 = 295.
        QTest::newRow("four buttons of 85")
            << 622 << 0 << QList<int>{85, 85, 85, 85} << QList<bool>{true, true, true, true}
            << QList<int>{0, 1, 2, 3} << QList<int>{278, 363, 448, 533};
        QTest::newRow("three buttons of 100")
            << 599 << 0 << QList<int>{100, 100, 100} << QList<bool>{true, true, true}
            << QList<int>{0, 1, 2} << QList<int>{295, 395, 495};
        // The hidden button is skipped, and its x stays at 0. The three visible ones keep the
        // right-hand places, 363, 448 and 533, leaving no gap.
        QTest::newRow("invisible button leaves no gap")
            << 622 << 0 << QList<int>{85, 85, 85, 85} << QList<bool>{true, false, true, true}
            << QList<int>{0, 1, 2, 3} << QList<int>{363, 0, 448, 533};
        QTest::newRow("no visible button")
            << 622 << 0 << QList<int>{85, 85} << QList<bool>{false, false} << QList<int>{0, 1}
            << QList<int>{0, 0};
        // Placed in tab order 2, 0, 1 with widths 60, 100, 80: 599 − 240 − 4 = 355 for button 2,
        // 415 for button 0, 515 for button 1.
        QTest::newRow("tab order, not child order")
            << 599 << 0 << QList<int>{100, 80, 60} << QList<bool>{true, true, true}
            << QList<int>{2, 0, 1} << QList<int>{415, 515, 355};
        // The border width adds to the right-hand gap: 622 − 340 − 4 − 5 = 273, five pixels left
        // of the border-free row.
        QTest::newRow("border width")
            << 622 << 5 << QList<int>{85, 85, 85, 85} << QList<bool>{true, true, true, true}
            << QList<int>{0, 1, 2, 3} << QList<int>{273, 358, 443, 528};
    }
    void buttonBarLayout()
    {
        QFETCH(int, panelWidth);
        QFETCH(int, borderWidth);
        QFETCH(QList<int>, widths);
        QFETCH(QList<bool>, visible);
        QFETCH(QList<int>, tabOrder);
        QFETCH(QList<int>, lefts);
        QWidget form;
        form.resize(panelWidth, 200);
        auto* panel = new TccPanel(&form);
        auto* stranger = new QPushButton("Not ours", panel);
        stranger->setGeometry(7, 9, 50, 20);
        QList<TccButton*> buttons;
        for (int i = 0; i < widths.size(); ++i) {
            auto* b = new TccButton(panel);
            b->resize(widths[i], 25);
            b->setVisible(visible[i]);
            buttons << b;
        }
        for (int i = 1; i < tabOrder.size(); ++i)
            QWidget::setTabOrder(buttons[tabOrder[i - 1]], buttons[tabOrder[i]]);
        panel->SetPanelType(TccPanelType::ptButton);
        LoadControls(&form);
        // Set after LoadControls because loading resets the button bar's border to 0, which would
        // undo a value set before it.
        panel->SetBorderWidth(borderWidth); // loading gives a button bar no border
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Flushes the posted layout and resize events so the geometry is final before it is read.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(panel->width(), panelWidth);
        // A button bar has a fixed height of 37 and aligns to the bottom of the form. Its buttons
        // sit 3 pixels from its top.
        QCOMPARE(panel->height(), 37);
        QCOMPARE(panel->y(), 200 - 37); // aligned to the bottom
        for (int i = 0; i < buttons.size(); ++i) {
            QCOMPARE(buttons[i]->x(), lefts[i]);
            QCOMPARE(buttons[i]->y(), 3);
        }
        // The plain QPushButton is not a TccButton, so the bar leaves its geometry exactly as set.
        QCOMPARE(stranger->geometry(), QRect(7, 9, 50, 20));
    }

    void buttonBarFollowsResizeAndVisibility()
    {
        QWidget form;
        form.resize(599, 120);
        auto* panel = new TccPanel(&form);
        panel->SetPanelType(TccPanelType::ptButton);
        auto* a = new TccButton(panel);
        auto* b = new TccButton(panel);
        a->resize(100, 25);
        b->resize(100, 25);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Placed without LoadControls or posted events: 599 − 200 − 4 = 395 and 495.
        QCOMPARE(a->x(), 395);
        QCOMPARE(b->x(), 495);
        form.resize(700, 120);
        // Widening the form to 700 moves the right-hand button at once: 700 − 100 − 4 = 596.
        QCOMPARE(b->x(), 596);
        a->hide();
        // A button that becomes hidden drops out of the row to x 0, and b keeps its place at the
        // right.
        QCOMPARE(a->x(), 0);
        QCOMPARE(b->x(), 596);
        b->hide();
        a->show();
        // With only a showing again, it takes the rightmost place.
        QCOMPARE(a->x(), 596);
        a->resize(120, 25);
        // Resizing a button moves it: 700 − 120 − 4 = 576.
        QCOMPARE(a->x(), 576);
    }

    void panelKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("outer");
        QTest::addColumn<int>("inner");
        QTest::addColumn<int>("border");
        QTest::addColumn<int>("align");
        QTest::addColumn<int>("height");
        using B = TBevelCut;
        using A = TAlign;
        // Unchanged values are the starting ones set before: lowered, space, 2, top, 50.
        QTest::newRow("ptUser") << int(TccPanelType::ptUser) << int(B::bvLowered) << int(B::bvSpace)
                                << 2 << int(A::alTop) << 50;
        // A flat panel clears both bevels and the border, and keeps the alignment and height it
        // had before.
        QTest::newRow("ptFlat") << int(TccPanelType::ptFlat) << int(B::bvNone) << int(B::bvNone)
                                << 0 << int(A::alTop) << 50;
        // A data panel is aligned to the client area, so it takes the form's full 200-pixel
        // height.
        QTest::newRow("ptData") << int(TccPanelType::ptData) << int(B::bvNone) << int(B::bvRaised)
                                << 5 << int(A::alClient) << 200; // fills the form
        QTest::newRow("ptButton") << int(TccPanelType::ptButton) << int(B::bvNone) << int(B::bvNone)
                                  << 0 << int(A::alBottom) << 37;
        QTest::newRow("ptUserColor") << int(TccPanelType::ptUserColor) << int(B::bvLowered)
                                     << int(B::bvSpace) << 2 << int(A::alTop) << 50;
    }
    void panelKinds()
    {
        QFETCH(int, kind);
        QFETCH(int, outer);
        QFETCH(int, inner);
        QFETCH(int, border);
        QFETCH(int, align);
        QFETCH(int, height);
        QWidget form;
        form.resize(300, 200);
        auto* panel = new TccPanel(&form);
        panel->resize(300, 50);
        panel->SetBevelOuter(TBevelCut::bvLowered);
        panel->SetBevelInner(TBevelCut::bvSpace);
        panel->SetBorderWidth(2);
        panel->SetAlign(TAlign::alTop);
        panel->SetPanelType(static_cast<TccPanelType>(kind));
        QCOMPARE(int(panel->BevelOuter()), outer);
        QCOMPARE(int(panel->BevelInner()), inner);
        QCOMPARE(panel->BorderWidth(), border);
        QCOMPARE(int(panel->Align()), align);
        // Every kind leaves the caption empty, as checked after this line.
        QCOMPARE(panel->height(), height);
        QVERIFY(panel->Caption().isEmpty());
        // A former button bar keeps its height but can be resized again.
        panel->SetPanelType(TccPanelType::ptUser);
        panel->resize(300, 60);
        QCOMPARE(panel->height(), 60);
    }

    void alignedPanelsShareTheForm()
    {
        // A warning strip at the top, a data panel filling the rest and a button bar below.
        QWidget form;
        form.resize(300, 200);
        auto* warn = new TccPanel(&form);
        auto* data = new TccPanel(&form);
        auto* bar = new TccPanel(&form);
        warn->resize(300, 41);
        warn->SetAlign(TAlign::alTop);
        data->SetPanelType(TccPanelType::ptData);
        bar->SetPanelType(TccPanelType::ptButton);
        auto* inner = new TccPanel(data);
        inner->resize(10, 20);
        inner->SetAlign(TAlign::alTop);
        LoadControls(&form);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(warn->geometry(), QRect(0, 0, 300, 41));
        // The data panel takes the space between the two strips: 200 − 41 − 37 = 122.
        QCOMPARE(data->geometry(), QRect(0, 41, 300, 122));
        QCOMPARE(bar->geometry(), QRect(0, 163, 300, 37));
        // The inner top-aligned panel stretches to the data panel's 300-pixel width. Its own
        // height of 20 is kept.
        QCOMPARE(inner->geometry(), QRect(0, 0, 300, 20));
        // Hiding the strip gives its room to the data panel; showing it takes it back.
        warn->hide();
        // With the strip hidden, the data panel starts at 0 and has 200 − 37 = 163.
        QCOMPARE(data->geometry(), QRect(0, 0, 300, 163));
        warn->show();
        QCOMPARE(data->geometry(), QRect(0, 41, 300, 122));
        // A second top strip stands below the first.
        auto* second = new TccPanel(&form);
        second->resize(300, 10);
        second->SetAlign(TAlign::alTop);
        second->show();
        // The second top strip is placed after the first, at y 41, and the data panel shrinks to
        // 122 − 10 = 112.
        QCOMPARE(second->geometry(), QRect(0, 41, 300, 10));
        QCOMPARE(data->geometry(), QRect(0, 51, 300, 112));
        warn->resize(300, 30);
        QCOMPARE(second->y(), 30);
        // Shrinking the first strip to 30 moves the second to 30 and leaves the data panel 200 −
        // 40 − 37 = 123.
        QCOMPARE(data->geometry(), QRect(0, 40, 300, 123));
        form.resize(400, 300);
        // At 400x300 the data panel is 300 − 40 − 37 = 223 high, and its top-aligned child follows
        // the new width of 400.
        QCOMPARE(data->geometry(), QRect(0, 40, 400, 223));
        QCOMPARE(inner->width(), 400);
        QCOMPARE(bar->geometry(), QRect(0, 263, 400, 37));
    }

    void panelColourAfterLoading()
    {
        QWidget form;
        auto* red = new TccPanel(&form);
        auto* white = new TccPanel(&form);
        auto* userColor = new TccPanel(&form);
        red->SetColor(Qt::red);
        // A panel set to the window colour is expected to take the button-face colour on loading
        // and to follow its parent's colour.
        white->SetColor(clWindow());
        userColor->SetPanelType(TccPanelType::ptUserColor);
        LoadControls(&form);
        QCOMPARE(red->Color(), QColor(Qt::red));
        QVERIFY(!red->ParentColor());
        // Loading turned clWindow into the button face with ParentColor set, while red was kept
        // without it.
        QCOMPARE(white->Color(), clBtnFace());
        QVERIFY(white->ParentColor());
        // A user-colour panel gets the button face on loading but keeps its own colour, so later
        // palette changes leave it alone.
        QCOMPARE(userColor->Color(), clBtnFace());
        QVERIFY(!userColor->ParentColor());
        // Only the panel that took its parent's colour follows the form.
        QPalette pal = form.palette();
        pal.setColor(QPalette::Window, Qt::yellow);
        form.setPalette(pal);
        // Only the panel with ParentColor takes the form's new window colour.
        QCOMPARE(white->Color(), QColor(Qt::yellow));
        QCOMPARE(userColor->Color(), clBtnFace());
        QCOMPARE(red->Color(), QColor(Qt::red));
    }

    // --- labels -----------------------------------------------------------------------------

    void labelTransparency_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<bool>("transparent");
        QTest::newRow("white label is opaque") << QColor(Qt::white) << false;
        QTest::newRow("button-face label stays transparent") << clBtnFace() << true;
    }
    void labelTransparency()
    {
        QFETCH(QColor, color);
        QFETCH(bool, transparent);
        QWidget form;
        auto* label = new TccLabel(&form);
        label->SetTransparent(true);
        QPalette pal = label->palette();
        // The colour is set before LoadControls. Loading keeps the label transparent only when
        // that colour is the button face.
        pal.setColor(QPalette::Window, color); // as a layout sets it, before loading
        label->setPalette(pal);
        label->SetTransparent(true);
        LoadControls(&form);
        // A white label comes out opaque after loading; a button-face one stays transparent.
        QCOMPARE(label->Transparent(), transparent);
        // Setting a colour explicitly always turns transparency off, whatever loading decided.
        label->SetColor(Qt::green);
        QVERIFY(!label->Transparent());
    }

    // --- keyboard focus -----------------------------------------------------------------------

    void focusIsDrawn()
    {
        // The suite's look, as a layout's buttons get it: the focused one is drawn with a frame
        // that a user tells apart at a glance (some colour channel 96 or more off).
        QDialog form;
        form.resize(300, 60);
        auto* shown = new TccButton(&form);
        shown->setText(QStringLiteral("Test Upgrade"));
        shown->setGeometry(10, 10, 85, 25);
        auto* other = new TccButton(&form);
        other->setText(QStringLiteral("&Close"));
        other->setGeometry(110, 10, 85, 25);
        LoadControls(&form);
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // Focus is put on the other button first, so the first image of shown is taken while it
        // has no focus.
        other->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(other->hasFocus());
        // Both images come from the same button at the same size, so the two can be compared pixel
        // by pixel.
        const QImage unfocused = shown->grab().toImage();
        shown->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(shown->hasFocus());
        const QImage focused = shown->grab().toImage();
        // For an 85x25 button the outline is 2 × (85 + 25) = 220 pixels, and at least 73 of them
        // must differ clearly.
        const int changed = ClearlyDifferentPixels(focused, unfocused);
        // At least a third of the button's outline.
        QVERIFY2(changed >= 2 * (focused.width() + focused.height()) / 3,
                 qPrintable(QString::number(changed)));
    }
};

int main(int argc, char** argv)
{
    // PrepareApplication is called before the application object is built.
    cvl::os::PrepareApplication();
    cvl::os::TApplication app(argc, argv);
    TestButtons test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_buttons.moc"
