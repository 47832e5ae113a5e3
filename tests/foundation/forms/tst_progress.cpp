/*
 * Tests the single progress window that the free functions ShowProgress, UpdateProgress,
 * SetProgress, RefreshProgress, HideProgress and SetProgressBar share, reached through
 * frmProgress(). Each test makes these calls and then checks the window's label, bar, animation,
 * flags and geometry. The cleanup slot runs after every test and every data row. It hides the
 * window and clears bRtcCallBusy, so each test starts with no window and with event processing
 * allowed. TPostedProbe posts a queued event, which shows whether a progress call ran the event
 * loop.
 */
#include "foundation/Globals.h"
#include "foundation/gui/ccProgress.h"
#include "foundation/gui/ccStandard.h"
#include "foundation/gui/ccWin32.h"
#include "platform/gui/MainForm.h"

#include <QApplication>
#include <QMovie>
#include <QTest>
#include <memory>

using namespace cvl;

namespace {

// True once an event posted now has been delivered. The flag outlives the probe, since the event
// may still be waiting when the probe goes.
class TPostedProbe
{
public:
    // The queued lambda runs only when posted events are processed, so Ran() turns true only if
    // something after construction processed events.
    TPostedProbe()
    {
        // The lambda captures its own copy of the shared pointer, not the probe, so a late
        // delivery writes to a flag that is still alive.
        QMetaObject::invokeMethod(
            qApp, [ran = FRan] { *ran = true; }, Qt::QueuedConnection);
    }
    bool Ran() const { return *FRan; }

private:
    // Owned jointly by the probe and the queued lambda; it is freed when both are gone.
    std::shared_ptr<bool> FRan = std::make_shared<bool>(false);
};

} // namespace

class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void nothingWithoutWindow();
    void showTwiceKeepsOneWindow();
    void updateRules_data();
    void updateRules();
    void setProgress_data();
    void setProgress();
    void setProgressBarOnAnyBar();
    void busyCallStopsEventProcessing_data();
    void busyCallStopsEventProcessing();
    void closedByUserOnlyHides();
    void layout();
    void placedOverTheMainForm();
};

// bRtcCallBusy is cleared before processing events, so probe events left queued by a busy row are
// delivered here and not during the next test.
void TestProgress::cleanup()
{
    HideProgress();
    bRtcCallBusy = false;
    QCoreApplication::processEvents();
}

