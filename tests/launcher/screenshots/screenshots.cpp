// Shows each window of the launcher in turn and saves a picture of it, as the screen shows it.
// Usage: cvl-screenshots <output-folder> [window...]   (no window names: all of them)
#include "foundation/Globals.h"
#include "foundation/gui/PasswordPrompt.h"
#include "foundation/gui/ccProgress.h"
#include "foundation/gui/ccResourcesGui.h"
#include "foundation/gui/ccStandard.h"
#include "launcher/AdvancedStub.h"
#include "launcher/TestConnectivity.h"
#include "launcher/uConnecting.h"
#include "launcher/uLogin.h"
#include "platform/gui/Application.h"
#include "platform/gui/DialogSeam.h"
#include "platform/gui/MainForm.h"
#include "platform/os/Folders.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <functional>
#include <map>

namespace {

QString gFolder;

// Lets the window settle (layout, paint, a few animation frames) for about `ms` milliseconds.
void Settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

int gFailures = 0;

// Moves the pointer to the screen's corner farthest from `frame`, so that no control of the window
// is pictured in its hover colours.
void ParkPointer(QScreen* screen, const QRect& frame)
{
    const QRect area = screen->geometry();
    const QPoint spot(frame.center().x() < area.center().x() ? area.right() : area.left(),
                      frame.center().y() < area.center().y() ? area.bottom() : area.top());
    QCursor::setPos(screen, spot);
}

bool OneColour(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != image.pixel(0, 0))
                return false;
        }
    }
    return true;
}

// Saves the screen's pixels of the window; a picture that is not the window's size or is of one
// colour (the window not yet on the screen or hidden, a failed grab) is a failure and leaves no
// file.
bool Save(QWidget* window, const QString& name)
{
    const QString file = QDir(gFolder).filePath(name + QStringLiteral(".png"));
    QFile::remove(file);
    const bool exposed = QTest::qWaitForWindowExposed(window);
    ParkPointer(window->screen(), window->frameGeometry());
    Settle(400);
    // The screen's own pixels: what the X server shows, not a separate rendering of the widget.
    const QRect frame = window->frameGeometry();
    const QPixmap shot =
        window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    // A window of one colour is not on the screen yet, or is hidden behind another.
    const bool uniform = OneColour(shot.toImage());
    const bool whole = exposed && !shot.isNull() && shot.size() == frame.size() && !uniform &&
                       frame.width() >= window->width() && frame.height() >= window->height() &&
                       !frame.contains(QCursor::pos());
    const bool ok = whole && shot.save(file);
    if (!ok)
        ++gFailures;
    QTextStream(ok ? stdout : stderr)
        << (ok ? "saved " : "FAILED ") << file << "  (picture " << shot.width() << 'x'
        << shot.height() << ", window " << frame.width() << 'x' << frame.height() << ", title \""
        << window->windowTitle() << "\")\n";
    return ok;
}

// Shows the next dialog of the seam modelessly, pictures it, and answers it with `result`.
void PictureNextDialog(const QString& name, int result, std::function<void(QDialog&)> prepare = {})
{
    cvl::os::DialogSeam::SetNextAction([=](QDialog& dialog) {
        // Modal, as exec() would show it: above a modal dialog that opened it.
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        if (prepare)
            prepare(dialog);
        Save(&dialog, name);
        dialog.hide();
        return result;
    });
}

// A program folder of its own with a stand-in client program beside the launcher, the settings
// object, and the login form shown as the program entry shows it; `act` runs with the form.
void WithLoginForm(const std::function<void(cvl::TfrmLogin&)>& act)
{
    QTemporaryDir folder;
    QFile::copy(cvl::os::ProgramFolder() + QStringLiteral("install.ini"),
                folder.filePath(QStringLiteral("install.ini")));
    QFile client(folder.filePath(QStringLiteral("CVLCLIENT.EXE")));
    client.open(QIODevice::WriteOnly);
    client.close();
    cvl::os::SetProgramFolderOverride(folder.path());
    {
        const cvl::GlobalsScope globals(QCoreApplication::arguments());
        cvl::TfrmLogin login;
        cvl::os::SetApplicationMainForm(&login);
        login.show();
        Settle(200);
        act(login);
        cvl::os::DialogSeam::ClearAnswers();
        cvl::os::SetApplicationMainForm(nullptr);
    }
    cvl::os::SetProgramFolderOverride(QString());
}

