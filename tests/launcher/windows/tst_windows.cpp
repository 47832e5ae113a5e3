// Every window of the launcher as it is drawn when opened the way the launcher opens it: its
// title, the fonts of its controls, the login form's password mask and company caption, the
// splash that refuses to close while the sign-in call waits, message boxes wide enough for their
// title, and the login form's buttons showing the keyboard focus.
#include "DirectorPeer.h"
#include "PixelCompare.h"
#include "TestSupport.h"
#include "foundation/Globals.h"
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
#include "platform/gui/MessageDialog.h"
#include "platform/gui/StandardDialogs.h"
#include "platform/gui/UnhandledError.h"
#include "platform/os/Folders.h"
#include "platform/rpc/HttpClient.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QStatusBar>
#include <QStyleOptionComboBox>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

using namespace cvl;

namespace {

const QString kTitle = QStringLiteral("Carevale Login");

// The font a control is drawn in: the family asked for, the face that serves it, pixels, bold.
QString FontOf(const QWidget& w)
{
    const QFont font = w.font();
    const QFontInfo info(font);
    return QStringLiteral("%1 (%2) %3px%4")
        .arg(font.family(), info.family())
        .arg(info.pixelSize())
        .arg(font.bold() ? QStringLiteral(" bold") : QString());
}

// The controls of `window` that show text, by name, with their fonts. Qt's own inner parts
// (named "qt_...") draw in their control's font and are left out.
std::map<QString, QString> FontsOf(QWidget& window)
{
    std::map<QString, QString> fonts{{QStringLiteral("(window)"), FontOf(window)}};
    for (QWidget* w : window.findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            continue;
        const auto* label = qobject_cast<QLabel*>(w);
        const bool showsText = (label && !label->text().isEmpty()) || qobject_cast<QLineEdit*>(w) ||
                               qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                               qobject_cast<QStatusBar*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
                               qobject_cast<QTextEdit*>(w);
        if (showsText)
            fonts[name] = FontOf(*w);
    }
    return fonts;
}

// The controls whose font differs from `normal`, unless `others` names theirs.
QStringList WrongFonts(QWidget& window, const QString& normal,
                       const std::map<QString, QString>& others = {})
{
    QStringList wrong;
    for (const auto& [name, font] : FontsOf(window)) {
        const auto other = others.find(name);
        const QString expected = other == others.end() ? normal : other->second;
        if (font != expected)
            wrong << name + QStringLiteral(": ") + font + QStringLiteral(", not ") + expected;
    }
    return wrong;
}

const QString kArial13 = QStringLiteral("Arial (Liberation Sans) 13px");

// Where a control shows its text: an edit's whole box, a list's box without its drop-down button.
QRect TextField(QWidget& control)
{
    auto* combo = qobject_cast<QComboBox*>(&control);
    if (combo == nullptr)
        return control.rect();
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.subControls = QStyle::SC_All;
    return combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                          QStyle::SC_ComboBoxEditField, combo);
}

// The share of the pixels of two pictures of one control that differ by a fifth of a colour
// channel's range or more: a change of background colour, not of shading.
double ChangedShare(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 0;
    return double(DifferentPixels(a, b, 48)) / (a.width() * a.height());
}

// Runs `action` on the first modal window that comes up (from inside its modal loop); one that
// does not come up within a minute (a sanitized build on a busy machine is slow) is not waited for.
void WhenModal(const std::function<void(QWidget&)>& action)
{
    auto* timer = new QTimer(qApp);
    auto* clock = new QElapsedTimer;
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr && clock->elapsed() < 60000)
            return;
        timer->stop();
        timer->deleteLater();
        delete clock;
        if (modal)
            action(*modal);
    });
    timer->start();
}

} // namespace

