// The window layer's platform services: the dialog seam, the unhandled-error handler, the screen
// cursor, the double-click time, the millisecond clock, focus moves and the unscaled start-up.
#include "DialogRecorder.h"
#include "platform/gui/Application.h"
#include "platform/gui/DialogSeam.h"
#include "platform/gui/DoubleClickTime.h"
#include "platform/gui/FocusNext.h"
#include "platform/gui/MainForm.h"
#include "platform/gui/ScreenCursor.h"
#include "platform/gui/UnhandledError.h"
#include "platform/os/Cursor.h"
#include "platform/os/MillisecondClock.h"

#include <QCursor>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>
#include <stdexcept>

using namespace cvl::os;

namespace {

// An object whose event handler fails, as a faulty handler of the suite might. (The suite's own
// widget handlers catch at their boundary; this is the safety net for what slips through.)
class TFailingObject : public QObject
{
public:
    // The event type is an offset in Qt's user event range, so it cannot clash with Qt's built-in
    // types; every other event goes to QObject::event untouched.
    static QEvent::Type FailType() { return static_cast<QEvent::Type>(QEvent::User + 17); }
    // Counts deliveries of FailType, including the one that threw; the test expects 2 after two
    // sends.
    int events = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != FailType())
            return QObject::event(e);
        // Only the first FailType event throws; later ones return true, so a test can see that
        // delivery goes on after the failure was handled.
        if (++events == 1)
            throw std::runtime_error("The disk is full");
        return true;
    }
};

} // namespace

