#include "launcher/uLogin.h"

#include "foundation/Globals.h"
#include "foundation/HostAddresses.h"
#include "foundation/InstallSettings.h"
#include "foundation/Utilities.h"
#include "foundation/ccResources.h"
#include "foundation/gui/PasswordPrompt.h"
#include "foundation/gui/ccResourcesGui.h"
#include "foundation/gui/ccStandard.h"
#include "foundation/sysRtc.h"
#include "launcher/AdvancedStub.h"
#include "launcher/ClientStart.h"
#include "launcher/ReleaseUpdate.h"
#include "launcher/TestConnectivity.h"
#include "launcher/uConnecting.h"
#include "platform/gui/AsteriskMask.h"
#include "platform/gui/MainForm.h"
#include "platform/gui/UnhandledError.h"
#include "platform/os/Folders.h"
#include "platform/os/GuardedConnect.h"
#include "platform/os/LibCrypto.h"
#include "platform/os/PeVersion.h"
#include "platform/rpc/HttpClient.h"
#include "ui_uLogin.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QShowEvent>
#include <QThread>
#include <QTimer>
#include <cstring>
#include <future>
#include <utility>

namespace cvl {

const QEvent::Type TfrmLogin::WM_CONNECT = QEvent::Type(QEvent::User + 125);

namespace {

const QString kApplicationTitle = QStringLiteral("Carevale Login");
const QString kConnectFailure = QStringLiteral(
    "Could not connect to the Carevale servers. Please try again or check with your system "
    "administrator.");
constexpr int kLoginTopWithCaption = 92;
constexpr int kLoginTopWithoutCaption = 80;
// The legacy director address gives way to the default host name from this local date on.
const QDate kDirectorSwitchDate(2018, 4, 30);

// The platform's plain message box: the application's title, no icon, OK.
void ShowPlainMessage(const QString& text)
{
    ShowSuiteDialog(text, TMsgDlgType::mtCustom, TMsgDlgBtn::mbOK, 0);
}

// The suite's look for the login form's buttons: flat, the form's blue, teal under the mouse.
void StyleLoginButton(TccButton* button)
{
    button->SetColor(QColor(0, 128, 192));
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #0080c0; color: #ffffff; border: 1px solid #00507a; }"
        "QPushButton:hover { background-color: #008080; }"
        "QPushButton:default { border: 2px solid #00507a; }"
        "QPushButton:disabled { color: #a0c8e0; }"));
    // After the style sheet, which puts back the font the button had before it was styled.
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    button->setFont(font);
}

// The footer's logo, drawn from shapes alone so that showing it loads no further font face.
QPixmap LogoPixmap()
{
    const QColor blue(0, 128, 192);
    QPixmap pixmap(82, 33);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(blue);
    painter.drawRoundedRect(QRectF(1, 4, 25, 25), 6, 6);
    painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(7, 10, 13, 13), 45 * 16, 270 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(blue);
    painter.drawRoundedRect(QRectF(31, 8, 50, 5), 2, 2);
    painter.setBrush(QColor(0, 128, 128));
    painter.drawRoundedRect(QRectF(31, 15, 38, 5), 2, 2);
    painter.setBrush(blue);
    painter.drawRoundedRect(QRectF(31, 22, 26, 5), 2, 2);
    return pixmap;
}

// The support override code of the installation; an empty or missing one matches nothing.
bool IsSupportOverrideCode(const QString& entered)
{
    const QString code =
        InstallSettingOr(QStringLiteral("Support"), QStringLiteral("OverrideCode"), QString());
    return !SuiteTrim(code).isEmpty() && SameTrimmedText(entered, code);
}

// Ends the main loop once control is back in it; a loop of its own (a remote call's wait, a
// dialog) runs on until then. Not quit(), which gives way to any window that refuses to close, as
// the busy splash does: the end is not up for a vote.
void EndMainLoopOnceBack()
{
    const int level = QThread::currentThread()->loopLevel();
    if (level > 1)
        QTimer::singleShot(10, qApp, &EndMainLoopOnceBack);
    else if (level == 1)
        QCoreApplication::exit(0);
}