// Opens a dialog from the login form's Advanced menu, as the user does; `picture` runs on it from
// inside its modal loop, which is then left.
void PictureFromMenu(cvl::TfrmLogin& login, const char* item,
                     const std::function<void(QDialog&)>& picture)
{
    QTimer::singleShot(0, [picture] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            QTextStream(stderr) << "no dialog came up\n";
            return;
        }
        // Active, as after the user's click: a prompt it opens belongs to it and comes up above
        // it.
        dialog->activateWindow();
        if (!QTest::qWaitForWindowActive(dialog))
            QTextStream(stderr) << "the dialog did not become active\n";
        picture(*dialog);
        dialog->reject();
    });
    login.AdvancedMenu()->findChild<QAction*>(QString::fromLatin1(item))->trigger();
}

// The advanced settings dialog, editable or (guarded by a settings password the user does not
// know) in its view-only look; `focused` names the control given the focus by the keyboard.
void PictureAdvancedSettings(const QString& name, bool editable, const QString& focused = {})
{
    WithLoginForm([&](cvl::TfrmLogin& login) {
        if (!editable) {
            cvl::Global->SetSecureClientAdv(QStringLiteral("secret"));
            cvl::os::DialogSeam::SetNextAnswer(cvl::os::mrCancel);
        }
        PictureFromMenu(login, "AdvancedClientSetup1", [&](QDialog& dialog) {
            if (auto* control = dialog.findChild<QWidget*>(focused); control && !focused.isEmpty())
                control->setFocus(Qt::TabFocusReason);
            Save(&dialog, name);
        });
    });
}

// The connectivity test dialog after a finished route trace to this machine.
void PictureConnectivityTest()
{
    WithLoginForm([](cvl::TfrmLogin& login) {
        PictureFromMenu(login, "TestConnectivity1", [](QDialog& shown) {
            auto& dialog = static_cast<cvl::TfrmTestConnectivity&>(shown);
            cvl::os::DialogSeam::SetNextAction([](QDialog& prompt) {
                if (auto* input = qobject_cast<QInputDialog*>(&prompt))
                    input->setTextValue(QStringLiteral("127.0.0.1"));
                return int(QDialog::Accepted);
            });
            try {
                dialog.btnRouteClick();
            } catch (const std::exception& e) {
                QTextStream(stderr) << "route trace: " << e.what() << '\n';
            }
            cvl::os::DialogSeam::ClearAnswers();
            Save(&dialog, QStringLiteral("conntest"));
        });
    });
}

// The address prompt of the connectivity test's SFTP round trip, with its offered value.
void PictureAddressPrompt()
{
    WithLoginForm([](cvl::TfrmLogin& login) {
        PictureFromMenu(login, "TestConnectivity1", [](QDialog& shown) {
            PictureNextDialog(QStringLiteral("address-prompt"), QDialog::Rejected);
            static_cast<cvl::TfrmTestConnectivity&>(shown).btnImagingClick();
            cvl::os::DialogSeam::ClearAnswers();
        });
    });
}

// The Advanced menu, popped up over its button.
void PictureAdvancedMenu()
{
    WithLoginForm([](cvl::TfrmLogin& login) {
        QMenu* menu = login.AdvancedMenu();
        auto* button = login.findChild<cvl::TccButton*>(QStringLiteral("btnDiagnostic"));
        menu->popup(button->mapToGlobal(button->rect().center()));
        Save(menu, QStringLiteral("advanced-menu"));
        menu->hide();
    });
}

