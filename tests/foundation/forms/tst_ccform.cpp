/*
 * Qt Test checks for the form helpers. They cover centring a form over its owner, the active
 * window, the main form or the screen. They also cover saving and loading a form's bounds in the
 * "layout" section of LocalIni, the close rules of busy and idle forms, font sizing on a dense
 * screen, the progress bar's stepping and range, and controls that take on the suite look when
 * shown. initTestCase copies install.ini into a temporary folder, points the program folder there
 * and only then builds a GlobalsScope, so every setting the tests write lands in a throwaway copy.
 * cleanupTestCase undoes the two steps in reverse order, and cleanup drops any main form a test
 * registered so it cannot move another test's centring.
 */
#include "foundation/Globals.h"
#include "foundation/gui/ccForm.h"
#include "foundation/gui/ccStandard.h"
#include "foundation/gui/ccWin32.h"
#include "platform/gui/MainForm.h"
#include "platform/os/Folders.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace cvl;

namespace {

// A form that counts how often its own close query was asked.
class CountingForm : public TCVForm
{
public:
    using TCVForm::TCVForm;
    // Counts every call to FormCloseQuery, so a test can tell whether the base form asked at all
    // (busy) or asked once per close attempt.
    int queries = 0;
    // What FormCloseQuery returns; false makes the form refuse close() and accept().
    bool answer = true;

protected:
    bool FormCloseQuery() override
    {
        ++queries;
        return answer;
    }
};

// Reads the bounds through the same FormLeft/FormTop/FormWidth/FormHeight accessors the helpers
// use, so expected and actual values come from one source.
QRect Bounds(const QWidget* w)
{
    return QRect(FormLeft(w), FormTop(w), FormWidth(w), FormHeight(w));
}

// Shows the window at `bounds` as the active one.
bool ShowActive(QWidget& w, const QRect& bounds)
{
    w.setGeometry(bounds);
    w.show();
    w.activateWindow();
    // Returns false if the window never becomes active within the default wait; callers wrap it in
    // QVERIFY because the active-window cases mean nothing otherwise.
    return QTest::qWaitForWindowActive(&w);
}

} // namespace

class TestCcForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void centerOverOwner_data();
    void centerOverOwner();
    void centerFallsBackToMainFormThenScreen();
    void centerOverActiveWindow();
    void centerNilDoesNothing();

    void formLocationRoundTrip();
    void formLocationIncomplete_data();
    void formLocationIncomplete();
    void formLocationAfterClearingLayout();

    void busyFormRefusesToClose();
    void idleFormAsksItsCloseQuery();
    void escapeClosesOnlyThroughCancelButton();
    void layoutKeepsPixelFontsOnDenseScreen();

    void stepIt_data();
    void stepIt();
    void progressBarKeepsPositionInRange();
    void controlsLoadThemselves_data();
    void controlsLoadThemselves();

private:
    // Lives as long as the test object, so the copied install.ini stays on disk for every test
    // function.
    QTemporaryDir FDir;
    std::unique_ptr<GlobalsScope> FGlobals;
};

void TestCcForm::initTestCase()
{
    QVERIFY(FDir.isValid());
    const QString installIni = os::ProgramFolder() + QStringLiteral("install.ini");
    // QFile::copy fails if the source is missing or the target already exists; either way no test
    // should run against the real folder.
    QVERIFY(QFile::copy(installIni, FDir.filePath(QStringLiteral("install.ini"))));
    // Must come before the GlobalsScope is built, so the scope starts with the temporary folder as
    // the program folder.
    os::SetProgramFolderOverride(FDir.path());
    FGlobals = std::make_unique<GlobalsScope>(QApplication::arguments());
    // Later tests dereference LocalIni without checking it.
    QVERIFY(LocalIni);
}

void TestCcForm::cleanupTestCase()
{
    // Globals go first, while the override still points at the folder they were built on.
    FGlobals.reset();
    os::SetProgramFolderOverride(QString());
}