QString ExceptionText(std::exception_ptr error)
{
    return os::ExceptionMessage(error);
}

} // namespace

TfrmLogin::TfrmLogin(QWidget* AOwner) : TCVForm(AOwner), ui(std::make_unique<Ui::TfrmLogin>())
{
    // Before the layout: changing the flags of a window that already holds its styled children
    // re-polishes every one of them.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    ui->setupUi(this);
    setFixedSize(365, 301);
    SetColor(Qt::white);
    ui->imgTarn->setPixmap(LogoPixmap());
    os::MaskWithAsterisks(ui->edPassword);
    ui->btnExit->SetCancel(true);

    CreateAdvancedMenu();

    client = new rpc::HttpClient(this);
    client->setObjectName(QStringLiteral("client"));
    client->SetTimeoutAfterConnecting(5);
    client->SetTimeoutAfterConnect(5);
    client->SetConnectTimeout(5);
    client->SetReceiveTimeout(5);
    client->SetResponseTimeout(5);

    module = new TccRtcClientModule(this);
    module->setObjectName(QStringLiteral("module"));
    module->SetClient(client);
    module->SetModuleFileName("/SocketDM");
    module->SetModuleHost("LOCALHOST");
    module->SetAutoSyncEvents(true);
    module->Loaded();

    os::ConnectGuarded(ui->btnLogin, &TccButton::OnClick, this, &TfrmLogin::btnLoginClick);
    os::ConnectGuarded(ui->btnExit, &TccButton::OnClick, this, &TfrmLogin::btnExitClick);
    os::ConnectGuarded(ui->btnDiagnostic, &TccButton::OnClick, this,
                       &TfrmLogin::btnDiagnosticClick);
    os::ConnectGuarded(ui->edCompany, &QLineEdit::textChanged, this, &TfrmLogin::edCompanyChange);
    os::ConnectGuarded(ui->edUser, &QLineEdit::textChanged, this, &TfrmLogin::edUserChange);
    os::ConnectGuarded(ui->edPassword, &QLineEdit::textChanged, this, &TfrmLogin::edPasswordChange);
    // Queued: the sign-in call waits in a loop of its own, and the update and the client start
    // follow; none of that may run on the socket's event handler, which emits these. A warning
    // the user leaves open past the connection's idle time would otherwise let the client free
    // the socket under its own frames, and the launcher vanished when the box was closed.
    os::ConnectGuarded(client, &rpc::HttpClient::connected, this, &TfrmLogin::clientConnect,
                       Qt::QueuedConnection);
    os::ConnectGuarded(client, &rpc::HttpClient::connectFailed, this, &TfrmLogin::clientConnectFail,
                       Qt::QueuedConnection);
    os::ConnectGuarded(client, &rpc::HttpClient::connectionError, this,
                       &TfrmLogin::clientConnectError, Qt::QueuedConnection);

    FormCreate();
}

TfrmLogin::~TfrmLogin() = default;

void TfrmLogin::TerminateApplication()
{
    FTerminateRequested = true;
    // Before the main loop runs (or where none runs) the flag tells.
    if (QThread::currentThread()->loopLevel() > 0)
        QTimer::singleShot(0, qApp, &EndMainLoopOnceBack);
}

void TfrmLogin::FormCreate()
{
    CenterSuiteForm(this);
    OrigHeight = height();
    OrigWidth = width();
    lstIPs.clear();
    iIPNo = 0;
    Company = Global->LoginCompany();
    UserName = Global->LoginUser();
    Password.clear();
    // Settings the client no longer uses, in one write (none when they are gone already); a
    // failure here must not keep the launcher from starting.
    try {
        TIniFileBatch cleanUp(*LocalIni);
        LocalIni->DeleteKey(QStringLiteral("Server"), QStringLiteral("TaskFTPIP"));
        LocalIni->DeleteKey(QStringLiteral("Server"), QStringLiteral("TaskFTPPort"));
        LocalIni->DeleteKey(QStringLiteral("Server"), QStringLiteral("TaskFTPUser"));
        LocalIni->DeleteKey(QStringLiteral("Server"), QStringLiteral("TaskFTPPwd"));
        LocalIni->EraseSection(QStringLiteral("SearchAcct"));
        cleanUp.Commit();
    } catch (...) {
    }
}

