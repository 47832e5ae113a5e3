// The advanced settings dialog and the login form's Advanced menu: the real windows on the
// offscreen platform, typed into and clicked. Message boxes and the password prompt are answered
// through the dialog seam, or, where it matters, driven as the real modal windows they are.
#include "ClickClock.h"
#include "DialogRecorder.h"
#include "TestSupport.h"
#include "foundation/Globals.h"
#include "foundation/IniFiles.h"
#include "foundation/Utilities.h"
#include "foundation/gui/ccStandard.h"
#include "launcher/AdvancedStub.h"
#include "launcher/TestConnectivity.h"
#include "launcher/uLogin.h"
#include "platform/gui/DialogSeam.h"
#include "platform/gui/MainForm.h"
#include "platform/gui/MessageDialog.h"
#include "platform/os/Folders.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <sys/inotify.h>
#include <unistd.h>

using namespace cvl;

namespace {

// Only a safety net: a window normally comes up within milliseconds, but a sanitized build on a
// busy machine may take seconds.
constexpr int kWait = 60000;

// The exact question OK asks before it saves; okSaves matches the recorded message box against it
// word for word, double blank included.
const QString kConfirmSave =
    QStringLiteral("Changing the values on this form can prevent you from logging into Carevale.  "
                   "Are you sure you want to save the changes?");

// How the password prompt is answered in a case.
enum class TPrompt
{
    // Only rows whose settings password is empty use this; any other row expects exactly one
    // prompt.
    NotExpected, // no prompt may come up
    Typed,       // OK after typing the text (through the seam)
    Cancelled,   // Cancel (through the seam)
    RealWindow,  // the real modal prompt, typed into and confirmed with Enter twice
};

// Runs `action` once, from inside the modal loop, on the first modal window that `match`
// accepts. A window that never comes up fails the test, and anything modal still open then is
// closed so that the test does not hang.
void WhenModal(const std::function<bool(QWidget&)>& match,
               const std::function<void(QWidget&)>& action, bool* seen)
{
    *seen = false;
    // Parented to the application so that it outlives this call; the caller goes on to trigger
    // something that blocks in a modal loop, and only a timer that keeps firing there can reach
    // the window.
    auto* timer = new QTimer(qApp);
    // On the heap because the lambda copies the pointer and must share one clock across ticks; the
    // lambda deletes it once it has finished.
    auto* clock = new QElapsedTimer;
    clock->start();
    timer->setInterval(10);
    // `[=]` copies `match` and `action` themselves, not the references, so temporaries passed by
    // the caller may die before the window comes up. `seen` is copied as a pointer and must
    // outlive the wait.
    QObject::connect(timer, &QTimer::timeout, [=] {
        // Polled every 10 ms: whatever modal window is on top right now, which may be a different
        // one on each tick.
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && match(*modal)) {
            // Stopped before the action runs, because the action may itself spin a modal loop
            // (closing a dialog, answering a prompt) in which this timer would fire again and run
            // the action twice.
            timer->stop();
            *seen = true;
            action(*modal);
        } else if (clock->elapsed() > kWait) {
            // Stopping and cleaning up happen on both the match and the timeout branch; only the
            // waiting branch returns early.
            timer->stop();
            if (modal)
                modal->close();
        } else {
            // Still waiting: keep the timer and the clock for the next tick.
            return;
        }
        // deleteLater rather than delete, since this code runs inside the timer's own timeout
        // signal.
        timer->deleteLater();
        delete clock;
    });
    timer->start();
}

// Matcher for WhenModal: true for a T or any class derived from it, by qobject_cast, so T must
// carry Q_OBJECT.
template <class T> std::function<bool(QWidget&)> IsA()
{
    return [](QWidget& w) { return qobject_cast<T*>(&w) != nullptr; };
}