// Each slot checks one platform service through its public functions. The dialog tests queue
// answers in DialogSeam so no box waits for a user, except where a real modal box is wanted and a
// zero-delay timer clicks it.
class TestPlatformGui : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function. It resets the process-wide state the tests change (queued
    // answers, dialog observer, clock source, override cursor), so a leftover answer or cursor
    // cannot leak into the next test.
    void cleanup()
    {
        DialogSeam::ClearAnswers();
        DialogSeam::SetObserver({});
        SetTimeGetTimeSource({});
        SetScreenCursor(TCursor::crDefault);
    }

    // QT_SCALE_FACTOR was set to 2 in main; a pixel ratio of 1 and an unchanged 622x37 size show
    // that the start-up switched the scaling off.
    void windowsAreNotScaled()
    {
        // main() asked for a scale factor of 2 before PrepareApplication.
        QCOMPARE(qApp->devicePixelRatio(), 1.0);
        QWidget w;
        w.resize(622, 37);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.size(), QSize(622, 37));
        QCOMPARE(w.devicePixelRatio(), 1.0);
    }

    void layoutFontsAreServed_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("served");
        QTest::newRow("Arial") << "Arial"
                               << "Liberation Sans";
        QTest::newRow("Tahoma") << "Tahoma"
                                << "Liberation Sans";
        QTest::newRow("MS Sans Serif") << "MS Sans Serif"
                                       << "Liberation Sans";
        QTest::newRow("Courier New") << "Courier New"
                                     << "Liberation Mono";
    }
    // Each requested family must come out as the listed metric-compatible face. 8 points at 96
    // pixels per inch is 8 * 96 / 72 = 10.67, which is 11 pixels.
    void layoutFontsAreServed()
    {
        QFETCH(QString, family);
        QFETCH(QString, served);
        QFont font(family);
        font.setPointSize(8);
        QCOMPARE(QFontInfo(font).family(), served);
        // 8 points at 96 pixels per inch, whatever the screen says.
        QCOMPARE(QFontInfo(font).pixelSize(), 11);
    }

    // Queued answers are taken first in, first out: the first Exec gets Yes, the second No, and
    // the count goes from 2 to 0. The boxes are never shown, yet the recorder still sees their
    // texts.
    void seamReturnsQueuedAnswersInOrderWithoutShowing()
    {
        DialogRecorder seen;
        DialogSeam::SetNextAnswer(QMessageBox::Yes);
        DialogSeam::SetNextAnswer(QMessageBox::No);
        QCOMPARE(DialogSeam::PendingAnswers(), 2);
        QMessageBox first(QMessageBox::Question, "Title", "First?",
                          QMessageBox::Yes | QMessageBox::No);
        QMessageBox second(QMessageBox::Question, "Title", "Second?",
                           QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(DialogSeam::Exec(first), int(QMessageBox::Yes));
        QVERIFY(!first.isVisible());
        QCOMPARE(DialogSeam::Exec(second), int(QMessageBox::No));
        QCOMPARE(DialogSeam::PendingAnswers(), 0);
        QCOMPARE(seen.Texts(), (QStringList{"First?", "Second?"}));
    }

    // An action gets the dialog itself, so it can fill fields as a user would. Its return value
    // becomes both Exec's result and the dialog's result().
    void seamActionFillsTheDialog()
    {
        QInputDialog dialog;
        dialog.setTextValue("old");
        DialogSeam::SetNextAction([](QDialog& d) {
            static_cast<QInputDialog&>(d).setTextValue("typed");
            return int(QDialog::Accepted);
        });
        QCOMPARE(DialogSeam::Exec(dialog), int(QDialog::Accepted));
        QCOMPARE(dialog.textValue(), QString("typed"));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // With nothing queued, Exec runs the box modally. The zero-delay timer fires inside that modal
    // loop and clicks Yes. The default button is No, so a Yes result proves the click was taken.
    void seamRunsTheRealDialogWhenNothingIsQueued()
    {
        QMessageBox box(QMessageBox::Question, "Title", "Really?",
                        QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        QTimer::singleShot(0, [] {
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(shown != nullptr);
            QTest::mouseClick(shown->button(QMessageBox::Yes), Qt::LeftButton);
        });
        QCOMPARE(DialogSeam::Exec(box), int(QMessageBox::Yes));
    }

    // ShowErrorMessage adds a full stop only after a letter or digit. Text ending in '.', '?' or
    // ')' is kept as is, and an empty message stays empty.
    void errorMessageText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter gets a full stop") << "The disk is full"
                                                 << "The disk is full.";
        QTest::newRow("digit gets a full stop") << "Error 5"
                                                << "Error 5.";
        QTest::newRow("full stop kept") << "Done."
                                        << "Done.";
        QTest::newRow("question kept") << "Why?"
                                       << "Why?";
        QTest::newRow("bracket kept") << "Failed (code 2)"
                                      << "Failed (code 2)";
        QTest::newRow("empty stays empty") << ""
                                           << "";
    }
    // One Ok is queued so the error box is answered by the seam instead of blocking.
    void errorMessageText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        DialogRecorder seen;
        DialogSeam::SetNextAnswer(QMessageBox::Ok);
        ShowErrorMessage(message);
        QCOMPARE(seen.Texts(), QStringList{shown});
    }

    // No answer is queued, so HandleException shows a real box. The timer checks it inside the
    // modal loop: critical icon, the application title, the text with its full stop, and an OK
    // button. Return closes it. Afterwards no modal widget is left.
    void errorBoxIsARealCriticalBoxWithOk()
    {
        cvl::os::SetApplicationTitle("Carevale Login");
        QTimer::singleShot(0, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            QCOMPARE(box->icon(), QMessageBox::Critical);
            QCOMPARE(box->windowTitle(), QString("Carevale Login"));
            QCOMPARE(box->text(), QString("Bad things."));
            QVERIFY(box->button(QMessageBox::Ok) != nullptr);
            QTest::keyClick(box, Qt::Key_Return);
        });
        HandleException(std::make_exception_ptr(std::runtime_error("Bad things")));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    // what() is read as UTF-8, so the two-byte é survives. A thrown value that is no
    // std::exception, such as an int, is reported as "Unknown error".
    void exceptionMessages()
    {
        QCOMPARE(
            ExceptionMessage(std::make_exception_ptr(std::runtime_error("Caf\xc3\xa9 closed"))),
            QString::fromUtf8("Caf\xc3\xa9 closed"));
        QCOMPARE(ExceptionMessage(std::make_exception_ptr(42)), QString("Unknown error"));
    }

    // RunGuarded returns false after catching and reporting, and true when the callable finishes.
    // One queued Ok is enough because only the failing call shows a box.
    void runGuardedCatchesAndReports()
    {
        DialogRecorder seen;
        DialogSeam::SetNextAnswer(QMessageBox::Ok);
        bool after = false;
        QVERIFY(!RunGuarded([] { throw std::runtime_error("Boom"); }));
        QVERIFY(RunGuarded([&] { after = true; }));
        QVERIFY(after);
        QCOMPARE(seen.Texts(), QStringList{"Boom."});
    }

    // sendEvent returns false for the event whose handler threw, and the message has already been
    // shown by then. The second event reaches the handler (events becomes 2) and returns true,
    // with no second report. Zero pending answers shows that exactly one box used the queued Ok.
    void exceptionInAnEventHandlerIsShownAndTheLoopGoesOn()
    {
        DialogRecorder seen;
        DialogSeam::SetNextAnswer(QMessageBox::Ok);
        TFailingObject target;
        QEvent failing(TFailingObject::FailType());
        QVERIFY(!QCoreApplication::sendEvent(&target, &failing));
        QCOMPARE(seen.Texts(), QStringList{"The disk is full."});
        // The program goes on: the next event is handled and nothing more is reported.
        QEvent next(TFailingObject::FailType());
        QVERIFY(QCoreApplication::sendEvent(&target, &next));
        QCOMPARE(target.events, 2);
        QCOMPARE(seen.Texts().size(), 1);
        QCOMPARE(DialogSeam::PendingAnswers(), 0);
    }

    // The lambda is queued and runs later from the event loop. QTRY_COMPARE keeps the loop turning
    // until the report appears, showing that failures in posted calls reach the same handler.
    void exceptionInAPostedCallIsShown()
    {
        DialogRecorder seen;
        DialogSeam::SetNextAnswer(QMessageBox::Ok);
        QObject target;
        QMetaObject::invokeMethod(
            &target, [] { throw std::runtime_error("Posted failure"); }, Qt::QueuedConnection);
        QTRY_COMPARE(seen.Texts(), QStringList{"Posted failure."});
    }

    void screenCursorIsShown_data()
    {
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("shape");
        QTest::newRow("hourglass") << int(TCursor::crHourGlass) << int(Qt::WaitCursor);
        QTest::newRow("sql wait") << int(TCursor::crSQLWait) << int(Qt::WaitCursor);
        QTest::newRow("hand") << int(TCursor::crHandPoint) << int(Qt::PointingHandCursor);
        QTest::newRow("ibeam") << int(TCursor::crIBeam) << int(Qt::IBeamCursor);
        QTest::newRow("arrow") << int(TCursor::crArrow) << int(Qt::ArrowCursor);
    }
    // Each TCursor becomes the application override cursor with the mapped Qt shape; hourglass and
    // SQL wait both map to the wait shape. crDefault removes the override entirely.
    void screenCursorIsShown()
    {
        QFETCH(int, cursor);
        QFETCH(int, shape);
        SetScreenCursor(static_cast<TCursor>(cursor));
        QVERIFY(QGuiApplication::overrideCursor() != nullptr);
        QCOMPARE(int(QGuiApplication::overrideCursor()->shape()), shape);
        SetScreenCursor(TCursor::crDefault);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    // QGuiApplication's override cursors form a stack that needs one restore per set. Three sets
    // followed by a single crDefault leaving nothing shows that SetScreenCursor replaces the top
    // instead of pushing.
    void screenCursorChangesNeverStack()
    {
        SetScreenCursor(TCursor::crHourGlass);
        SetScreenCursor(TCursor::crSQLWait);
        SetScreenCursor(TCursor::crHandPoint);
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
        SetScreenCursor(TCursor::crDefault);
        // One restore undoes everything: no override cursor is left behind.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    // GetDoubleClickTime must read the style hint on every call: it returns 250 after the change
    // and the old value after the restore. The restore also keeps later tests on the desktop's own
    // value.
    void doubleClickTimeFollowsTheDesktop()
    {
        const int old = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(250);
        QCOMPARE(GetDoubleClickTime(), 250U);
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(old);
        QCOMPARE(GetDoubleClickTime(), std::uint32_t(old));
    }

    // b - a is computed in 32 bits. If the clock ran backwards, the difference would wrap to
    // nearly 2^32 and fail the 60000 ms bound. An installed source's value comes back unchanged,
    // and clearing it returns to the real clock, which is checked against b again.
    void millisecondClock()
    {
        const std::uint32_t a = TimeGetTime();
        const std::uint32_t b = TimeGetTime();
        QVERIFY(std::uint32_t(b - a) < 60000U); // steady: never runs backwards
        SetTimeGetTimeSource([] { return 0xFFFFFFF0U; });
        QCOMPARE(TimeGetTime(), 0xFFFFFFF0U);
        SetTimeGetTimeSource({});
        QVERIFY(std::uint32_t(TimeGetTime() - b) < 60000U);
    }

    // FocusNextControl must skip the click-only, hidden and disabled edits and land on the button.
    // From the button it wraps around to the first edit.
    void focusMovesToTheNextTabStop()
    {
        QWidget form;
        auto* layout = new QVBoxLayout(&form);
        auto* first = new QLineEdit;
        auto* clickOnly = new QLineEdit;
        auto* hidden = new QLineEdit;
        auto* disabled = new QLineEdit;
        auto* last = new QPushButton("OK");
        clickOnly->setFocusPolicy(Qt::ClickFocus);
        disabled->setEnabled(false);
        for (QWidget* w : {static_cast<QWidget*>(first), static_cast<QWidget*>(clickOnly),
                           static_cast<QWidget*>(hidden), static_cast<QWidget*>(disabled),
                           static_cast<QWidget*>(last)})
            layout->addWidget(w);
        hidden->hide();
        form.show();
        // Focus changes only take effect in the active window, so the test waits for activation
        // before calling setFocus.
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        first->setFocus();
        FocusNextControl(first);
        QCOMPARE(QApplication::focusWidget(), last);
        FocusNextControl(last);
        QCOMPARE(QApplication::focusWidget(), first);
    }
};

int main(int argc, char** argv)
{
    // Set before PrepareApplication and before the application object exists, because Qt reads the
    // variable at start-up; windowsAreNotScaled then checks that it had no effect.
    qputenv("QT_SCALE_FACTOR", "2");
    PrepareApplication();
    TApplication app(argc, argv);
    TestPlatformGui test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_platformgui.moc"