void TfrmLogin::showEvent(QShowEvent* e)
{
    TCVForm::showEvent(e);
    if (!e->spontaneous())
        os::RunGuarded([this] { FormShow(); });
}

void TfrmLogin::FormShow()
{
    ui->edCompany->setText(Company);
    ui->edUser->setText(UserName);
    ui->edPassword->setText(Password);
    if (Company.isEmpty())
        ui->edCompany->setFocus();
    else if (UserName.isEmpty())
        ui->edUser->setFocus();
    else
        ui->edPassword->setFocus();

    sVer = GetClientVersion();
    ui->lblVer->setText(QStringLiteral("Client: ") + sVer + QStringLiteral(" - Launcher: ") +
                        kLauncherVersion.toString());
    ApplyClientCaption();

    TIniFileBatch downloadSettings(*UserCfgIni);
    Global->SetClientDownloadProtocol(QStringLiteral("FTP"));
    Global->SetClientDownloadAddressFTP(DefaultFtpHost());
    Global->SetClientDownloadPortFTP(21);
    downloadSettings.Commit();

    ui->btnLogin->SetDefault(true);
    StyleLoginButton(ui->btnLogin);
    StyleLoginButton(ui->btnDiagnostic);
    StyleLoginButton(ui->btnExit);
}

void TfrmLogin::paintEvent(QPaintEvent* e)
{
    TCVForm::paintEvent(e);
    // Once the form is up, and not before (the start shows the form as soon as it can), what
    // the splash of the Login click would load is loaded while the user types.
    if (!std::exchange(FIdleWorkQueued, true))
        QTimer::singleShot(0, this, [] { os::RunGuarded(&PrepareConnecting); });
}

bool TfrmLogin::FormCloseQuery()
{
    EnableLoginControls();
    return TCVForm::FormCloseQuery();
}

void TfrmLogin::customEvent(QEvent* e)
{
    if (e->type() == WM_CONNECT) {
        // Whatever stops the connect (the settings file refusing the last company and user, say)
        // must not leave the form waiting with Login switched off.
        try {
            WMConnect();
        } catch (...) {
            EnableLoginControls();
            os::HandleException(std::current_exception());
        }
        return;
    }
    TCVForm::customEvent(e);
}

void TfrmLogin::btnLoginClick()
{
    RestoreFormSize();
    UserName = SuiteTrim(ui->edUser->text());
    Password = SuiteTrim(ui->edPassword->text());
    Company = SuiteTrim(ui->edCompany->text());
    if (Company.isEmpty()) {
        ShowSuiteMessage(SuiteMessage(TSuiteMessage::NoCompany), {}, 0);
        ui->edCompany->setFocus();
        return;
    }
    if (UserName.isEmpty()) {
        ShowSuiteMessage(SuiteMessage(TSuiteMessage::NoUserName), {}, 0);
        ui->edUser->setFocus();
        return;
    }
    if (Password.isEmpty()) {
        ShowSuiteMessage(SuiteMessage(TSuiteMessage::InvalidLogin), {}, 0);
        ui->edPassword->setFocus();
        return;
    }
    // The call needs the cipher library, which the launcher opens only when first used: opened
    // on a worker now, it is ready by the time the splash is up and the form's settings written.
    if (!FCipherLoad.valid()) {
        try {
            FCipherLoad =
                std::async(std::launch::async, [] { os::PreloadLibrary(os::kLibCrypto); });
        } catch (...) {
            // No worker: the call opens it itself.
        }
    }
    try {
        DisableLoginControls();
        BuildServerList();
    } catch (...) {
        // The splash or the lookup failed: the form stays usable, the reason goes to the handler.
        EnableLoginControls();
        throw;
    }
    QCoreApplication::postEvent(this, new QEvent(WM_CONNECT));
}