// Types as a user does: into the field, replacing what it held.
void Retype(QLineEdit* edit, const QString& text)
{
    // Focus first so that the key events go through the field's own handling (read-only,
    // validators) as a user's would.
    edit->setFocus();
    edit->selectAll();
    // Backspace removes the selection; for an empty `text` nothing more is typed, so the field
    // ends empty.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// The suite's buttons drop a click that follows their last one within the double-click time.
void Click(QAbstractButton* button)
{
    // Called before every click through this helper, so that two clicks in one case (Reset then
    // OK, OK then Reset) both take effect.
    PassDoubleClickTime();
    QTest::mouseClick(button, Qt::LeftButton);
}

// What the dialog shows, field by field.
struct TDialogState
{
    // Read through isVisible; it is the warning panel, which the view-only form hides.
    bool banner = false;
    bool okEnabled = false;
    bool resetEnabled = false;
    // The edits and the check box report through their own Enabled(), the property viewOnly pairs
    // with read-only and no tab stop.
    bool dipEnabled = false;
    bool dportEnabled = false;
    bool secureEnabled = false;
    bool uadEnabled = false;
};

// Taken inside the modal action, while the dialog still exists; advancedClientSetup checks
// afterwards that it has been freed.
TDialogState StateOf(TfrmAdvancedStub& dialog)
{
    return {dialog.pnlWarn()->isVisible(),  dialog.btnOK()->isEnabled(),
            dialog.btnReset()->isEnabled(), dialog.edDIP()->Enabled(),
            dialog.edDPort()->Enabled(),    dialog.edSecure()->Enabled(),
            dialog.chkUAD()->Enabled()};
}

// Counts the times a file is replaced (another file moved onto its name, as every settings write
// does) from its making to its reading.
class ReplacementCount
{
public:
    // Only the bare name is kept, because events on a folder watch carry names relative to that
    // folder.
    explicit ReplacementCount(const QString& file) : FName(QFileInfo(file).fileName().toUtf8())
    {
        // Non-blocking, so that Value's read loop ends when the queue is empty instead of waiting.
        // If inotify cannot be opened, FFd stays negative and Value returns -1, which fails any
        // comparison with a real count.
        FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (FFd >= 0)
            // The moves from the temporary names too: the system folds a queued event into the
            // one before it when both are alike, and two moves onto one name are.
            ::inotify_add_watch(FFd, QFile::encodeName(QFileInfo(file).absolutePath()).constData(),
                                IN_MOVED_FROM | IN_MOVED_TO);
    }
    // Closing the descriptor also drops its watch.
    ~ReplacementCount()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    // Copying is deleted because two copies would close one descriptor twice.
    ReplacementCount(const ReplacementCount&) = delete;
    ReplacementCount& operator=(const ReplacementCount&) = delete;

    // Drains every queued event and adds the matching moves onto FCount, so a second call returns
    // the total so far, not the moves since the last call.
    int Value()
    {
        // Aligned so that events can be read in place through a cast; one read may return several
        // events.
        alignas(inotify_event) char buffer[4096];
        ssize_t n = 0;
        // On a non-blocking descriptor read returns -1 once the queue is empty, which ends the
        // loop.
        while (FFd >= 0 && (n = ::read(FFd, buffer, sizeof buffer)) > 0) {
            // Each record is a fixed header followed by `len` bytes of name, padding included, so
            // the next record starts at sizeof(inotify_event) + len.
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Only moves onto the watched name count; the IN_MOVED_FROM events are read and
                // skipped. A zero `len` means the event carries no name. The name is
                // NUL-terminated, so the comparison stops at the NUL.
                if ((event->mask & IN_MOVED_TO) && event->len > 0 && FName == event->name)
                    ++FCount;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        // -1 marks a count that could not be taken at all, as distinct from zero replacements.
        return FFd >= 0 ? FCount : -1;
    }

private:
    QByteArray FName;
    int FFd = -1;
    // Running total across all calls to Value.
    int FCount = 0;
};

} // namespace

// Each case runs against a fresh temporary program folder that init fills with an install.ini and
// a client program, with a new globals scope over it and a cleared record of message boxes. The
// dialog cases open TfrmAdvancedStub directly; the menu cases open the login form and trigger its
// Advanced items, answering any modal window either through the seam or through WhenModal from
// inside its loop.
class TestAdvanced : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FFolder;
    // Made in init after the program folder override is set, and destroyed in cleanup before the
    // override is cleared and the folder removed; the order reverses init's.
    std::unique_ptr<GlobalsScope> FGlobals;
    // Every message box shown; one without a queued answer gets its first button.
    DialogRecorder FDialogs{DialogRecorder::MessageBoxes, DialogRecorder::MessageBoxes, 1};

    // Ends in a slash, so file names are appended to it directly.
    QString Folder() const { return FFolder->path() + QStringLiteral("/"); }
    // The file the cases read back to see what OK wrote, or that Cancel, No and Reset wrote
    // nothing.
    QString UserCfg() const { return Folder() + QStringLiteral("usercfg.ini"); }

    // The build's install.ini with its own support override code replaced (unset when null),
    // and without key A when asked.
    void WriteInstallIni(const QString& overrideCode, bool withKeyA = true)
    {
        // The install.ini beside the test binary is the template; the result goes into the
        // temporary program folder.
        const QString bin = QCoreApplication::applicationDirPath() + QStringLiteral("/");
        QByteArray text;
        for (const QByteArray& line : ReadFile(bin + QStringLiteral("install.ini")).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            // Drops the `[Support]` header and every OverrideCode line wherever they stand, and
            // each KeyA line when `withKeyA` is false; all other lines are copied unchanged.
            if (trimmed != "[Support]" && !trimmed.startsWith("OverrideCode=") &&
                (withKeyA || !trimmed.startsWith("KeyA=")))
                text += line + '\n';
        }
        // A null code adds no section, while an empty one writes `OverrideCode=` with nothing
        // after it. The rows "empty override code" and "no override code" rely on that difference.
        if (!overrideCode.isNull())
            text += "[Support]\r\nOverrideCode=" + overrideCode.toLatin1() + "\r\n";
        // Into the temporary folder, which init makes the program folder, so the code under test
        // reads this copy.
        WriteFile(Folder() + QStringLiteral("install.ini"), text);
    }

    // The dialog alone, shown and active as its opener shows it.
    std::unique_ptr<TfrmAdvancedStub> OpenDialog(bool editable = true)
    {
        // No parent, so it is placed on its own rather than against an owner; the login form's
        // menu is what gives it one.
        auto dialog = std::make_unique<TfrmAdvancedStub>(nullptr);
        // False gives the view-only form checked in viewOnly.
        dialog->SetEditingAllowed(editable);
        dialog->show();
        dialog->activateWindow();
        // Waits so that later key clicks reach the dialog; it only warns, because the focus and
        // typing checks that follow fail on their own if the window never became active.
        if (!QTest::qWaitForWindowActive(dialog.get()))
            qWarning("dialog not active");
        return dialog;
    }

    std::unique_ptr<TfrmLogin> OpenLogin()
    {
        auto login = std::make_unique<TfrmLogin>();
        // Registered as the application's main form; advancedClientSetup and testConnectivity
        // check that their windows get it as owner. cleanup clears it again.
        os::SetApplicationMainForm(login.get());
        login->show();
        login->activateWindow();
        if (!QTest::qWaitForWindowActive(login.get()))
            qWarning("login form not active");
        return login;
    }

    static QAction* MenuItem(TfrmLogin& login, const char* name)
    {
        // Found by object name, such as "ResetFormPositions1" in the list menuItems checks.
        auto* action = login.AdvancedMenu()->findChild<QAction*>(QString::fromLatin1(name));
        if (!action)
            qFatal("no menu item %s", name);
        return action;
    }

private slots:
    // The application must not quit when a dialog closes while no other window is visible, or the
    // following cases would run without an event loop.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void init()
    {
        FFolder = std::make_unique<QTemporaryDir>();
        QVERIFY(FFolder->isValid());
        // Each case starts with override code "Sup-4711" and key A present; okWriteFails and
        // advancedClientSetup rewrite the file for their own needs.
        WriteInstallIni(QStringLiteral("Sup-4711"));
        // A client program is needed only for the login form to stay open.
        WriteFile(Folder() + QStringLiteral("CVLCLIENT.EXE"), QByteArray());
        // Set before the globals scope is made, so that the settings objects are read from the
        // temporary folder.
        os::SetProgramFolderOverride(Folder());
        FGlobals = std::make_unique<GlobalsScope>(QStringList{QStringLiteral("carevale-login")});
        // Recorded boxes from the previous case would otherwise be counted in this one.
        FDialogs.Shown.clear();
    }
    void cleanup()
    {
        // Drops answers queued but never used, so that they cannot answer a box in the next case.
        os::DialogSeam::ClearAnswers();
        os::SetApplicationMainForm(nullptr);
        FGlobals.reset();
        os::SetProgramFolderOverride({});
        FFolder.reset();
    }

    // ---------------------------------------------------------------------------------------
    // The dialog

    void layout()
    {
        const auto dialog = OpenDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Carevale Advanced Settings"));
        // The height is split into the banner 41, the settings 176 and the buttons 37: 41 + 176 +
        // 37 = 254.
        QCOMPARE(dialog->size(), QSize(599, 254));
        QCOMPARE(dialog->pnlWarn()->geometry(), QRect(0, 0, 599, 41));
        QWidget* settings = dialog->edDIP()->parentWidget();
        QCOMPARE(settings->geometry(), QRect(0, 41, 599, 176));
        QCOMPARE(dialog->btnOK()->parentWidget()->geometry(), QRect(0, 217, 599, 37));
        QCOMPARE(dialog->edDIP()->geometry().topLeft(), QPoint(160, 15));
        QCOMPARE(dialog->edDIP()->width(), 333);
        QCOMPARE(dialog->edDPort()->geometry().topLeft(), QPoint(532, 15));
        QCOMPARE(dialog->edDPort()->width(), 53);
        QCOMPARE(dialog->cmbxProtocol()->geometry().topLeft(), QPoint(160, 45));
        QCOMPARE(dialog->cmbxProtocol()->width(), 66);
        QCOMPARE(dialog->edDownWEB()->geometry().topLeft(), QPoint(160, 75));
        QCOMPARE(dialog->edDownFTP()->geometry().topLeft(), QPoint(160, 105));
        QCOMPARE(dialog->edDownPortFTP()->geometry().topLeft(), QPoint(532, 105));
        QCOMPARE(dialog->edSecure()->geometry().topLeft(), QPoint(160, 135));
        QCOMPARE(dialog->edSecure()->width(), 121);
        QCOMPARE(dialog->chkUAD()->geometry().topLeft(), QPoint(288, 135));
        QCOMPARE(dialog->chkUAD()->text(),
                 QStringLiteral("Store Carevale Files in User Directory"));
        QCOMPARE(dialog->btnReset()->text(), QStringLiteral("Reset"));
        QCOMPARE(dialog->btnOK()->text(), QStringLiteral("&OK"));
        QCOMPARE(dialog->btnCancel()->text(), QStringLiteral("&Cancel"));
        // Right-aligned in tab order, 100 x 25 each.
        QCOMPARE(dialog->btnReset()->geometry(), QRect(295, 3, 100, 25));
        // Each button starts 100 px after the one before it; Cancel ends at 495 + 100 = 595,
        // leaving 4 px to the 599 edge.
        QCOMPARE(dialog->btnOK()->geometry(), QRect(395, 3, 100, 25));
        QCOMPARE(dialog->btnCancel()->geometry(), QRect(495, 3, 100, 25));
        // Neither default nor auto-default, so Enter in a field does not press OK and bring up the
        // save question.
        QVERIFY(!dialog->btnOK()->isDefault() && !dialog->btnOK()->autoDefault());
        QCOMPARE(dialog->cmbxProtocol()->Items(),
                 (QStringList{QStringLiteral("WEB"), QStringLiteral("FTP")}));
        QCOMPARE(dialog->edDownWEB()->BorderType(), TBorderType::btRequired);
        QCOMPARE(dialog->edDownFTP()->BorderType(), TBorderType::btRequired);
        QCOMPARE(dialog->edDownPortFTP()->BorderType(), TBorderType::btRequired);
        QCOMPARE(dialog->edDIP()->BorderType(), TBorderType::btNormal);
        // The dialog's own font, at pixel size 13.
        QCOMPARE(dialog->font().pixelSize(), 13);
        // The first field has the focus.
        QCOMPARE(QApplication::focusWidget(), dialog->edDIP());

        // Tab walks the fields in their order, then the buttons.
        const QList<QWidget*> order{
            dialog->edDIP(),     dialog->edDPort(),   dialog->cmbxProtocol(),
            dialog->edDownWEB(), dialog->edDownFTP(), dialog->edDownPortFTP(),
            dialog->edSecure(),  dialog->chkUAD(),    dialog->btnReset(),
            dialog->btnOK(),     dialog->btnCancel()};
        // Starts on the first widget and sends Tab to whichever widget has the focus: 11 widgets,
        // so 10 steps, each checked against the next widget in the list.
        order.first()->setFocus();
        for (qsizetype i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), order[i]);
        }
    }

    // Each setting as the dialog shows it.
    void formShow_data()
    {
        QTest::addColumn<QByteArray>("stored"); // lines of [Carevale] in usercfg.ini
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("shown");
        const auto row = [](const char* name, const QByteArray& stored, const char* field,
                            const QString& shown) {
            QTest::newRow(name) << stored << QString::fromLatin1(field) << shown;
        };
        // The rows set out the dialog's rules. The director port is shown as stored, even 0 or
        // negative, while an FTP port of 0 or less shows as an empty field. The protocol shows WEB
        // only for the exact text "WEB", so "web" shows FTP. Unwritten values show 9011, 21,
        // "NEW", FTP or the default addresses.
        row("address as stored", "DirectorIP=10.1.2.3", "edDIP", QStringLiteral("10.1.2.3"));
        row("address never written", "", "edDIP", TGlobal::DEFAULT_DIRECTOR_ADDRESS());
        row("port", "DirectorPort=8080", "edDPort", QStringLiteral("8080"));
        row("port zero as stored", "DirectorPort=0", "edDPort", QStringLiteral("0"));
        row("port negative as stored", "DirectorPort=-5", "edDPort", QStringLiteral("-5"));
        row("port never written", "", "edDPort", QStringLiteral("9011"));
        row("protocol WEB", "ClientDownloadProtocol=WEB", "cmbxProtocol", QStringLiteral("WEB"));
        row("protocol web", "ClientDownloadProtocol=web", "cmbxProtocol", QStringLiteral("FTP"));
        row("protocol other", "ClientDownloadProtocol=HTTP", "cmbxProtocol", QStringLiteral("FTP"));
        row("protocol never written", "", "cmbxProtocol", QStringLiteral("FTP"));
        row("web address", "ClientDownloadAddressWEB=https://example.test/x/", "edDownWEB",
            QStringLiteral("https://example.test/x/"));
        row("web address never written", "", "edDownWEB", DefaultWebAddress());
        row("ftp address", "ClientDownloadAddressFTP=ftp.example.test", "edDownFTP",
            QStringLiteral("ftp.example.test"));
        row("ftp address never written", "", "edDownFTP", QStringLiteral("NEW"));
        row("ftp port", "ClientDownloadPortFTP=2121", "edDownPortFTP", QStringLiteral("2121"));
        row("ftp port 1", "ClientDownloadPortFTP=1", "edDownPortFTP", QStringLiteral("1"));
        row("ftp port zero empty", "ClientDownloadPortFTP=0", "edDownPortFTP", QString());
        row("ftp port negative empty", "ClientDownloadPortFTP=-21", "edDownPortFTP", QString());
        row("ftp port never written", "", "edDownPortFTP", QStringLiteral("21"));
    }
    void formShow()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, field);
        QFETCH(QString, shown);
        // An empty `stored` leaves a blank line under `[Carevale]`, so the setting counts as never
        // written.
        WriteFile(UserCfg(), "[CryptINI]\r\nVersion=2\r\n[Carevale]\r\n" + stored + "\r\n");
        const auto dialog = OpenDialog();
        // The protocol is a combo box, not a TccEdit, so it is read through its current text.
        if (field == QStringLiteral("cmbxProtocol")) {
            QCOMPARE(dialog->cmbxProtocol()->currentText(), shown);
        } else {
            auto* edit = dialog->findChild<TccEdit*>(field);
            QVERIFY(edit);
            QCOMPARE(edit->text(), shown);
        }
    }

    void formShowPasswordAndFolderChoice()
    {
        // Set through Global before the dialog opens, since showing is when the dialog reads them.
        Global->SetSecureClientAdv(QStringLiteral("s3cret"));
        Global->SetUseAppDir(true);
        auto dialog = OpenDialog();
        QCOMPARE(dialog->edSecure()->text(), QStringLiteral("s3cret"));
        QCOMPARE(dialog->edSecure()->echoMode(), QLineEdit::Password);
        // Asked of the edit's own style, which may differ from the application's; the character is
        // compared as an int.
        QCOMPARE(dialog->edSecure()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter,
                                                        nullptr, dialog->edSecure()),
                 int('*'));
        QVERIFY(dialog->chkUAD()->isChecked());

        // Every showing reads the settings again.
        dialog->hide();
        Global->SetUseAppDir(false);
        Global->SetSecureClientAdv(QString());
        dialog->show();
        QVERIFY(!dialog->chkUAD()->isChecked());
        QCOMPARE(dialog->edSecure()->text(), QString());
    }

    // What the user types, and what OK with Yes stores.
    void okSaves_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("stored");
        const auto row = [](const char* name, const char* field, const QString& typed,
                            const char* property, const QString& stored) {
            QTest::newRow(name) << QString::fromLatin1(field) << typed
                                << QString::fromLatin1(property) << stored;
        };
        // The rows show what OK stores. Text is stored as typed, case and blanks kept. A director
        // port that is not a number, or is empty, becomes 9011, and an FTP port in that state
        // becomes 21. Numbers are kept as typed, so -5, 70000 and an FTP port of 0 stay as they
        // are.
        row("address", "edDIP", QStringLiteral("10.9.8.7"), "DirectorAddr",
            QStringLiteral("10.9.8.7"));
        row("address case kept", "edDIP", QStringLiteral("Director.Example.TEST"), "DirectorAddr",
            QStringLiteral("Director.Example.TEST"));
        row("address empty", "edDIP", QString(), "DirectorAddr", QString());
        row("port", "edDPort", QStringLiteral("9100"), "DirectorPort", QStringLiteral("9100"));
        row("port negative", "edDPort", QStringLiteral("-5"), "DirectorPort", QStringLiteral("-5"));
        row("port above range", "edDPort", QStringLiteral("70000"), "DirectorPort",
            QStringLiteral("70000"));
        row("port letters", "edDPort", QStringLiteral("abc"), "DirectorPort",
            QStringLiteral("9011"));
        row("port empty", "edDPort", QString(), "DirectorPort", QStringLiteral("9011"));
        row("web address", "edDownWEB", QStringLiteral("https://mirror.test/Rel/"),
            "ClientDownloadAddressWEB", QStringLiteral("https://mirror.test/Rel/"));
        row("ftp address", "edDownFTP", QStringLiteral("Ftp.Example.test"),
            "ClientDownloadAddressFTP", QStringLiteral("Ftp.Example.test"));
        row("ftp port", "edDownPortFTP", QStringLiteral("2121"), "ClientDownloadPortFTP",
            QStringLiteral("2121"));
        row("ftp port zero", "edDownPortFTP", QStringLiteral("0"), "ClientDownloadPortFTP",
            QStringLiteral("0"));
        row("ftp port letters", "edDownPortFTP", QStringLiteral("x1"), "ClientDownloadPortFTP",
            QStringLiteral("21"));
        row("ftp port empty", "edDownPortFTP", QString(), "ClientDownloadPortFTP",
            QStringLiteral("21"));
        row("password case kept", "edSecure", QStringLiteral("MiXed pw"), "SecureClientAdv",
            QStringLiteral("MiXed pw"));
        row("password blanks kept", "edSecure", QStringLiteral(" pw "), "SecureClientAdv",
            QStringLiteral(" pw "));
        row("password removed", "edSecure", QString(), "SecureClientAdv", QString());
    }
    void okSaves()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, property);
        QFETCH(QString, stored);
        // A known old password, so that the "password removed" row proves the clear is actually
        // stored.
        Global->SetSecureClientAdv(QStringLiteral("old"));
        const auto dialog = OpenDialog();
        auto* edit = dialog->findChild<TccEdit*>(field);
        QVERIFY(edit);
        Retype(edit, typed);
        QCOMPARE(edit->text(), typed);
        // Answers the save question with Yes; the click then runs the whole OK path before it
        // returns.
        os::DialogSeam::SetNextAnswer(os::mrYes);
        Click(dialog->btnOK());
        // Exactly one box, the question: no error followed the write.
        QCOMPARE(FDialogs.Shown.size(), 1);
        QCOMPARE(FDialogs.Shown[0].text, kConfirmSave);
        QCOMPARE(FDialogs.Shown[0].icon, QMessageBox::Question);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(os::mrOk));

        // Maps each row's property to a reader; the ports are turned into text so that one column
        // type serves every row.
        const QHash<QString, std::function<QString()>> read{
            {QStringLiteral("DirectorAddr"), [] { return Global->DirectorAddr(); }},
            {QStringLiteral("DirectorPort"),
             [] { return QString::number(Global->DirectorPort()); }},
            {QStringLiteral("ClientDownloadAddressWEB"),
             [] { return Global->ClientDownloadAddressWEB(); }},
            {QStringLiteral("ClientDownloadAddressFTP"),
             [] { return Global->ClientDownloadAddressFTP(); }},
            {QStringLiteral("ClientDownloadPortFTP"),
             [] { return QString::number(Global->ClientDownloadPortFTP()); }},
            {QStringLiteral("SecureClientAdv"), [] { return Global->SecureClientAdv(); }},
        };
        // Every row names one of the six keys above; any other key would yield an empty function.
        QCOMPARE(read[property](), stored);
    }

    // OK writes all eight settings, each where the settings object keeps it, in one write.
    void okSavesEverySetting()
    {
        const auto dialog = OpenDialog();
        // Blanks on both sides test that the address is not trimmed on its way to the file.
        Retype(dialog->edDIP(), QStringLiteral(" 10.0.0.5 "));
        Retype(dialog->edDPort(), QStringLiteral("9012"));
        dialog->cmbxProtocol()->setFocus();
        // The items are WEB then FTP, and an unwritten protocol shows FTP (index 1), so Up moves
        // to WEB (index 0).
        QTest::keyClick(dialog->cmbxProtocol(), Qt::Key_Up);
        QCOMPARE(dialog->cmbxProtocol()->currentText(), QStringLiteral("WEB"));
        Retype(dialog->edDownWEB(), QStringLiteral("https://w.test/"));
        Retype(dialog->edDownFTP(), QStringLiteral("f.test"));
        Retype(dialog->edDownPortFTP(), QStringLiteral("2100"));
        Retype(dialog->edSecure(), QStringLiteral("pw"));
        // Clicked directly: the check box is not one of the suite's buttons that drop quick second
        // clicks.
        QTest::mouseClick(dialog->chkUAD(), Qt::LeftButton);
        QVERIFY(dialog->chkUAD()->isChecked());
        os::DialogSeam::SetNextAnswer(os::mrYes);
        // Made right before OK, so that only OK's writes are counted.
        ReplacementCount replaced(UserCfg());
        Click(dialog->btnOK());
        QVERIFY(!dialog->isVisible());
        // All eight in one write of the file.
        QCOMPARE(replaced.Value(), 1);

        // The address goes untrimmed into the file.
        QVERIFY(ReadFile(UserCfg()).contains("DirectorIP= 10.0.0.5 \r\n"));
        QCOMPARE(Global->DirectorPort(), 9012);
        QCOMPARE(Global->ClientDownloadProtocol(), QStringLiteral("WEB"));
        QCOMPARE(Global->ClientDownloadAddressWEB(), QStringLiteral("https://w.test/"));
        QCOMPARE(Global->ClientDownloadAddressFTP(), QStringLiteral("f.test"));
        QCOMPARE(Global->ClientDownloadPortFTP(), 2100);
        QCOMPARE(Global->SecureClientAdv(), QStringLiteral("pw"));
        QVERIFY(Global->UseAppDir());
    }

    // A protocol stored in any other way shows FTP, and OK then stores FTP.
    void okStoresShownProtocol()
    {
        // "Web" is not exactly "WEB", so the dialog shows FTP; OK with nothing touched then stores
        // FTP.
        Global->SetClientDownloadProtocol(QStringLiteral("Web"));
        const auto dialog = OpenDialog();
        os::DialogSeam::SetNextAnswer(os::mrYes);
        Click(dialog->btnOK());
        QCOMPARE(Global->ClientDownloadProtocol(), QStringLiteral("FTP"));
    }

    // An FTP port of 0 comes back as an empty field, which OK saves as 21.
    void ftpPortZeroRoundTrip()
    {
        // Shown as an empty field, which OK turns into the default 21.
        Global->SetClientDownloadPortFTP(0);
        const auto dialog = OpenDialog();
        QCOMPARE(dialog->edDownPortFTP()->text(), QString());
        os::DialogSeam::SetNextAnswer(os::mrYes);
        Click(dialog->btnOK());
        QCOMPARE(Global->ClientDownloadPortFTP(), 21);
    }

    void okAnsweredNo()
    {
        const QByteArray before = ReadFile(UserCfg());
        const auto dialog = OpenDialog();
        Retype(dialog->edDIP(), QStringLiteral("10.7.7.7"));
        // No keeps the dialog open with the typed address, and the file is left byte for byte as
        // it was.
        os::DialogSeam::SetNextAnswer(os::mrNo);
        Click(dialog->btnOK());
        QCOMPARE(FDialogs.Shown.size(), 1);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->edDIP()->text(), QStringLiteral("10.7.7.7"));
        QCOMPARE(ReadFile(UserCfg()), before);
    }

    // A write that fails stops the saving there: what was written stays, the rest is not
    // written, the reason is shown and the dialog stays open. (Without key A the settings
    // password cannot be enciphered; the one in the clear of an earlier file still reads.)
    void okWriteFails()
    {
        // Without key A the password cannot be stored, which is the write meant to fail.
        WriteInstallIni(QStringLiteral("Sup-4711"), false);
        // The password sits in the clear under `[Config]`, which the dialog still reads, as the
        // next check shows.
        WriteFile(UserCfg(), "[CryptINI]\r\nVersion=2\r\n[Config]\r\nSecureClientAdv=pw\r\n");
        const auto dialog = OpenDialog();
        QCOMPARE(dialog->edSecure()->text(), QStringLiteral("pw"));
        Retype(dialog->edDIP(), QStringLiteral("10.4.4.4"));
        Retype(dialog->edDownFTP(), QStringLiteral("never.test"));
        os::DialogSeam::SetNextAnswer(os::mrYes);
        Click(dialog->btnOK());
        // Two boxes: the save question, then the Critical error naming KeyA.
        QCOMPARE(FDialogs.Shown.size(), 2);
        QCOMPARE(FDialogs.Shown[1].icon, QMessageBox::Critical);
        QVERIFY2(FDialogs.Shown[1].text.contains(QStringLiteral("KeyA")),
                 qPrintable(FDialogs.Shown[1].text));
        QVERIFY(dialog->isVisible());
        // The address, written before the password, is kept; the FTP address, due after it, is
        // never written and keeps the unwritten value "NEW"; the password keeps its old value.
        QCOMPARE(Global->DirectorAddr(), QStringLiteral("10.4.4.4"));
        QCOMPARE(Global->ClientDownloadAddressFTP(), QStringLiteral("NEW"));
        QCOMPARE(Global->SecureClientAdv(), QStringLiteral("pw"));
    }

    // Reset fills the defaults and stores nothing; OK then stores them.
    void resetThenOk()
    {
        // Every setting is moved away from its default, so Reset's effect shows on each field.
        Global->SetDirectorAddr(QStringLiteral("10.1.1.1"));
        Global->SetDirectorPort(1234);
        Global->SetUseAppDir(true);
        Global->SetSecureClientAdv(QStringLiteral("guard"));
        Global->SetClientDownloadProtocol(QStringLiteral("FTP"));
        Global->SetClientDownloadAddressWEB(QStringLiteral("https://old.test/"));
        Global->SetClientDownloadAddressFTP(QStringLiteral("old.test"));
        Global->SetClientDownloadPortFTP(2000);
        const QByteArray before = ReadFile(UserCfg());

        const auto dialog = OpenDialog();
        Click(dialog->btnReset());
        QCOMPARE(dialog->edDIP()->text(), TGlobal::DEFAULT_DIRECTOR_ADDRESS());
        QCOMPARE(dialog->edDPort()->text(), QStringLiteral("9011"));
        QVERIFY(!dialog->chkUAD()->isChecked());
        QCOMPARE(dialog->edSecure()->text(), QString());
        // Reset chooses WEB, although an unwritten protocol shows FTP.
        QCOMPARE(dialog->cmbxProtocol()->currentText(), QStringLiteral("WEB"));
        QCOMPARE(dialog->edDownWEB()->text(), DefaultWebAddress());
        QVERIFY(DefaultWebAddress().endsWith(u'/'));
        QCOMPARE(dialog->edDownFTP()->text(), DefaultFtpHost());
        QCOMPARE(dialog->edDownPortFTP()->text(), QStringLiteral("21"));
        // Reset only fills the fields: the file is unchanged and no box is asked.
        QCOMPARE(ReadFile(UserCfg()), before);
        QVERIFY(FDialogs.Shown.isEmpty());

        os::DialogSeam::SetNextAnswer(os::mrYes);
        Click(dialog->btnOK());
        QCOMPARE(Global->DirectorAddr(), TGlobal::DEFAULT_DIRECTOR_ADDRESS());
        QCOMPARE(Global->DirectorPort(), 9011);
        QVERIFY(!Global->UseAppDir());
        QCOMPARE(Global->SecureClientAdv(), QString());
        QCOMPARE(Global->ClientDownloadProtocol(), QStringLiteral("WEB"));
        QCOMPARE(Global->ClientDownloadAddressWEB(), DefaultWebAddress());
        QCOMPARE(Global->ClientDownloadAddressFTP(), DefaultFtpHost());
        QCOMPARE(Global->ClientDownloadPortFTP(), 21);
    }

    // Cancel and the close box leave every setting as it was, after Reset too.
    void cancelSavesNothing_data()
    {
        QTest::addColumn<int>("how");
        // Column `how`: 0 closes through the Cancel button, 1 through the window's close box.
        QTest::newRow("Cancel button") << 0;
        QTest::newRow("close box") << 1;
    }
    void cancelSavesNothing()
    {
        QFETCH(int, how);
        Global->SetSecureClientAdv(QStringLiteral("guard"));
        const QByteArray before = ReadFile(UserCfg());
        const auto dialog = OpenDialog();
        // Reset and typing first, so that there are changes to lose.
        Click(dialog->btnReset());
        Retype(dialog->edDIP(), QStringLiteral("10.3.3.3"));
        if (how == 0)
            Click(dialog->btnCancel());
        else
            dialog->close();
        QVERIFY(!dialog->isVisible());
        // Either way out leaves a result other than mrOk.
        QVERIFY(dialog->result() != os::mrOk);
        QVERIFY(FDialogs.Shown.isEmpty());
        QCOMPARE(ReadFile(UserCfg()), before);
    }

    // View only: no banner, OK and Reset dead, four fields read-only and out of the tab order;
    // the other four take typing that nothing saves.
    void viewOnly()
    {
        // A known address, so the read-only field has text to compare after typing into it.
        Global->SetDirectorAddr(QStringLiteral("10.1.1.1"));
        const QByteArray before = ReadFile(UserCfg());
        const auto dialog = OpenDialog(false);
        QVERIFY(!dialog->pnlWarn()->isVisible());
        // The settings take the banner's place.
        QCOMPARE(dialog->edDIP()->parentWidget()->geometry(), QRect(0, 0, 599, 217));
        QVERIFY(!dialog->btnOK()->isEnabled());
        QVERIFY(!dialog->btnReset()->isEnabled());
        // The three read-only edits; the check box, checked next, is the fourth locked field.
        for (TccEdit* edit : {dialog->edDIP(), dialog->edDPort(), dialog->edSecure()}) {
            QVERIFY(!edit->Enabled());
            QVERIFY(edit->isReadOnly());
            QVERIFY(!edit->TabStop());
        }
        QVERIFY(!dialog->chkUAD()->Enabled());
        QVERIFY(!dialog->chkUAD()->TabStop());

        dialog->edDIP()->setFocus();
        // keyClicks rather than Retype, so that no Backspace is needed; a read-only field keeps
        // its text either way.
        QTest::keyClicks(dialog->edDIP(), QStringLiteral("99"));
        QCOMPARE(dialog->edDIP()->text(), QStringLiteral("10.1.1.1"));
        QTest::mouseClick(dialog->chkUAD(), Qt::LeftButton);
        QVERIFY(!dialog->chkUAD()->isChecked());
        // The download fields and the protocol still take typing in view-only mode; the later
        // checks show nothing stores it.
        Retype(dialog->edDownFTP(), QStringLiteral("typed.test"));
        QCOMPARE(dialog->edDownFTP()->text(), QStringLiteral("typed.test"));
        dialog->cmbxProtocol()->setFocus();
        QTest::keyClick(dialog->cmbxProtocol(), Qt::Key_Up);
        QCOMPARE(dialog->cmbxProtocol()->currentText(), QStringLiteral("WEB"));
        // OK and Reset are disabled, so these clicks do nothing: no save question, no defaults,
        // and the typed FTP address survives.
        Click(dialog->btnOK());
        Click(dialog->btnReset());
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->edDownFTP()->text(), QStringLiteral("typed.test"));
        QVERIFY(FDialogs.Shown.isEmpty());
        Click(dialog->btnCancel());
        QVERIFY(!dialog->isVisible());
        // Cancel leaves the file as it was, typed fields included.
        QCOMPARE(ReadFile(UserCfg()), before);
    }

    // ---------------------------------------------------------------------------------------
    // The Advanced menu

    void menuItems()
    {
        const auto login = OpenLogin();
        const QList<QAction*> items = login->AdvancedMenu()->actions();
        QStringList shown;
        // Separators are listed as "-", so the check also fixes where N1 and N2 stand.
        for (const QAction* item : items)
            shown << item->objectName() + u'=' +
                         (item->isSeparator() ? QStringLiteral("-") : item->text());
        QCOMPARE(shown, (QStringList{QStringLiteral("ResetFormPositions1=Reset Form Positions"),
                                     QStringLiteral("ClearCachedLibraries1=Clear Cached Libraries"),
                                     QStringLiteral("N1=-"),
                                     QStringLiteral("AdvancedClientSetup1=Advanced Client Setup"),
                                     QStringLiteral("N2=-"),
                                     QStringLiteral("TestConnectivity1=Test Connectivity")}));
    }

    // The menu comes up where the mouse is, not under the button.
    void menuAtMouse()
    {
        const auto login = OpenLogin();
        auto* button = login->findChild<TccButton*>(QStringLiteral("btnDiagnostic"));
        QVERIFY(button);
        // The mouse is moved there first, so that the cursor position matches the click point.
        QTest::mouseMove(button, QPoint(60, 10));
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(60, 10));
        QMenu* menu = login->AdvancedMenu();
        QTRY_VERIFY(menu->isVisible());
        // The menu's top left is at the cursor, and the next check ties the cursor to the clicked
        // point inside the button, not to a place below it.
        QCOMPARE(menu->pos(), QCursor::pos());
        QCOMPARE(QCursor::pos(), button->mapToGlobal(QPoint(60, 10)));
        menu->hide();
    }

    void resetFormPositions_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("yes") << int(os::mrYes);
        QTest::newRow("no") << int(os::mrNo);
    }
    void resetFormPositions()
    {
        QFETCH(int, answer);
        const auto login = OpenLogin();
        // One key in `layout`, which Yes must remove, and one elsewhere, which must survive either
        // answer.
        LocalIni->WriteString(QStringLiteral("layout"), QStringLiteral("frmMainformtop"),
                              QStringLiteral("10"));
        LocalIni->WriteString(QStringLiteral("Carevale"), QStringLiteral("Company"),
                              QStringLiteral("Acme"));
        // RBuilder.ini in the data folder is removed with the layout on Yes.
        const QString report = GetDataFolder() + QStringLiteral("RBuilder.ini");
        WriteFile(report, "[x]\r\n");
        os::DialogSeam::SetNextAnswer(answer);
        MenuItem(*login, "ResetFormPositions1")->trigger();
        QCOMPARE(FDialogs.Shown.size(), 1);
        QCOMPARE(FDialogs.Shown[0].text,
                 QStringLiteral("Do you wish to reset all Carevale Form locations?"));
        QCOMPARE(FDialogs.Shown[0].icon, QMessageBox::Question);
        const bool yes = answer == os::mrYes;
        // Yes removes the layout section and the report file; No keeps both.
        QCOMPARE(LocalIni->SectionExists(QStringLiteral("layout")), !yes);
        QCOMPARE(QFile::exists(report), !yes);
        QCOMPARE(LocalIni->ReadString(QStringLiteral("Carevale"), QStringLiteral("Company"), {}),
                 QStringLiteral("Acme"));
    }

    void clearCachedLibraries_data()
    {
        // The rows give the outcomes. A real folder or a link is removed, with an Information box.
        // A missing folder counts as gone but gets the failure Warning. A file of that name is
        // kept, with the Warning. No shows only the question and removes nothing.
        QTest::addColumn<QString>("layout"); // "dir", "none", "file", "link"
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("gone");
        const QString removed = QStringLiteral("Client cache has been removed.");
        const QString failed = QStringLiteral("Could not remove the client cache directory.");
        QTest::newRow("folder with contents") << "dir" << int(os::mrYes) << removed << true;
        QTest::newRow("no folder") << "none" << int(os::mrYes) << failed << true;
        QTest::newRow("a file of that name") << "file" << int(os::mrYes) << failed << false;
        QTest::newRow("link to a folder") << "link" << int(os::mrYes) << removed << true;
        QTest::newRow("answered no") << "dir" << int(os::mrNo) << QString() << false;
    }
    void clearCachedLibraries()
    {
        QFETCH(QString, layout);
        QFETCH(int, answer);
        QFETCH(QString, message);
        QFETCH(bool, gone);
        // Named in another case: found all the same.
        const QString cache = Folder() + QStringLiteral("Cache");
        // Outside the program folder; in the link row the cache points here, and in every row this
        // file must survive.
        QTemporaryDir outside;
        const QString kept = outside.filePath(QStringLiteral("kept.dll"));
        WriteFile(kept, "x");
        if (layout == QStringLiteral("dir")) {
            QVERIFY(QDir().mkpath(cache + QStringLiteral("/lib/deeper")));
            WriteFile(cache + QStringLiteral("/a.dll"), "a");
            WriteFile(cache + QStringLiteral("/lib/deeper/b.dll"), "b");
        } else if (layout == QStringLiteral("file")) {
            WriteFile(cache, "not a folder");
        } else if (layout == QStringLiteral("link")) {
            // The link stands in the cache's place and points to the outside folder.
            QVERIFY(QFile::link(outside.path(), cache));
        }
        const auto login = OpenLogin();
        // The next queued answer goes to the cache question.
        os::DialogSeam::SetNextAnswer(answer);
        MenuItem(*login, "ClearCachedLibraries1")->trigger();
        // value(0) yields an empty entry when no box was shown, so the comparison fails instead of
        // reading past the end.
        QCOMPARE(FDialogs.Shown.value(0).text,
                 QStringLiteral("Do you want to remove the client cache?"));
        QCOMPARE(FDialogs.Shown.value(0).icon, QMessageBox::Question);
        if (message.isEmpty()) {
            QCOMPARE(FDialogs.Shown.size(), 1);
        } else {
            QCOMPARE(FDialogs.Shown.size(), 2);
            QCOMPARE(FDialogs.Shown[1].text, message);
            // The message decides the expected icon: the "Client cache has been removed." text is
            // Information, the failure text is Warning.
            QCOMPARE(FDialogs.Shown[1].icon, message.startsWith(u"Client")
                                                 ? QMessageBox::Information
                                                 : QMessageBox::Warning);
        }
        // Gone means neither an entry nor a link is left; exists() follows links, so a dangling
        // link is caught by isSymLink.
        QCOMPARE(!QFileInfo(cache).exists() && !QFileInfo(cache).isSymLink(), gone);
        // What a link points to is never touched.
        QVERIFY(QFile::exists(kept));
    }

    // Who may change the settings, and how the dialog shows it.
    void advancedClientSetup_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("overrideCode"); // null: none in install.ini
        // Held as an int, since TPrompt is not a registered metatype.
        QTest::addColumn<int>("prompt");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("editable");
        const auto row = [](const char* name, const QString& password, const QString& code,
                            TPrompt prompt, const QString& typed, bool editable) {
            QTest::newRow(name) << password << code << int(prompt) << typed << editable;
        };
        const QString code = QStringLiteral("Sup-4711");
        const QString pw = QStringLiteral("Guard7");
        // The rows set out the rules. The settings password must match exactly, case and blanks
        // included. The override code matches after trimming and ignoring case. An empty or blank
        // override code admits nothing. Cancel denies even after the right code was typed. A
        // denied user still gets the dialog, but view-only.
        row("no password: no prompt", QString(), code, TPrompt::NotExpected, QString(), true);
        row("right password", pw, code, TPrompt::Typed, pw, true);
        row("right password, real prompt", pw, code, TPrompt::RealWindow, pw, true);
        row("password in other case", pw, code, TPrompt::Typed, QStringLiteral("guard7"), false);
        row("password with a blank", pw, code, TPrompt::Typed, QStringLiteral(" Guard7"), false);
        row("override code, blanks and other case", pw, code, TPrompt::Typed,
            QStringLiteral("  sUP-4711 "), true);
        row("override code, real prompt", pw, code, TPrompt::RealWindow, QStringLiteral("sup-4711"),
            true);
        row("wrong text", pw, code, TPrompt::Typed, QStringLiteral("nope"), false);
        row("cancelled", pw, code, TPrompt::Cancelled, QString(), false);
        row("cancelled, empty override code", pw, QStringLiteral(""), TPrompt::Cancelled, QString(),
            false);
        row("empty text, empty override code", pw, QStringLiteral(""), TPrompt::Typed, QString(),
            false);
        row("empty text, no override code", pw, QString(), TPrompt::Typed, QString(), false);
        row("blank text, override code of blanks", pw, QStringLiteral("   "), TPrompt::Typed,
            QStringLiteral(" "), false);
    }
    void advancedClientSetup()
    {
        QFETCH(QString, password);
        QFETCH(QString, overrideCode);
        QFETCH(int, prompt);
        QFETCH(QString, typed);
        QFETCH(bool, editable);
        WriteInstallIni(overrideCode);
        Global->SetSecureClientAdv(password);
        const auto login = OpenLogin();
        // Away from the middle of the screen (and not past its left edge), so that centring on
        // the screen would show.
        login->move(300, 40);

        int prompts = 0;
        QString promptText;
        // Counts every password prompt, whether answered through the seam or shown for real, and
        // keeps its label text.
        os::DialogSeam::SetObserver([&](QDialog& dialog) {
            if (dialog.windowTitle() == QStringLiteral("Password Request")) {
                ++prompts;
                if (auto* label = dialog.findChild<TccLabel*>())
                    promptText = label->text();
            }
        });
        bool promptSeen = false;
        switch (TPrompt(prompt)) {
        case TPrompt::NotExpected:
            break;
        case TPrompt::Typed:
            // The prompt is not shown: the action types into its edit and returns OK.
            os::DialogSeam::SetNextAction([typed](QDialog& dialog) {
                auto* edit = dialog.findChild<TccEdit*>();
                QTest::keyClicks(edit, typed);
                return int(os::mrOk);
            });
            break;
        case TPrompt::Cancelled:
            // Types the valid override code before cancelling, so the denial comes from Cancel
            // alone.
            os::DialogSeam::SetNextAction([](QDialog& dialog) {
                QTest::keyClicks(dialog.findChild<TccEdit*>(), QStringLiteral("Sup-4711"));
                return int(os::mrCancel);
            });
            break;
        case TPrompt::RealWindow:
            // No seam answer is queued here, so the real prompt runs modally; the wait is set up
            // before the trigger, which blocks until the prompt's loop ends.
            WhenModal(
                [](QWidget& w) { return w.windowTitle() == QStringLiteral("Password Request"); },
                [typed](QWidget& w) {
                    auto* edit = w.findChild<TccEdit*>();
                    QTest::keyClicks(edit, typed);
                    QTest::keyClick(edit, Qt::Key_Return);
                    // The prompt's own focus, which its window may not have been given yet
                    // on a busy machine (then the application's focus is still elsewhere).
                    QTest::keyClick(w.focusWidget(), Qt::Key_Return);
                },
                &promptSeen);
            break;
        }

        bool dialogSeen = false;
        TDialogState state;
        QPointer<TfrmAdvancedStub> opened;
        QWidget* owner = nullptr;
        QPoint offCentre;
        QString addressAfterTyping;
        // Runs alongside the prompt's wait; the prompt is no TfrmAdvancedStub, so this one waits
        // until the dialog itself is on top.
        WhenModal(
            IsA<TfrmAdvancedStub>(),
            [&](QWidget& w) {
                auto& dialog = static_cast<TfrmAdvancedStub&>(w);
                opened = &dialog;
                owner = dialog.parentWidget();
                // Offset between the dialog's centre and the login form's, taken here because the
                // dialog is freed once it closes.
                offCentre = dialog.frameGeometry().center() - login->frameGeometry().center();
                state = StateOf(dialog);
                dialog.edDIP()->setFocus();
                // One typed character tests whether the address field takes input: appended when
                // editable, refused when view-only.
                QTest::keyClicks(dialog.edDIP(), QStringLiteral("9"));
                addressAfterTyping = dialog.edDIP()->text();
                // Cancel ends the dialog's modal loop, which lets the trigger below return.
                Click(dialog.btnCancel());
            },
            &dialogSeen);
        // Blocks until every window it opens has closed; both waits act from inside those loops.
        MenuItem(*login, "AdvancedClientSetup1")->trigger();
        FDialogs.Observe();

        QCOMPARE(prompts, TPrompt(prompt) == TPrompt::NotExpected ? 0 : 1);
        // Asked once, as a first try.
        if (prompts > 0)
            QCOMPARE(promptText, QStringLiteral("Enter Password:"));
        if (TPrompt(prompt) == TPrompt::RealWindow)
            QVERIFY(promptSeen);
        // Every queued seam action was used: a prompt that was expected came up.
        QCOMPARE(os::DialogSeam::PendingAnswers(), 0);
        QVERIFY(dialogSeen);
        QCOMPARE(owner, login.get());
        // Centred on the main form (halves rounded down).
        QVERIFY2(qAbs(offCentre.x()) <= 1 && qAbs(offCentre.y()) <= 1,
                 qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
        // Freed once closed.
        QVERIFY(opened.isNull());
        QCOMPARE(state.banner, editable);
        QCOMPARE(state.okEnabled, editable);
        QCOMPARE(state.resetEnabled, editable);
        QCOMPARE(state.dipEnabled, editable);
        QCOMPARE(state.dportEnabled, editable);
        QCOMPARE(state.secureEnabled, editable);
        QCOMPARE(state.uadEnabled, editable);
        const QString address = Global->DirectorAddr();
        QCOMPARE(addressAfterTyping, editable ? address + u'9' : address);
        // The settings password is unchanged, as Cancel saves nothing.
        QCOMPARE(Global->SecureClientAdv(), password);
        QVERIFY(FDialogs.Shown.isEmpty());
    }

    void testConnectivity()
    {
        const auto login = OpenLogin();
        bool seen = false;
        QPointer<TfrmTestConnectivity> opened;
        QWidget* owner = nullptr;
        // The window is closed from inside its own modal loop, which lets the trigger return.
        WhenModal(
            IsA<TfrmTestConnectivity>(),
            [&](QWidget& w) {
                opened = static_cast<TfrmTestConnectivity*>(&w);
                owner = w.parentWidget();
                w.close();
            },
            &seen);
        MenuItem(*login, "TestConnectivity1")->trigger();
        QVERIFY(seen);
        QCOMPARE(owner, login.get());
        // A null pointer shows the window was freed after closing.
        QVERIFY(opened.isNull());
    }
};

// Makes the QApplication and runs each private slot, wrapped in init and cleanup, once per `_data`
// row.
QTEST_MAIN(TestAdvanced)
#include "tst_advanced.moc"