// With no window shown, each call is a no-op. None of them creates the window, and SetProgressBar
// takes a null bar without effect.
void TestProgress::nothingWithoutWindow()
{
    UpdateProgress(QStringLiteral("text"), 1);
    SetProgress(0, 1, 2);
    RefreshProgress();
    HideProgress();
    SetProgressBar(nullptr, 0, 1, 2);
    QVERIFY(!frmProgress());
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// A second ShowProgress reuses the window, hides the bar again and replaces the label.
// HideProgress clears the global pointer at once, but the widget only goes away on deferred
// deletion, which the test forces before counting top-level widgets.
void TestProgress::showTwiceKeepsOneWindow()
{
    ShowProgress(QStringLiteral("Downloading CVLCLIENT.EXE"));
    TfrmProgress* window = frmProgress();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(!window->Progressbar()->isVisible());
    // The animation plays as soon as the window shows, while the bar waits for UpdateProgress with
    // mode 1.
    QCOMPARE(window->Animation()->state(), QMovie::Running);
    UpdateProgress(QString(), 1);
    QVERIFY(window->Progressbar()->isVisible());

    ShowProgress(QStringLiteral("Unpacking"));
    QCOMPARE(frmProgress(), window);
    QCOMPARE(QApplication::topLevelWidgets().size(), 1);
    QVERIFY(!window->Progressbar()->isVisible()); // hidden again
    QCOMPARE(window->lblText()->text(), QStringLiteral("Unpacking"));

    HideProgress();
    QVERIFY(!frmProgress());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Per the rows, mode 1 shows the bar, mode 2 hides it, and 0 or 7 leave it as it was. Text that is
// empty, blank or only control characters leaves the label at "start". Any other text is set as
// given, blanks included.
void TestProgress::updateRules_data()
{
    QTest::addColumn<bool>("barBefore");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("barMode");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("barAfter");
    QTest::newRow("blanks, show bar") << false << "   " << 1 << "start" << true;
    QTest::newRow("word between blanks, leave bar")
        << true << "  word  " << 0 << "  word  " << true;
    QTest::newRow("leave hidden bar") << false << "next" << 7 << "next" << false;
    QTest::newRow("hide bar") << true << "x" << 2 << "x" << false;
    QTest::newRow("control characters are blank") << false << "\t\r\n" << 0 << "start" << false;
    QTest::newRow("empty") << true << "" << 2 << "start" << false;
}

void TestProgress::updateRules()
{
    QFETCH(bool, barBefore);
    QFETCH(QString, text);
    QFETCH(int, barMode);
    QFETCH(QString, label);
    QFETCH(bool, barAfter);
    // Cleanup hid the previous window, so each row gets a new window labelled "start".
    ShowProgress(QStringLiteral("start"));
    frmProgress()->Progressbar()->setVisible(barBefore);
    UpdateProgress(text, barMode);
    QCOMPARE(frmProgress()->lblText()->text(), label);
    QCOMPARE(frmProgress()->Progressbar()->isVisible(), barAfter);
}

// The rows show SetProgress widening the range to hold the position. With 0,150,100 the max is
// raised to 150. With 10,5,100 the position is raised to the min, 10. With 50,60,20 the max below
// the position becomes 60. The bar stores doubles, so counts near the int limit come back exactly.
void TestProgress::setProgress_data()
{
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("max");
    QTest::addColumn<double>("barMin");
    QTest::addColumn<double>("barMax");
    QTest::addColumn<double>("barPosition");
    QTest::newRow("beyond the maximum") << 0 << 150 << 100 << 0.0 << 150.0 << 150.0;
    QTest::newRow("below the minimum") << 10 << 5 << 100 << 10.0 << 100.0 << 10.0;
    QTest::newRow("maximum below minimum") << 50 << 60 << 20 << 50.0 << 60.0 << 60.0;
    QTest::newRow("plain") << 0 << 40 << 80 << 0.0 << 80.0 << 40.0;
    QTest::newRow("large byte counts")
        << 0 << 2000000000 << 2100000000 << 0.0 << 2100000000.0 << 2000000000.0;
}

void TestProgress::setProgress()
{
    QFETCH(int, min);
    QFETCH(int, position);
    QFETCH(int, max);
    QFETCH(double, barMin);
    QFETCH(double, barMax);
    QFETCH(double, barPosition);
    ShowProgress(QStringLiteral("x"));
    TccProgressBar* bar = frmProgress()->Progressbar();
    // Start from a range the new values cross in both directions.
    SetProgress(500, 600, 700);
    // The bar was hidden by ShowProgress, so this call must also show it.
    SetProgress(min, position, max);
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->Min(), barMin);
    QCOMPARE(bar->Max(), barMax);
    QCOMPARE(bar->Position(), barPosition);
}

// SetProgressBar works on any bar it is given, in any host. It shows the bar and moves it without
// touching the progress window.
void TestProgress::setProgressBarOnAnyBar()
{
    QWidget host;
    auto* bar = new TccProgressBar(&host);
    bar->hide();
    host.show();
    SetProgressBar(bar, 0, 3, 4);
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->Position(), 3.0);
    QVERIFY(!frmProgress());
}

void TestProgress::busyCallStopsEventProcessing_data()
{
    QTest::addColumn<bool>("busy");
    QTest::newRow("idle: events run") << false;
    QTest::newRow("call pending: none run") << true;
}

// While bRtcCallBusy is set, SetProgress, UpdateProgress and RefreshProgress must not process
// events, so each probe stays unrun. When idle, each call processes events. Every probe gets its
// own block, so one probe's event cannot answer for the next.
void TestProgress::busyCallStopsEventProcessing()
{
    QFETCH(bool, busy);
    ShowProgress(QStringLiteral("x"));
    bRtcCallBusy = busy;
    {
        TPostedProbe probe;
        SetProgress(0, 1, 10);
        QCOMPARE(probe.Ran(), !busy);
    }
    {
        TPostedProbe probe;
        UpdateProgress(QStringLiteral("y"), 0);
        QCOMPARE(probe.Ran(), !busy);
    }
    {
        TPostedProbe probe;
        RefreshProgress();
        QCOMPARE(probe.Ran(), !busy);
        // Clearing the flag and processing events delivers the probes still queued, before the row
        // ends.
        bRtcCallBusy = false;
        QCoreApplication::processEvents();
    }
}