void TfrmLogin::btnExitClick()
{
    close();
    TerminateApplication();
}

void TfrmLogin::CreateAdvancedMenu()
{
    mnuAdv = new QMenu(this);
    mnuAdv->setObjectName(QStringLiteral("mnuAdv"));
    const auto item = [this](QAction*& action, const char* name, const QString& caption,
                             void (TfrmLogin::*handler)()) {
        action = mnuAdv->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        os::ConnectGuarded(action, &QAction::triggered, this, handler);
    };
    const auto separator = [this](QAction*& action, const char* name) {
        action = mnuAdv->addSeparator();
        action->setObjectName(QString::fromLatin1(name));
    };
    item(ResetFormPositions1, "ResetFormPositions1", QStringLiteral("Reset Form Positions"),
         &TfrmLogin::ResetFormPositions1Click);
    item(ClearCachedLibraries1, "ClearCachedLibraries1", QStringLiteral("Clear Cached Libraries"),
         &TfrmLogin::ClearCachedLibraries1Click);
    separator(N1, "N1");
    item(AdvancedClientSetup1, "AdvancedClientSetup1", QStringLiteral("Advanced Client Setup"),
         &TfrmLogin::AdvancedClientSetup1Click);
    separator(N2, "N2");
    item(TestConnectivity1, "TestConnectivity1", QStringLiteral("Test Connectivity"),
         &TfrmLogin::TestConnectivity1Click);
}

void TfrmLogin::btnDiagnosticClick()
{
    mnuAdv->popup(QCursor::pos());
}

void TfrmLogin::ResetFormPositions1Click()
{
    if (ShowSuiteMessage(QStringLiteral("Do you wish to reset all Carevale Form locations?"), {},
                         1) == os::mrYes)
        Global->ClearLocalSection(QStringLiteral("layout"));
}

void TfrmLogin::ClearCachedLibraries1Click()
{
    if (ShowSuiteMessage(QStringLiteral("Do you want to remove the client cache?"), {}, 1) !=
        os::mrYes)
        return;
    if (os::RemoveFolderTree(os::FindFileNoCase(GetAppFolder(), QStringLiteral("cache"))))
        ShowSuiteMessage(QStringLiteral("Client cache has been removed."), {}, 3);
    else
        ShowSuiteMessage(QStringLiteral("Could not remove the client cache directory."), {}, 0);
}

void TfrmLogin::AdvancedClientSetup1Click()
{
    const QString password = Global->SecureClientAdv();
    bool editable = password.isEmpty();
    if (!editable) {
        // A cancelled prompt leaves the typed text empty, which matches no override code.
        QString entered;
        editable = RequestPassword(password, true, entered) == 0 || IsSupportOverrideCode(entered);
    }
    const auto form = std::make_unique<TfrmAdvancedStub>(this);
    form->SetEditingAllowed(editable);
    form->exec();
}

void TfrmLogin::TestConnectivity1Click()
{
    const auto form = std::make_unique<TfrmTestConnectivity>(this);
    form->exec();
}

void TfrmLogin::edCompanyChange()
{
    RestoreFormSize();
}

void TfrmLogin::edUserChange()
{
    RestoreFormSize();
}

void TfrmLogin::edPasswordChange()
{
    RestoreFormSize();
}

void TfrmLogin::EnableLoginControls()
{
    HideConnecting();
    ui->btnLogin->setEnabled(true);
    ui->btnDiagnostic->setEnabled(true);
}

void TfrmLogin::DisableLoginControls()
{
    ui->btnLogin->setEnabled(false);
    ui->btnDiagnostic->setEnabled(false);
    ShowConnecting(QStringLiteral("Connecting..."));
}