void TestCcForm::cleanup()
{
    // Several tests register a stack-allocated main form; leaving the pointer set after that
    // widget is gone would affect the next centring.
    os::SetApplicationMainForm(nullptr);
}

void TestCcForm::centerOverOwner_data()
{
    QTest::addColumn<QRect>("owner");
    QTest::addColumn<QSize>("form");
    QTest::addColumn<QPoint>("expected");
    // (400 - 405) div 2 = -2: division truncates toward zero.
    QTest::newRow("wider by five")
        << QRect(100, 50, 400, 300) << QSize(405, 200) << QPoint(98, 100);
    // Worked: left 10 + (300 - 101) / 2 = 10 + 99 = 109, top 20 + (200 - 51) / 2 = 20 + 74 = 94.
    QTest::newRow("smaller") << QRect(10, 20, 300, 200) << QSize(101, 51) << QPoint(109, 94);
    // Larger than the owner gives negative offsets: (200 - 300) / 2 = -50, and (100 - 301) / 2 =
    // -201 / 2 truncates to -100.
    QTest::newRow("larger: negative")
        << QRect(0, 0, 200, 100) << QSize(300, 301) << QPoint(-50, -100);
}

void TestCcForm::centerOverOwner()
{
    QFETCH(QRect, owner);
    QFETCH(QSize, form);
    QFETCH(QPoint, expected);
    QWidget ownerForm;
    ownerForm.setGeometry(owner);
    // The owner walk starts at a control inside the owner form.
    auto* control = new QLabel(&ownerForm);
    // The dialog is parented to a child label, yet the expected position uses ownerForm's
    // geometry, so the helper must climb from the control to its top-level form.
    TCVForm dialog(control);
    dialog.resize(form);
    CenterForm(&dialog);
    QCOMPARE(Bounds(&dialog), QRect(expected, form));
    // A tag of 5 is what these tests read as "centred"; loading a saved location sets it too.
    QCOMPARE(FormTag(&dialog), 5);
}

void TestCcForm::centerFallsBackToMainFormThenScreen()
{
    TCVForm dialog;
    dialog.resize(401, 201);
    // No active window, no owner, no main form (as while the first form is being built).
    CenterForm(&dialog);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Only the screen's width and height enter the sum, not its origin; on a 1920 x 1080 screen
    // the left is (1920 - 401) / 2 = 759.
    QCOMPARE(Bounds(&dialog).topLeft(),
             QPoint((screen.width() - 401) / 2, (screen.height() - 201) / 2));

    QWidget main;
    main.setGeometry(30, 40, 501, 301);
    os::SetApplicationMainForm(&main);
    CenterForm(&dialog);
    // The main form takes precedence over the screen: (501 - 401) / 2 = 50 and (301 - 201) / 2 =
    // 50, giving (80, 90).
    QCOMPARE(Bounds(&dialog).topLeft(), QPoint(30 + 100 / 2, 40 + 100 / 2));
}