// The close box only hides the window. frmProgress still returns it, UpdateProgress relabels it
// without showing it, and only ShowProgress makes it visible again.
void TestProgress::closedByUserOnlyHides()
{
    ShowProgress(QStringLiteral("one"));
    TfrmProgress* window = frmProgress();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(window->close()); // the close box
    QVERIFY(!window->isVisible());
    QCOMPARE(frmProgress(), window);
    UpdateProgress(QStringLiteral("two"), 1);
    QCOMPARE(window->lblText()->text(), QStringLiteral("two"));
    QVERIFY(!window->isVisible());
    ShowProgress(QStringLiteral("three"));
    QCOMPARE(frmProgress(), window);
    QVERIFY(window->isVisible());
}

// Pins the window's title, size, flags, font, child rectangles and the bar's defaults as shown.
void TestProgress::layout()
{
    ShowProgress(QStringLiteral("Layout"));
    TfrmProgress* w = frmProgress();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(w->windowTitle(), QStringLiteral("Running ..."));
    QCOMPARE(w->size(), QSize(357, 96));
    const Qt::WindowFlags flags = w->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(w->font().family(), QStringLiteral("Arial"));
    QCOMPARE(w->font().pixelSize(), 13);
    QCOMPARE(w->Animate1()->geometry(), QRect(0, 0, 365, 66));
    QCOMPARE(w->ccPanel1()->geometry(), QRect(0, 54, 357, 42));
    QCOMPARE(w->lblText()->geometry(), QRect(0, 0, 357, 25));
    // Mode 1 makes the bar visible so its geometry can be read. Its bottom of 41 is the panel's
    // last row: QRect::bottom is top + height - 1, and the panel is 42 high.
    UpdateProgress(QString(), 1);
    const QRect bar = w->Progressbar()->geometry();
    QCOMPARE(bar.left(), 0);
    QCOMPARE(bar.width(), 357);
    QCOMPARE(bar.bottom(), 41); // at the bottom of the panel
    QCOMPARE(w->Progressbar()->Max(), 100.0);
    QCOMPARE(w->Progressbar()->Step(), 1.0);
    QVERIFY(!w->Progressbar()->NativeStyle());
    QCOMPARE(w->Animation()->frameRect().size(), QSize(272, 60));
    // The layout stops on the 22nd frame: the one after it is never shown, the first comes next.
    QVERIFY(w->Animation()->frameCount() > 22);
    QMovie* movie = w->Animation();
    // Paused so the movie's timer cannot advance frames while the loop steps through them by hand.
    movie->setPaused(true);
    while (movie->currentFrameNumber() < 21)
        QVERIFY(movie->jumpToNextFrame());
    movie->jumpToNextFrame();
    QCOMPARE(movie->currentFrameNumber(), 0);

    // A sizeable border: the panel keeps to the bottom, its text and bar take its width.
    QVERIFY(w->minimumSize() != w->maximumSize());
    // The panel's top of 108 is 150 - 42, so it stays on the bottom edge, while the animation
    // keeps its fixed rectangle. QTRY_COMPARE waits for the layout to apply after the resize.
    w->resize(500, 150);
    QTRY_COMPARE(w->ccPanel1()->geometry(), QRect(0, 108, 500, 42));
    QCOMPARE(w->lblText()->geometry(), QRect(0, 0, 500, 25));
    QCOMPARE(w->Progressbar()->geometry(), QRect(0, 25, 500, bar.height()));
    QCOMPARE(w->Animate1()->geometry(), QRect(0, 0, 365, 66));
}

// The main form is unregistered right after ShowProgress, so placement happens inside that call.
// For a frame 361 wide, x = 20 + (701 - 361) / 2 = 190.
void TestProgress::placedOverTheMainForm()
{
    QWidget main;
    main.setGeometry(20, 30, 701, 500);
    os::SetApplicationMainForm(&main);
    ShowProgress(QStringLiteral("x"));
    os::SetApplicationMainForm(nullptr);
    const QRect frame = frmProgress()->frameGeometry();
    QCOMPARE(frame.topLeft(),
             QPoint(20 + (701 - frame.width()) / 2, 30 + (500 - frame.height()) / 2));
}

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