void TfrmLogin::BuildServerList()
{
    iIPNo = 0;
    lstIPs.clear();
    QString address = Global->DirectorAddress();
    if (QDate::currentDate() >= kDirectorSwitchDate) {
        const QDateTime before(kDirectorSwitchDate.addMonths(-1), QTime(0, 0));
        const QDateTime after(kDirectorSwitchDate, QTime(0, 0));
        if (SameTrimmedText(address, TGlobal::DEFAULT_DIRECTOR_ADDRESS(before)))
            address = TGlobal::DEFAULT_DIRECTOR_ADDRESS(after);
    }
    if (SameTrimmedText(NumericOnly(address), address))
        lstIPs.append(address);
    else
        GetHostAddresses(address, lstIPs);
}

void TfrmLogin::WMConnect()
{
    ConnectToServer();
}

void TfrmLogin::ConnectToServer()
{
    if (iIPNo < 0 || iIPNo >= lstIPs.size()) {
        EnableLoginControls();
        ShowPlainMessage(QStringLiteral("No Servers"));
        return;
    }
    TIniFileBatch remembered(*LocalIni);
    Global->SetLoginCompany(Company);
    Global->SetLoginUser(UserName);
    remembered.Commit();
    const QString port = QString::number(Global->DirectorPort());
    SetConnectingText(QStringLiteral("Connecting to ") + lstIPs[iIPNo] + u':' + port);
    client->Disconnect();
    client->SetServerAddr(lstIPs[iIPNo]);
    client->SetServerPort(port);
    client->Connect(false, false);
}

void TfrmLogin::clientConnect()
{
    bool lockedOut = false;
    bool verified = false;
    QString errorText;
    rpc::Value result;
    try {
        Company = SuiteTrim(ui->edCompany->text());
        module->Prepare(QStringLiteral("dmSocket.LoginAuthenticate"));
        rpc::Record& params = module->Param();
        params.SetString(QStringLiteral("username"), UserName);
        params.SetString(QStringLiteral("password"), Password);
        params.SetString(QStringLiteral("company"), Company);
        params.SetDateTime(QStringLiteral("LocalTime"), QDateTime::currentDateTime());
        params.SetString(QStringLiteral("IP"), Global->IPAddress);
        params.SetString(QStringLiteral("MacAddress"), Global->MACAddress);
        params.SetString(QStringLiteral("ComputerName"), Global->ComputerUser);
        params.SetString(QStringLiteral("Version"), GetClientVersion());
        result = module->Execute(true, 0, true);
        const rpc::Record& record = result.asRecord();
        Global->Company = Company;
        lockedOut = record.toBoolean(u"LockedOut");
        verified = record.toBoolean(u"LoginVerified");
        if (!lockedOut && !verified)
            errorText = record.toText(u"Error");
    } catch (...) {
        ReportConnectionError(ExceptionText(std::current_exception()));
        return;
    }

    if (lockedOut) {
        EnableLoginControls();
        ShowSuiteMessage(SuiteMessage(TSuiteMessage::LockedOut), {}, 2);
        close();
        TerminateApplication();
        return;
    }
    if (!verified) {
        EnableLoginControls();
        if (TextContains(QStringLiteral("because company"), errorText, true)) {
            ShowSuiteMessage(SuiteMessage(TSuiteMessage::CompanyNotOnFile), {}, 0);
            ui->edCompany->setFocus();
        } else {
            ShowSuiteMessage(errorText, {}, 0);
            ui->edUser->setFocus();
        }
        return;
    }

    // However the accepted branch ends, the launcher ends; what went wrong is shown first.
    std::exception_ptr failure;
    try {
        FinishAcceptedLogin(result.asRecord());
    } catch (...) {
        failure = std::current_exception();
    }
    QCoreApplication::processEvents();
    if (failure) {
        // The splash is still up when the failure came before the form closed: it must not stand
        // over the message, nor stay.
        HideConnecting();
        os::HandleException(failure);
    }
    TerminateApplication();
}