void TestCcForm::centerOverActiveWindow()
{
    QWidget active;
    QVERIFY(ShowActive(active, QRect(200, 100, 300, 200)));
    const QRect reference = Bounds(&active);

    QWidget owner;
    owner.setGeometry(0, 0, 100, 100);
    TCVForm dialog(&owner);
    dialog.resize(100, 50);
    CenterForm(&dialog);
    // The active window wins over the owner at (0, 0): the expected position uses only the active
    // window's bounds.
    QCOMPARE(Bounds(&dialog).topLeft(), QPoint(reference.left() + (reference.width() - 100) / 2,
                                               reference.top() + (reference.height() - 50) / 2));

    // The active window itself is centred over its owner.
    TCVForm self(&owner);
    QVERIFY(ShowActive(self, QRect(500, 500, 40, 20)));
    CenterForm(&self);
    // When the form is itself the active window it falls back to its owner. FormWidth and
    // FormHeight are read after showing because the platform may adjust the requested 40 x 20.
    QCOMPARE(Bounds(&self).topLeft(),
             QPoint((100 - FormWidth(&self)) / 2, (100 - FormHeight(&self)) / 2));

    // Active and without an owner: over the main form, else on the screen.
    TCVForm alone;
    QVERIFY(ShowActive(alone, QRect(500, 500, 40, 20)));
    QWidget main;
    main.setGeometry(10, 20, 300, 200);
    os::SetApplicationMainForm(&main);
    CenterForm(&alone);
    QCOMPARE(Bounds(&alone).topLeft(),
             QPoint(10 + (300 - FormWidth(&alone)) / 2, 20 + (200 - FormHeight(&alone)) / 2));
    // With no owner and no main form the only remaining reference is the primary screen.
    os::SetApplicationMainForm(nullptr);
    CenterForm(&alone);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(Bounds(&alone).topLeft(), QPoint((screen.width() - FormWidth(&alone)) / 2,
                                              (screen.height() - FormHeight(&alone)) / 2));
}

void TestCcForm::centerNilDoesNothing()
{
    CenterForm(nullptr);
    CenterSuiteForm(nullptr);
    // Every nil call must return quietly, and saving for nil must leave no key containing the
    // name.
    QVERIFY(!LoadFormLocation(nullptr, QStringLiteral("frmNone")));
    SaveFormLocation(nullptr, QStringLiteral("frmNone"));
    QVERIFY(LocalIni->ReadSection(QStringLiteral("layout"))
                .filter(QStringLiteral("frmNone"))
                .isEmpty());
}

void TestCcForm::formLocationRoundTrip()
{
    TCVForm saved;
    saved.setGeometry(-20, 33, 310, 190);
    SaveFormLocation(&saved, QStringLiteral("frmTrip"));
    const QString section = QStringLiteral("layout");
    // Five keys in this order: top, left, width, height and monitor, each prefixed by the form
    // name.
    QCOMPARE(LocalIni->ReadSection(section),
             QStringList({QStringLiteral("frmTripformtop"), QStringLiteral("frmTripformleft"),
                          QStringLiteral("frmTripformwidth"), QStringLiteral("frmTripformheight"),
                          QStringLiteral("frmTripformmonitor")}));
    // The default of -1 shows the monitor key was really written, with 0 for the screen the form
    // is on.
    QCOMPARE(LocalIni->ReadInteger(section, QStringLiteral("frmTripformmonitor"), -1), 0);

    TCVForm loaded;
    loaded.setGeometry(0, 0, 50, 50);
    QVERIFY(LoadFormLocation(&loaded, QStringLiteral("frmTrip")));
    // A negative left survives the round trip unchanged.
    QCOMPARE(Bounds(&loaded), QRect(-20, 33, 310, 190));
    QCOMPARE(FormTag(&loaded), 5);
}

void TestCcForm::formLocationIncomplete_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // Each row spoils exactly one of the four keys: deleted, out of range (99999, 123456) or not
    // an integer ("12px").
    QTest::newRow("missing") << QStringLiteral("formwidth") << QString();
    QTest::newRow("99999") << QStringLiteral("formheight") << QStringLiteral("99999");
    QTest::newRow("above") << QStringLiteral("formtop") << QStringLiteral("123456");
    QTest::newRow("not a number") << QStringLiteral("formleft") << QStringLiteral("12px");
}

void TestCcForm::formLocationIncomplete()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QString section = QStringLiteral("layout");
    const QString name = QStringLiteral("frmPart");
    // All four keys start valid, so the row's change alone decides the outcome.
    for (const char* k : {"formtop", "formleft", "formwidth", "formheight"})
        LocalIni->WriteInteger(section, name + QLatin1String(k), 10);
    if (value.isNull())
        LocalIni->DeleteKey(section, name + key);
    else
        LocalIni->WriteString(section, name + key, value);

    QWidget owner;
    owner.setGeometry(100, 100, 300, 300);
    TCVForm form(&owner);
    form.resize(100, 80);
    QVERIFY(!LoadFormLocation(&form, name));
    // A failed load centres instead: 100 + (300 - 100) / 2 = 200 and 100 + (300 - 80) / 2 = 210.
    QCOMPARE(Bounds(&form), QRect(200, 210, 100, 80)); // centred over the owner
    QCOMPARE(FormTag(&form), 5);
}