const std::map<QString, std::function<void()>>& Windows()
{
    static const std::map<QString, std::function<void()>> windows{
        {QStringLiteral("login"),
         [] {
             WithLoginForm([](cvl::TfrmLogin& login) {
                 // Focus on the password field, as after a start with a saved company and user.
                 if (auto* password = login.findChild<cvl::TccEdit*>(QStringLiteral("edPassword")))
                     QTest::keyClicks(password, QStringLiteral("secret"));
                 Save(&login, QStringLiteral("login"));
             });
         }},
        {QStringLiteral("login-caption"),
         [] {
             WithLoginForm([](cvl::TfrmLogin& login) {
                 // After a sign-in whose company caption holds markup, with the focus on Login.
                 cvl::Global->SetClientCaption(QStringLiteral("<b>Smith</b> &amp; Jones"));
                 login.ApplyClientCaption();
                 if (auto* button = login.findChild<cvl::TccButton*>(QStringLiteral("btnLogin")))
                     button->setFocus(Qt::TabFocusReason);
                 Save(&login, QStringLiteral("login-caption"));
             });
         }},
        {QStringLiteral("no-servers"),
         [] {
             WithLoginForm([](cvl::TfrmLogin&) {
                 PictureNextDialog(QStringLiteral("no-servers"), cvl::os::mrOk);
                 cvl::ShowSuiteDialog(QStringLiteral("No Servers"), cvl::TMsgDlgType::mtCustom,
                                      cvl::TMsgDlgBtn::mbOK, 0);
             });
         }},
        {QStringLiteral("advanced"),
         [] { PictureAdvancedSettings(QStringLiteral("advanced"), true); }},
        {QStringLiteral("advanced-protocol"),
         [] {
             PictureAdvancedSettings(QStringLiteral("advanced-protocol"), true,
                                     QStringLiteral("cmbxProtocol"));
         }},
        {QStringLiteral("advanced-viewonly"),
         [] { PictureAdvancedSettings(QStringLiteral("advanced-viewonly"), false); }},
        {QStringLiteral("conntest"), [] { PictureConnectivityTest(); }},
        {QStringLiteral("address-prompt"), [] { PictureAddressPrompt(); }},
        {QStringLiteral("advanced-menu"), [] { PictureAdvancedMenu(); }},
        {QStringLiteral("connecting"),
         [] {
             WithLoginForm([](cvl::TfrmLogin&) {
                 cvl::ShowConnecting(QStringLiteral("Connecting..."));
                 cvl::SetConnectingText(QStringLiteral("Connecting to 10.20.30.40:9011"));
                 Save(cvl::frmConnecting(), QStringLiteral("connecting"));
                 cvl::HideConnecting();
             });
         }},
        {QStringLiteral("progress"),
         [] {
             cvl::ShowProgress(QStringLiteral("Downloading cvlclient.fxc"));
             cvl::SetProgress(0, 45, 100);
             Save(cvl::frmProgress(), QStringLiteral("progress"));
             cvl::HideProgress();
         }},
        {QStringLiteral("progress-text"),
         [] {
             cvl::ShowProgress(QStringLiteral("Unpacking release files..."));
             Save(cvl::frmProgress(), QStringLiteral("progress-text"));
             cvl::HideProgress();
         }},
        {QStringLiteral("message-warning"),
         [] {
             PictureNextDialog(QStringLiteral("message-warning"), cvl::os::mrOk);
             cvl::ShowSuiteMessage(QStringLiteral("You must key in a company."), {}, 0);
         }},
        {QStringLiteral("message-confirm"),
         [] {
             PictureNextDialog(QStringLiteral("message-confirm"), cvl::os::mrNo);
             cvl::ShowSuiteMessage(QStringLiteral("Reset all saved window positions?"), {}, 1);
         }},
        {QStringLiteral("message-error"),
         [] {
             PictureNextDialog(QStringLiteral("message-error"), cvl::os::mrOk);
             cvl::ShowSuiteMessage(QStringLiteral("10061: Connection refused from server %s on "
                                                  "port %s.  Verify that a server is available."),
                                   {QStringLiteral("10.20.30.40"), QStringLiteral("9011")}, 2);
         }},
        {QStringLiteral("message-information"),
         [] {
             PictureNextDialog(QStringLiteral("message-information"), cvl::os::mrOk);
             cvl::ShowSuiteMessage(QStringLiteral("The test file was uploaded."), {}, 3);
         }},
        {QStringLiteral("message-yesnocancel"),
         [] {
             PictureNextDialog(QStringLiteral("message-yesnocancel"), cvl::os::mrCancel);
             cvl::ShowSuiteMessage(QStringLiteral("Save the changes?"), {}, 4);
         }},
        {QStringLiteral("password"),
         [] {
             PictureNextDialog(QStringLiteral("password"), cvl::os::mrCancel, [](QDialog& d) {
                 if (auto* edit = d.findChild<cvl::TccEdit*>())
                     edit->setText(QStringLiteral("secret"));
             });
             QString entered;
             cvl::RequestPassword(QStringLiteral("x"), true, entered);
         }},
        {QStringLiteral("password-again"),
         [] {
             PictureNextDialog(QStringLiteral("password-again"), cvl::os::mrCancel);
             QString entered;
             cvl::RequestPassword(QStringLiteral("x"), false, entered);
         }},
    };
    return windows;
}

} // namespace

int main(int argc, char** argv)
{
    cvl::os::PrepareApplication();
    cvl::os::TApplication app(argc, argv);
    cvl::os::SetApplicationTitle(QStringLiteral("Carevale Login"));
    QStringList names = QCoreApplication::arguments().mid(1);
    if (names.isEmpty()) {
        QTextStream(stderr) << "usage: cvl-screenshots <output-folder> [window...]\n";
        return 2;
    }
    gFolder = names.takeFirst();
    QDir().mkpath(gFolder);
    if (names.isEmpty()) {
        for (const auto& [name, show] : Windows())
            names << name;
    }
    int failures = 0;
    for (const QString& name : names) {
        const auto found = Windows().find(name);
        if (found == Windows().end()) {
            QTextStream(stderr) << "unknown window " << name << '\n';
            ++failures;
            continue;
        }
        found->second();
    }
    failures += gFailures;
    return failures == 0 ? 0 : 1;
}
