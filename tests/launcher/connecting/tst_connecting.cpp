/*
 * Tests the connecting splash through free functions: PrepareConnecting, ShowConnecting,
 * SetConnectingText and HideConnecting, with frmConnecting() reporting the current form.
 * frmConnecting() is null until ShowConnecting creates a single top-level TfrmConnecting. Later
 * shows reuse that form and only change its text, until HideConnecting destroys it. cleanup hides
 * the splash after every test, so each test starts with none. AfterRounds queues a hide to run
 * inside the event processing that ShowConnecting itself does.
 */
#include "foundation/Exception.h"
#include "foundation/gui/ccForm.h"
#include "launcher/uConnecting.h"
#include "platform/gui/MainForm.h"

#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QStatusBar>
#include <QTest>
#include <functional>

using namespace cvl;

class TestConnecting : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void animationResource();
    void preparedAheadWithoutSplash();
    void noSplashNoChange();
    void secondShowOnlyChangesText();
    void showAfterHideMakesFreshSplash();
    void layoutOfTheSplash();
    void userCannotDismissIt();
    void shownOverTheMainForm();
    void missingAnimationReachesCaller();
    void hiddenWhileBeingShown_data();
    void hiddenWhileBeingShown();
};

namespace {

// Runs `act` once `depth` rounds of event processing have passed.
void AfterRounds(int depth, std::function<void()> act)
{
    // Each queued call re-queues itself with depth - 1. With depth 2, the first round only posts a
    // second call, and act runs when events are processed again. A depth of 0 or less acts in the
    // first round, like 1.
    QMetaObject::invokeMethod(
        qApp,
        [depth, act] {
            if (depth <= 1)
                act();
            else
                AfterRounds(depth - 1, act);
        },
        Qt::QueuedConnection);
}

} // namespace

void TestConnecting::cleanup()
{
    // Runs after every test function, failed ones included, so a leftover splash never spoils the
    // next test's checks of topLevelWidgets or frmConnecting().
    HideConnecting();
}