void TestCcForm::formLocationAfterClearingLayout()
{
    TCVForm form;
    form.setGeometry(5, 6, 70, 80);
    SaveFormLocation(&form, QStringLiteral("frmClear"));
    // Clearing the section removes the saved keys, so the load fails and centres: (170 - 70) / 2 =
    // 50 and (180 - 80) / 2 = 50.
    Global->ClearLocalSection(QStringLiteral("layout"));
    QWidget owner;
    owner.setGeometry(0, 0, 170, 180);
    TCVForm again(&owner);
    again.resize(70, 80);
    QVERIFY(!LoadFormLocation(&again, QStringLiteral("frmClear")));
    QCOMPARE(Bounds(&again).topLeft(), QPoint(50, 50));
}

void TestCcForm::busyFormRefusesToClose()
{
    CountingForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.SetFormBusy(true);
    // While busy, close, reject and accept all leave the form up, and the close query is never
    // consulted.
    QVERIFY(!form.close());
    form.reject();
    form.accept();
    QVERIFY(form.isVisible());
    QCOMPARE(form.queries, 0);

    form.SetFormBusy(false);
    QVERIFY(form.close());
    QVERIFY(!form.isVisible());
    // Once idle, a single close asks the query exactly once.
    QCOMPARE(form.queries, 1);
}

void TestCcForm::idleFormAsksItsCloseQuery()
{
    CountingForm form;
    form.answer = false;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!form.close());
    form.accept();
    QVERIFY(form.isVisible());
    // close() and accept() each asked once and were both refused.
    QCOMPARE(form.queries, 2);
    form.answer = true;
    form.accept();
    QVERIFY(!form.isVisible());
    // The second accept passes the query and records the Accepted result.
    QCOMPARE(form.result(), int(QDialog::Accepted));
}

void TestCcForm::escapeClosesOnlyThroughCancelButton()
{
    TCVForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The form has no cancel button, so Escape must not close it.
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(form.isVisible());
}

void TestCcForm::layoutKeepsPixelFontsOnDenseScreen()
{
    // The test runs with a font density of 144 (see main): a 10-point font would be 20 pixels.
    TCVForm form;
    QFont designed(QStringLiteral("Arial"));
    designed.setPointSize(10);
    form.setFont(designed);
    auto* label = new QLabel(QStringLiteral("Text"), &form);
    QFont bold = designed;
    bold.setPointSize(8);
    label->setFont(bold);
    auto* plain = new QLabel(QStringLiteral("Text"), &form);
    label->setGeometry(3, 4, 100, 21);
    form.resize(275, 158);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // At 144 dpi a 10-point font would be 20 pixels; 13 is 10 points at 96 dpi (13.33 truncated),
    // so the form uses pixel sizes that ignore screen density.
    QCOMPARE(form.font().pixelSize(), 13);
    QCOMPARE(plain->font().pixelSize(), 13);
    // The child's own 8-point font becomes 8 * 96 / 72 = 10.67, rounded to 11, while the plain
    // label inherits the form's 13.
    QCOMPARE(label->font().pixelSize(), 11);
    QCOMPARE(label->geometry(), QRect(3, 4, 100, 21));
    QCOMPARE(form.size(), QSize(275, 158));
    // Neither the child geometry nor the form size grew, and the form reports that it did no
    // scaling.
    QVERIFY(!form.Scaled());
}