void TfrmLogin::FinishAcceptedLogin(const rpc::Record& result)
{
    // What the sign-in stores (caption, download paths, the client's token) reaches the file in
    // one write, before the client starts; the update reads it from the batch meanwhile.
    TIniFileBatch stored(*LocalIni);
    Global->SetClientCaption(result.toText(u"ClientCaption"));
    const QString path =
        QStringLiteral("/release/") + IncludeTrailingChar(result.toText(u"AddressInternal"), u'/');
    Global->SetWEBClientPath(path);
    Global->SetFTPClientPath(path);
    ApplyClientCaption();
    if (result.toBoolean(u"Upgrade")) {
        DownloadRelease(result.toText(u"AddressInternal"), result.toText(u"DLFiles"),
                        result.toText(u"DLSizes"));
        CleanDataFolderCaches();
        // The update may have renewed the client program, in another spelling too; without
        // one, the path the sign-in call's version read found stands.
        sVer = GetClientVersion();
    }
    if (!QFileInfo(sEXEPath).isFile()) {
        close();
        return;
    }

    const QString commandLine =
        BuildClientCommandLine(sEXEPath, UserName, Password, result.toText(u"Address"),
                               result.toText(u"Port"), ui->lblCC->text(), Global->LocalHost);
    stored.Commit();
    close();
    const int error = StartClientProgram(sEXEPath, commandLine);
    // The launcher ends either way; a client that did not start must not pass for one that did.
    if (error != 0)
        ShowSuiteMessage(QStringLiteral("The client program could not be started: ") + sEXEPath +
                             QStringLiteral("\r\n\r\n") +
                             QString::fromLocal8Bit(std::strerror(error)),
                         {}, 2);
}

bool TfrmLogin::DownloadRelease(const QString& AddressInternal, const QString& DLFiles,
                                const QString& DLSizes)
{
    return ::cvl::DownloadRelease(AddressInternal, DLFiles, DLSizes, ClientFile);
}

void TfrmLogin::clientConnectFail()
{
    EnableLoginControls();
    ShowSuiteMessage(kConnectFailure, {}, 2);
}

void TfrmLogin::clientConnectError(const QString& message)
{
    ReportConnectionError(message);
}

void TfrmLogin::ReportConnectionError(const QString& exceptionMessage)
{
    EnableLoginControls();
    ShowSuiteMessage(kConnectFailure + QStringLiteral("\r\n\r\nException: ") + exceptionMessage, {},
                     2);
}

QString TfrmLogin::GetClientVersion()
{
    try {
        sEXEPath = os::FindFileNoCase(GetAppFolder(), kClientProgramName.toString());
        // Whoever asks, at the form's show or for a sign-in call.
        if (!QFileInfo(sEXEPath).isFile()) {
            ReportMissingClientProgram();
            return os::kUnknownFileVersion.toString();
        }
        return os::PeFileVersion(sEXEPath);
    } catch (...) {
        return os::kUnknownFileVersion.toString();
    }
}

void TfrmLogin::ReportMissingClientProgram()
{
    // Once: the launcher is ending already.
    if (std::exchange(FMissingClientReported, true))
        return;
    // Not under the splash, which stays on top.
    HideConnecting();
    ShowPlainMessage(QStringLiteral("Invalid Installation: CVLCLIENT.EXE could not be found in ") +
                     sEXEPath + QStringLiteral("\r\n\r\nProgram will terminate."));
    TerminateApplication();
}

void TfrmLogin::ApplyClientCaption()
{
    const QString caption = Global->ClientCaption();
    ui->lblCC->setText(caption);
    if (SuiteTrim(caption).isEmpty()) {
        ui->pnlLogin->move(ui->pnlLogin->x(), kLoginTopWithoutCaption);
        os::SetApplicationTitle(kApplicationTitle);
    } else {
        ui->pnlLogin->move(ui->pnlLogin->x(), kLoginTopWithCaption);
        os::SetApplicationTitle(kApplicationTitle + QStringLiteral(" - ") + caption);
    }
}

void TfrmLogin::RestoreFormSize()
{
    resize(OrigWidth, OrigHeight);
}

} // namespace cvl