void TestConnecting::animationResource()
{
    // The splash loads it itself; make sure it is there and as the splash expects it.
    ShowConnecting(QStringLiteral("Connecting..."));
    QFile file(QStringLiteral(":/RCDATA/CONNECTING"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Checks the GIF89a signature before decoding, then rewinds so QImageReader sees the whole
    // file.
    QCOMPARE(file.read(6), QByteArray("GIF89a"));
    file.seek(0);
    QImageReader reader(&file, "gif");
    QCOMPARE(reader.size(), QSize(64, 64));
    QCOMPARE(reader.imageCount(), 16);
    QCOMPARE(reader.loopCount(), -1); // forever
    int transparentFrames = 0;
    for (int i = 0; i < 16; ++i) {
        const QImage frame = reader.read();
        QVERIFY2(!frame.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(reader.nextImageDelay(), 100);
        if (frame.hasAlphaChannel())
            ++transparentFrames;
    }
    // At least one frame must have transparency; layoutOfTheSplash checks that white shows through
    // it.
    QVERIFY(transparentFrames > 0);
}

void TestConnecting::preparedAheadWithoutSplash()
{
    // What the login form does while the user types: no window, and the show still animates.
    PrepareConnecting();
    QVERIFY(ConnectingPrepared());
    QVERIFY(!frmConnecting());
    // Preparing must create no top-level widget at all, not even a hidden one.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
    ShowConnecting(QStringLiteral("Connecting..."));
    QVERIFY(frmConnecting()->isVisible());
    QVERIFY(frmConnecting()->Animation());
    QCOMPARE(frmConnecting()->Animation()->state(), QMovie::Running);
}

void TestConnecting::noSplashNoChange()
{
    QVERIFY(!frmConnecting());
    SetConnectingText(QStringLiteral("Connecting to 10.0.0.1:9011"));
    QVERIFY(!frmConnecting());
    HideConnecting();
    QVERIFY(!frmConnecting());
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestConnecting::secondShowOnlyChangesText()
{
    ShowConnecting(QStringLiteral("Connecting..."));
    TfrmConnecting* splash = frmConnecting();
    QVERIFY(splash);
    QVERIFY(splash->isVisible());
    QMovie* animation = splash->Animation();
    QVERIFY(animation);
    QCOMPARE(animation->state(), QMovie::Running);
    QCOMPARE(splash->StatusText(), QStringLiteral("Connecting..."));

    ShowConnecting(QStringLiteral("Connecting to 10.1.2.3:9011"));
    // A second show keeps the same form, the same movie and exactly one top-level widget.
    QCOMPARE(frmConnecting(), splash);
    QCOMPARE(splash->Animation(), animation); // loaded once
    QCOMPARE(splash->StatusText(), QStringLiteral("Connecting to 10.1.2.3:9011"));
    QCOMPARE(QApplication::topLevelWidgets().size(), 1);

    SetConnectingText(QStringLiteral("Connecting to host:1"));
    QCOMPARE(splash->StatusText(), QStringLiteral("Connecting to host:1"));
}

void TestConnecting::showAfterHideMakesFreshSplash()
{
    ShowConnecting(QStringLiteral("one"));
    QPointer<TfrmConnecting> first = frmConnecting();
    HideConnecting();
    // QPointer turns null when its QObject is destroyed. It is checked with no event processing in
    // between, so HideConnecting must delete the form before it returns.
    QVERIFY(first.isNull());
    QVERIFY(!frmConnecting());

    ShowConnecting(QStringLiteral("two"));
    TfrmConnecting* second = frmConnecting();
    QVERIFY(second);
    QVERIFY(second->isVisible());
    QCOMPARE(FormTag(second), 5); // placed when created
    QVERIFY(second->Animation());
    QCOMPARE(second->Animation()->state(), QMovie::Running);
}

void TestConnecting::layoutOfTheSplash()
{
    ShowConnecting(QStringLiteral("Connecting..."));
    TfrmConnecting* splash = frmConnecting();
    QCOMPARE(splash->size(), QSize(275, 158));
    auto* image = splash->findChild<QLabel*>(QStringLiteral("Image1"));
    auto* bar = splash->findChild<QStatusBar*>(QStringLiteral("bar"));
    QVERIFY(image && bar);
    // The image's 139 rows plus the bar's 19 fill the 158-pixel height with no gap.
    QCOMPARE(image->geometry(), QRect(0, 0, 275, 139));
    QCOMPARE(bar->geometry(), QRect(0, 139, 275, 19));
    QCOMPARE(image->alignment(), Qt::AlignCenter);
    QVERIFY(splash->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(splash->font().family(), QStringLiteral("Arial"));
    QCOMPARE(splash->font().pixelSize(), 13);
    // White behind the animation's transparent pixels and the status line.
    const QImage shot = splash->grab().toImage();
    // (2, 2) lies in the image area and (270, 150) in the status bar, which spans rows 139 to 157.
    QCOMPARE(shot.pixelColor(2, 2), QColor(Qt::white));
    QCOMPARE(shot.pixelColor(270, 150), QColor(Qt::white));
}

void TestConnecting::userCannotDismissIt()
{
    ShowConnecting(QStringLiteral("Connecting..."));
    TfrmConnecting* splash = frmConnecting();
    const Qt::WindowFlags flags = splash->windowFlags();
    QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinMaxButtonsHint));
    // Escape must neither close nor replace the splash.
    QTest::keyClick(splash, Qt::Key_Escape);
    QVERIFY(splash->isVisible());
    QCOMPARE(frmConnecting(), splash);
}

void TestConnecting::shownOverTheMainForm()
{
    QWidget login;
    login.setGeometry(100, 80, 500, 400);
    os::SetApplicationMainForm(&login);
    ShowConnecting(QStringLiteral("Connecting..."));
    // The main form is cleared right after the show, so the position checked is the one set when
    // the splash appeared. For a 275 by 158 form this gives 100 + 225/2 = 212 and 80 + 242/2 =
    // 201.
    os::SetApplicationMainForm(nullptr);
    TfrmConnecting* splash = frmConnecting();
    QCOMPARE(splash->frameGeometry().topLeft(),
             QPoint(100 + (500 - FormWidth(splash)) / 2, 80 + (400 - FormHeight(splash)) / 2));
}

void TestConnecting::missingAnimationReachesCaller()
{
    ShowConnecting(QStringLiteral("Connecting..."));
    HideConnecting();
    // Unregisters the launcher resource so the animation cannot load. The exception comes after
    // the form exists, leaving a splash with no movie.
    Q_CLEANUP_RESOURCE(launcher);
    QVERIFY_THROWS_EXCEPTION(cvl::Exception, ShowConnecting(QStringLiteral("Connecting...")));
    QVERIFY(frmConnecting());
    QVERIFY(!frmConnecting()->Animation());
    Q_INIT_RESOURCE(launcher);
    // Without this hide, the next show would only change the text of the movie-less form.
    HideConnecting();
    ShowConnecting(QStringLiteral("Connecting..."));
    QVERIFY(frmConnecting()->Animation());
}

void TestConnecting::hiddenWhileBeingShown_data()
{
    QTest::addColumn<int>("rounds");
    // The first round runs while the text is set, the second inside the splash's show handler.
    QTest::newRow("while the text is set") << 1;
    QTest::newRow("while the animation starts") << 2;
}

void TestConnecting::hiddenWhileBeingShown()
{
    QFETCH(int, rounds);
    // As when the login form is closed the moment Login was pressed.
    AfterRounds(rounds, [] { HideConnecting(); });
    ShowConnecting(QStringLiteral("Connecting..."));
    QVERIFY(!frmConnecting());
    // Flushes deferred deletions, so a form disposed of with deleteLater leaves topLevelWidgets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());

    // The interrupted show must leave nothing that keeps a later show from making a visible
    // splash.
    ShowConnecting(QStringLiteral("Connecting..."));
    QVERIFY(frmConnecting() && frmConnecting()->isVisible());
}

// QTEST_MAIN creates the QApplication. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(TestConnecting)
#include "tst_connecting.moc"