void TestCcForm::stepIt_data()
{
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("iStep");
    QTest::addColumn<double>("advance");
    // Rows pin the rule: iStep of 0, 0.5 or negative advances by Step (1, 1, 4, 3), while 1 and
    // 2.5 advance by iStep itself.
    QTest::newRow("0: one step") << 1.0 << 0.0 << 1.0;
    QTest::newRow("0.5: one step") << 1.0 << 0.5 << 1.0;
    QTest::newRow("1") << 1.0 << 1.0 << 1.0;
    QTest::newRow("2.5") << 1.0 << 2.5 << 2.5;
    QTest::newRow("0 with step 4") << 4.0 << 0.0 << 4.0;
    QTest::newRow("negative: one step") << 3.0 << -5.0 << 3.0;
}

void TestCcForm::stepIt()
{
    QFETCH(double, step);
    QFETCH(double, iStep);
    QFETCH(double, advance);
    TccProgressBar bar;
    // A fresh bar steps by 1.
    QCOMPARE(bar.Step(), 1.0);
    bar.SetMax(100);
    bar.SetStep(step);
    bar.SetPosition(10);
    bar.StepIt(iStep);
    QCOMPARE(bar.Position(), 10 + advance);
}

void TestCcForm::progressBarKeepsPositionInRange()
{
    TccProgressBar bar;
    bar.SetMin(0);
    bar.SetMax(200);
    bar.SetPosition(50);
    // value() is the widget's integer scale: position 50 of 200 is a quarter of it, whatever
    // maximum() the bar chose.
    QCOMPARE(bar.value(), bar.maximum() / 4);
    bar.SetPosition(250);
    // A position above Max is clamped to Max.
    QCOMPARE(bar.Position(), 200.0);
    bar.SetMin(300);
    QCOMPARE(bar.Max(), 300.0);
    // Raising Min above Max drags Max up to 300, and the position follows into the new range.
    QCOMPARE(bar.Position(), 300.0);
}

void TestCcForm::controlsLoadThemselves_data()
{
    QTest::addColumn<bool>("suiteWindow");
    QTest::newRow("in a suite window") << true;
    QTest::newRow("made in code for another window") << false;
}

void TestCcForm::controlsLoadThemselves()
{
    // As a layout builds a window: the controls with their properties set, and no loaded step
    // called by the form. Shown, a suite window's controls have the suite's look.
    QFETCH(bool, suiteWindow);
    // The same controls are placed in a TCVForm and in a plain QDialog to separate suite behaviour
    // from the controls' own.
    std::unique_ptr<QDialog> window =
        suiteWindow ? std::make_unique<TCVForm>() : std::make_unique<QDialog>();
    auto* bar = new TccProgressBar(window.get());
    auto* edit = new TccEdit(window.get());
    edit->SetBorderType(TBorderType::btRequired);
    auto* button = new TccButton(window.get());
    button->setGeometry(0, 40, 80, 25);
    // Before showing, both windows' controls still have the native look, so the suite look is
    // applied on show and not on construction.
    QVERIFY(bar->NativeStyle());
    QVERIFY(button->styleSheet().isEmpty());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(!bar->NativeStyle(), suiteWindow);
    QCOMPARE(!button->styleSheet().isEmpty(), suiteWindow);
    // The focused colour is set only in a suite window; the green required border comes from the
    // edit itself in both.
    QCOMPARE(edit->Styles().StyleFocused.Color == QColor(255, 255, 204), suiteWindow);
    QCOMPARE(edit->Styles().Style.BorderColor, QColor(0, 128, 0));
    // Once: the loaded step does not run again when the window is shown again.
    button->setStyleSheet(QString());
    window->hide();
    window->show();
    QVERIFY(button->styleSheet().isEmpty());
}

int main(int argc, char** argv)
{
    // A dense screen, on which anything scaled by density would grow by half.
    qputenv("QT_FONT_DPI", "144");
    QApplication app(argc, argv);
    TestCcForm test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ccform.moc"