class TestWindows : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FFolder;
    std::unique_ptr<GlobalsScope> FGlobals;
    std::unique_ptr<TfrmLogin> FLogin;

    QString Folder() const { return FFolder->path() + QStringLiteral("/"); }

    // The login form, shown and active, as the program entry makes it.
    TfrmLogin& Login()
    {
        FLogin = std::make_unique<TfrmLogin>();
        os::SetApplicationMainForm(FLogin.get());
        FLogin->show();
        FLogin->activateWindow();
        if (!QTest::qWaitForWindowActive(FLogin.get()))
            qWarning("login form not active");
        return *FLogin;
    }

    template <class T> T* Child(const char* name)
    {
        T* child = FLogin->findChild<T*>(QString::fromLatin1(name));
        if (!child)
            qFatal("no child %s", name);
        return child;
    }

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        os::InstallFontSubstitutions();
    }

    void init()
    {
        FFolder = std::make_unique<QTemporaryDir>();
        QVERIFY(FFolder->isValid());
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/install.ini"),
                            Folder() + QStringLiteral("install.ini")));
        WriteFile(Folder() + QStringLiteral("CVLCLIENT.EXE"), QByteArray());
        os::SetProgramFolderOverride(Folder());
        FGlobals = std::make_unique<GlobalsScope>(QStringList{QStringLiteral("carevale-login")});
        os::SetApplicationTitle(kTitle);
    }

    void cleanup()
    {
        HideConnecting();
        HideProgress();
        os::DialogSeam::ClearAnswers();
        os::DialogSeam::SetObserver({});
        os::SetApplicationMainForm(nullptr);
        FLogin.reset();
        FGlobals.reset();
        os::SetProgramFolderOverride({});
        FFolder.reset();
    }

    void loginForm()
    {
        TfrmLogin& login = Login();
        QCOMPARE(login.windowTitle(), kTitle);
        const QStringList wrong = WrongFonts(
            login, kArial13,
            {{QStringLiteral("lblCarevale"), QStringLiteral("Tahoma (Liberation Sans) 41px")},
             {QStringLiteral("lblVer"), QStringLiteral("Tahoma (Liberation Sans) 11px")},
             {QStringLiteral("lblCC"), QStringLiteral("Arial (Liberation Sans) 20px bold")},
             {QStringLiteral("lblCR"), QStringLiteral("Arial (Liberation Sans) 9px")}});
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));

        auto* password = Child<TccEdit>("edPassword");
        password->setFocus();
        QTest::keyClicks(password, QStringLiteral("abc"));
        QCOMPARE(password->text(), QStringLiteral("abc"));
        QCOMPARE(password->displayText(), QStringLiteral("***"));
    }

    // Alt or the Windows key with a letter is a shortcut; the form has none of its own, so no
    // field changes, whichever has the focus.
    void shortcutLettersTypeNothing_data()
    {
        QTest::addColumn<QString>("focused");
        QTest::addColumn<int>("modifiers");
        for (const char* field : {"edCompany", "edUser", "edPassword"}) {
            QTest::addRow("Alt, %s", field) << QString::fromLatin1(field) << int(Qt::AltModifier);
            QTest::addRow("Meta, %s", field) << QString::fromLatin1(field) << int(Qt::MetaModifier);
            QTest::addRow("Shift+Alt, %s", field)
                << QString::fromLatin1(field) << int(Qt::ShiftModifier | Qt::AltModifier);
        }
    }

    void shortcutLettersTypeNothing()
    {
        QFETCH(QString, focused);
        QFETCH(int, modifiers);
        Login();
        const std::map<QString, QString> before{
            {QStringLiteral("edCompany"), QStringLiteral("Acme")},
            {QStringLiteral("edUser"), QStringLiteral("Ann")},
            {QStringLiteral("edPassword"), QStringLiteral("Pw")}};
        for (const auto& [name, text] : before)
            Child<TccEdit>(qPrintable(name))->setText(text);
        auto* field = Child<TccEdit>(qPrintable(focused));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        for (const char letter : QByteArrayLiteral("lcupaex1"))
            QTest::keyClick(field, letter, Qt::KeyboardModifiers(modifiers));
        for (const auto& [name, text] : before)
            QCOMPARE(Child<TccEdit>(qPrintable(name))->text(), text);
        QVERIFY(field->hasFocus());
        // Without the modifier the letter is typed.
        QTest::keyClick(field, 'z');
        QCOMPARE(field->text(), before.at(focused) + QStringLiteral("z"));
    }

    void captionShownAsWritten_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::newRow("markup") << QStringLiteral("<b>Smith</b> Clinic");
        QTest::newRow("entity") << QStringLiteral("Smith &amp; Jones");
        QTest::newRow("none") << QString();
    }

    void captionShownAsWritten()
    {
        QFETCH(QString, caption);
        TfrmLogin& login = Login();
        Global->SetClientCaption(caption);
        login.ApplyClientCaption();
        auto* label = Child<TccLabel>("lblCC");
        QCOMPARE(label->text(), caption);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        const QString title = caption.isEmpty() ? kTitle : kTitle + QStringLiteral(" - ") + caption;
        QCOMPARE(login.windowTitle(), title);
        // A window without a caption of its own opened afterwards shows the same title.
        QString boxTitle;
        Qt::TextFormat boxFormat = Qt::AutoText;
        os::DialogSeam::SetNextAction([&](QDialog& dialog) {
            auto& box = static_cast<QMessageBox&>(dialog);
            boxTitle = box.windowTitle();
            boxFormat = box.textFormat();
            return int(os::mrOk);
        });
        ShowSuiteDialog(caption, os::TMsgDlgType::mtCustom, os::TMsgDlgBtn::mbOK, 0);
        QCOMPARE(boxTitle, title);
        QCOMPARE(boxFormat, Qt::PlainText);
    }

    void ownedDialogs_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("ownFontControl");
        QTest::addColumn<QString>("ownFont");
        QTest::newRow("settings") << QStringLiteral("AdvancedClientSetup1")
                                  << QStringLiteral("Carevale Advanced Settings")
                                  << QStringLiteral("lblWarn1")
                                  << QStringLiteral("Arial (Liberation Sans) 13px bold");
        QTest::newRow("connectivity")
            << QStringLiteral("TestConnectivity1") << QStringLiteral("Carevale Test Connectivity")
            << QStringLiteral("memoDiag") << QStringLiteral("Courier New (Liberation Mono) 13px");
    }

    void ownedDialogs()
    {
        QFETCH(QString, item);
        QFETCH(QString, title);
        QFETCH(QString, ownFontControl);
        QFETCH(QString, ownFont);
        TfrmLogin& login = Login();
        std::map<QString, QString> others{{ownFontControl, ownFont}};
        if (ownFontControl == QLatin1String("lblWarn1"))
            others[QStringLiteral("lblWarn2")] = ownFont;
        QWidget* owner = nullptr;
        QString shownTitle;
        QStringList wrong{QStringLiteral("not shown")};
        QString testUpgrade;
        WhenModal([&](QWidget& dialog) {
            owner = dialog.parentWidget();
            shownTitle = dialog.windowTitle();
            wrong = WrongFonts(dialog, kArial13, others);
            if (auto* button = dialog.findChild<TccButton*>(QStringLiteral("btnUpgrade"))) {
                // The caption fits its button with room to spare, as drawn at 13 pixels.
                testUpgrade = QString::number(
                    button->width() - button->fontMetrics().horizontalAdvance(button->text()));
            }
            static_cast<QDialog&>(dialog).reject();
        });
        login.AdvancedMenu()->findChild<QAction*>(item)->trigger();
        QCOMPARE(owner, &login);
        QCOMPARE(shownTitle, title);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
        if (!testUpgrade.isEmpty())
            QVERIFY2(testUpgrade.toInt() >= 8, qPrintable(testUpgrade));
    }

    // The Advanced menu, the connectivity test's address prompt and the plain message box draw
    // their text in the family of the suite's fonts, not in the desktop's.
    void menuAndPromptsInSuiteFont()
    {
        TfrmLogin& login = Login();
        const QString suite = QFontInfo(login.font()).family();
        QMenu* menu = login.AdvancedMenu();
        menu->popup(login.mapToGlobal(QPoint(20, 20)));
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(QFontInfo(menu->font()).family(), suite);
        menu->hide();

        // The font families of the prompt's text.
        const auto look = [](QDialog& dialog) {
            dialog.show();
            QStringList found;
            for (QWidget* w : dialog.findChildren<QWidget*>()) {
                if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
                    qobject_cast<QLineEdit*>(w))
                    found << QFontInfo(w->font()).family();
            }
            found.removeDuplicates();
            dialog.hide();
            return found;
        };
        QStringList prompt;
        QStringList message;
        WhenModal([&](QWidget& shown) {
            auto& dialog = static_cast<TfrmTestConnectivity&>(shown);
            // A value without a colon: the address prompt, then the message box.
            os::DialogSeam::SetNextAction([&](QDialog& d) {
                prompt = look(d);
                static_cast<QInputDialog&>(d).setTextValue(QStringLiteral("nowhere"));
                return int(QDialog::Accepted);
            });
            os::DialogSeam::SetNextAction([&](QDialog& d) {
                message = look(d);
                return int(os::mrOk);
            });
            dialog.btnImagingClick();
            dialog.reject();
        });
        login.AdvancedMenu()->findChild<QAction*>(QStringLiteral("TestConnectivity1"))->trigger();
        QCOMPARE(prompt, QStringList{suite});
        QCOMPARE(message, QStringList{suite});
    }

    // The protocol list shows the focus as plainly as the edits of the same dialog: the share of
    // the pixels where the text stands that take another colour when it gets the focus.
    void settingsComboShowsFocus()
    {
        TfrmLogin& login = Login();
        std::map<QString, double> changed;
        WhenModal([&](QWidget& dialog) {
            auto* elsewhere = dialog.findChild<QWidget*>(QStringLiteral("edDPort"));
            for (const QString& name : {QStringLiteral("cmbxProtocol"), QStringLiteral("edDownFTP"),
                                        QStringLiteral("edDIP")}) {
                auto* control = dialog.findChild<QWidget*>(name);
                elsewhere->setFocus(Qt::TabFocusReason);
                (void)QTest::qWaitFor([&] { return elsewhere->hasFocus(); });
                const QRect field = TextField(*control);
                const QImage before = control->grab(field).toImage();
                control->setFocus(Qt::TabFocusReason);
                (void)QTest::qWaitFor([&] { return control->hasFocus(); });
                changed[name] = ChangedShare(before, control->grab(field).toImage());
            }
            static_cast<QDialog&>(dialog).reject();
        });
        login.AdvancedMenu()
            ->findChild<QAction*>(QStringLiteral("AdvancedClientSetup1"))
            ->trigger();
        const QString shares = QStringLiteral("combo %1, edits %2 and %3")
                                   .arg(changed["cmbxProtocol"])
                                   .arg(changed["edDownFTP"])
                                   .arg(changed["edDIP"]);
        QVERIFY2(changed["edDownFTP"] > 0.5 && changed["edDIP"] > 0.5, qPrintable(shares));
        QVERIFY2(changed["cmbxProtocol"] >= 0.75 * std::min(changed["edDownFTP"], changed["edDIP"]),
                 qPrintable(shares));
    }

    // The focus frame of the connectivity test's buttons keeps clear of their captions, which
    // fill most of their 85 pixels.
    void connectivityFocusFrameClearOfCaptions()
    {
        TfrmLogin& login = Login();
        QStringList faults{QStringLiteral("not shown")};
        WhenModal([&](QWidget& dialog) {
            faults.clear();
            const QStringList names{QStringLiteral("btnRoute"), QStringLiteral("btnImaging"),
                                    QStringLiteral("btnUpgrade"), QStringLiteral("btnCancel")};
            for (qsizetype i = 0; i < names.size(); ++i) {
                auto* button = dialog.findChild<TccButton*>(names[i]);
                auto* other = dialog.findChild<TccButton*>(names[(i + 1) % names.size()]);
                other->setFocus(Qt::TabFocusReason);
                (void)QTest::qWaitFor([&] { return other->hasFocus(); });
                const QImage unfocused = button->grab().toImage();
                button->setFocus(Qt::TabFocusReason);
                (void)QTest::qWaitFor([&] { return button->hasFocus(); });
                const QImage focused = button->grab().toImage();
                // The caption's ink: dark pixels inside the rounded border, with a pixel of room
                // around.
                QRect ink;
                for (int y = 2; y < unfocused.height() - 2; ++y) {
                    for (int x = 2; x < unfocused.width() - 2; ++x) {
                        if (unfocused.pixelColor(x, y).lightness() < 128)
                            ink |= QRect(x, y, 1, 1);
                    }
                }
                ink.adjust(-1, -1, 1, 1);
                int frame = 0;
                int overCaption = 0;
                for (int y = 0; y < focused.height(); ++y) {
                    for (int x = 0; x < focused.width(); ++x) {
                        if (ClearlyDifferentPixels(focused.copy(x, y, 1, 1),
                                                   unfocused.copy(x, y, 1, 1)) == 0)
                            continue;
                        ++frame;
                        if (ink.contains(x, y))
                            ++overCaption;
                    }
                }
                if (ink.isEmpty() || frame < focused.width() || overCaption > 0)
                    faults << QStringLiteral(
                                  "%1: caption %2 px wide, frame %3 px, %4 over the caption")
                                  .arg(names[i])
                                  .arg(ink.width() - 2)
                                  .arg(frame)
                                  .arg(overCaption);
            }
            static_cast<QDialog&>(dialog).reject();
        });
        login.AdvancedMenu()->findChild<QAction*>(QStringLiteral("TestConnectivity1"))->trigger();
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    void splash()
    {
        Login();
        ShowConnecting(QStringLiteral("Connecting..."));
        TfrmConnecting* splash = frmConnecting();
        QVERIFY(splash);
        // Drawn before the caller goes on to connect.
        QVERIFY(splash->Painted());
        QVERIFY(splash->windowTitle().trimmed().isEmpty());
        const QStringList wrong = WrongFonts(*splash, kArial13);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
        QVERIFY(!splash->windowFlags().testFlag(Qt::WindowCloseButtonHint));

        // Neither a close from the window manager nor one asked for in code takes it down.
        QCloseEvent fromWindowManager;
        QApplication::sendEvent(splash, &fromWindowManager);
        QVERIFY(!fromWindowManager.isAccepted());
        QVERIFY(!splash->close());
        // Whatever the refused closes posted has run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QVERIFY(splash->isVisible());
        QCOMPARE(frmConnecting(), splash);
        HideConnecting();
        QVERIFY(!frmConnecting());
    }

    void progressWindow()
    {
        ShowProgress(QStringLiteral("Downloading cvlclient.fxc"));
        TfrmProgress* progress = frmProgress();
        QVERIFY(progress);
        QCOMPARE(progress->windowTitle(), QStringLiteral("Running ..."));
        const QStringList wrong = WrongFonts(*progress, kArial13);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
    }

    void messageBoxFitsItsTitle_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("no servers") << 0;
        QTest::newRow("plain") << 1;
        QTest::newRow("error") << 2;
        QTest::newRow("input prompt") << 3;
    }

    void messageBoxFitsItsTitle()
    {
        const QString kLongCaption = QStringLiteral("Carevale Address of the Test Server");
        QFETCH(int, kind);
        Login();
        QString title;
        int width = 0;
        os::DialogSeam::SetNextAction([&](QDialog& dialog) {
            dialog.show();
            if (!QTest::qWaitForWindowExposed(&dialog))
                return int(os::mrCancel);
            title = dialog.windowTitle();
            width = dialog.width();
            dialog.hide();
            return int(os::mrOk);
        });
        switch (kind) {
        case 0:
            ShowSuiteDialog(QStringLiteral("No Servers"), os::TMsgDlgType::mtCustom,
                            os::TMsgDlgBtn::mbOK, 0);
            break;
        case 1:
            os::ShowMessage(QStringLiteral("Invalid IP:Port Entry"));
            break;
        case 3: {
            // The prompt's caption is the caller's; one longer than its field and buttons.
            QString value = QStringLiteral("host:9080");
            os::InputQuery(kLongCaption, QStringLiteral("Address:"), value);
            break;
        }
        default:
            os::ShowErrorMessage(QStringLiteral("Disk full"));
            break;
        }
        QCOMPARE(title, kind == 3 ? kLongCaption : kTitle);
        // Room for the title in a window manager's bold title font and its icon and buttons.
        QFont bold = QApplication::font();
        bold.setBold(true);
        const int needed = QFontMetrics(bold).horizontalAdvance(title) + 3 * 20;
        QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
    }

    void warningOpenPastTheIdleTime()
    {
        // A refused sign-in's warning that the user leaves open longer than the connection's
        // idle time: the client drops its socket meanwhile. The form must come back whole when
        // the warning is closed (the sign-in once ran on the socket's own stack, so the freed
        // socket's code ran again after the box and the launcher vanished).
        QTemporaryDir peerDir;
        const QString accounts = peerDir.filePath(QStringLiteral("accounts.json"));
        QVERIFY(DirectorPeer::WriteAccounts(
            accounts,
            QJsonArray{QJsonObject{{QStringLiteral("company"), QStringLiteral("Demo")},
                                   {QStringLiteral("user"), QStringLiteral("Ann")},
                                   {QStringLiteral("password"), QStringLiteral("Pw1")}}}));
        DirectorPeer peer;
        QVERIFY2(peer.Start(accounts), qPrintable(peer.ErrorText()));
        WriteFile(Folder() + QStringLiteral("usercfg.ini"),
                  QStringLiteral("[CryptINI]\r\nVersion=2\r\n[Carevale]\r\nDirectorIP=127.0.0.1\r\n"
                                 "DirectorPort=%1\r\n")
                      .arg(peer.Port())
                      .toLatin1());
        FGlobals.reset();
        FGlobals = std::make_unique<GlobalsScope>(QStringList{QStringLiteral("carevale-login")});
        TfrmLogin& login = Login();
        login.findChild<rpc::HttpClient*>(QStringLiteral("client"))->SetTimeoutAfterConnect(1);
        Child<TccEdit>("edCompany")->setText(QStringLiteral("Other"));
        Child<TccEdit>("edUser")->setText(QStringLiteral("Ann"));
        Child<TccEdit>("edPassword")->setText(QStringLiteral("Pw1"));
        bool warned = false;
        bool socketDropped = false;
        bool closed = false;
        WhenModal([&](QWidget& box) {
            warned = qobject_cast<QMessageBox*>(&box) != nullptr;
            QPointer<QTcpSocket> socket = login.findChild<QTcpSocket*>();
            // The connection's idle time (1 s) passes while the warning is open.
            const auto close = qScopeGuard([&] {
                box.close();
                closed = true;
            });
            QTRY_VERIFY_WITH_TIMEOUT(socket.isNull(), 10000);
            socketDropped = true;
        });
        Child<TccButton>("btnLogin")->Click();
        QTRY_VERIFY_WITH_TIMEOUT(closed, 20000);
        QVERIFY(warned);
        QVERIFY(socketDropped);
        // The sign-in has unwound past the box: the form takes input again.
        QTRY_VERIFY(Child<TccButton>("btnLogin")->isEnabled());
        QVERIFY(login.isVisible());
        QVERIFY(!login.TerminateRequested());
        // Typing into Company goes on as usual.
        auto* company = Child<TccEdit>("edCompany");
        company->setFocus();
        QTest::keyClick(company, Qt::Key_End);
        QTest::keyClicks(company, QStringLiteral(" Demo"));
        QCOMPARE(company->text(), QStringLiteral("Other Demo"));
    }

    void loginButtonsShowFocus_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("Login") << QStringLiteral("btnLogin");
        QTest::newRow("Exit") << QStringLiteral("btnExit");
        QTest::newRow("Advanced") << QStringLiteral("btnDiagnostic");
    }

    void loginButtonsShowFocus()
    {
        QFETCH(QString, button);
        Login();
        auto* shown = Child<TccButton>(qPrintable(button));
        auto* password = Child<TccEdit>("edPassword");
        password->setFocus();
        QTRY_VERIFY(password->hasFocus());
        const QImage unfocused = shown->grab().toImage();
        shown->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(shown->hasFocus());
        const QImage focused = shown->grab().toImage();
        QCOMPARE(focused.size(), unfocused.size());
        // A frame's worth: at least a third of the button's outline.
        const int changed = ClearlyDifferentPixels(focused, unfocused);
        const int outline = 2 * (focused.width() + focused.height());
        QVERIFY2(changed >= outline / 3, qPrintable(QString::number(changed)));
    }
};

QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
