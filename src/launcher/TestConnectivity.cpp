#include "launcher/TestConnectivity.h"

#include "foundation/Exception.h"
#include "foundation/Globals.h"
#include "foundation/InstallSettings.h"
#include "foundation/ReleaseAuthenticity.h"
#include "foundation/Utilities.h"
#include "foundation/gui/ccStandard.h"
#include "launcher/ReleaseUpdate.h"
#include "launcher/RouteTrace.h"
#include "launcher/TransferFile.h"
#include "launcher/cvlSFTP.h"
#include "platform/gui/StandardDialogs.h"
#include "platform/gui/UnhandledError.h"
#include "platform/os/AnsiCodePage.h"
#include "platform/os/Cursor.h"
#include "platform/os/Folders.h"
#include "ui_TestConnectivity.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

namespace cvl {

namespace {

const QString kAddressCaption = QStringLiteral("Carevale Address");
const QString kAddressPrompt = QStringLiteral("Please enter the Address (Z.Z.Z.Z): ");
const QString kDefaultSftpPort = QStringLiteral("9080");
constexpr int kDefaultSftpPortNumber = 9080;
const QString kInstallerName = QStringLiteral("cvlsclientinstall.exe");
const QString kServers = QStringLiteral("Carevale FTP Servers");
const QString kRule = QString(67, u'=');

bool IsBlank(const QString& Text)
{
    return SameTrimmedText(Text, QString());
}

} // namespace

bool SplitAddressEntry(const QString& Value, QString& Host, QString& Port)
{
    const qsizetype colon = Value.indexOf(u':');
    if (colon < 0)
        return false;
    Host = Value.left(colon);
    Port = Value.mid(colon + 1, 5);
    return !IsBlank(Host) && !IsBlank(Port);
}

int SftpPortNumber(const QString& Port)
{
    // As the suite's string-to-number conversion reads it: blanks before, a sign, digits only.
    QStringView text(Port);
    while (!text.isEmpty() && text.front() == u' ')
        text = text.sliced(1);
    bool ok = !text.isEmpty() && text.back() >= u'0' && text.back() <= u'9';
    const int number = ok ? text.toInt(&ok, 10) : 0;
    return ok ? number : kDefaultSftpPortNumber;
}

TfrmTestConnectivity::TfrmTestConnectivity(QWidget* AOwner)
    : TCVForm(AOwner), ui(std::make_unique<Ui::TfrmTestConnectivity>())
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    ui->setupUi(this);
    setFixedSize(622, 508);
    SetPosition(TPosition::poMainFormCenter);

    ui->pnlLog->SetPanelType(TccPanelType::ptUser);
    ui->pnlLog->SetBorderWidth(5);
    ui->pnlLog->SetBevelInner(TBevelCut::bvRaised);
    // Inside the outer bevel, the border and the inner bevel.
    auto* logLayout = new QVBoxLayout(ui->pnlLog);
    logLayout->setContentsMargins(7, 7, 7, 7);
    logLayout->addWidget(ui->memoDiag);
    ui->pnlButtons->SetPanelType(TccPanelType::ptButton);
    ui->btnCancel->SetButtonType(TccButtonType::btClose);
    LoadControls(this);
    ui->pnlLog->SetAlign(TAlign::alClient);

    // One test at a time: the download's progress window lets clicks through, and a second test
    // started inside the first would empty the log under it. While a test runs the dialog does
    // not close either.
    const auto test = [this](void (TfrmTestConnectivity::*handler)()) {
        return [this, handler] {
            if (FTestRunning)
                return;
            FTestRunning = true;
            SetFormBusy(true);
            const auto done = qScopeGuard([this] {
                SetFormBusy(false);
                FTestRunning = false;
            });
            os::RunGuarded([this, handler] { (this->*handler)(); });
        };
    };
    connect(ui->btnRoute, &TccButton::OnClick, this, test(&TfrmTestConnectivity::btnRouteClick));
    connect(ui->btnImaging, &TccButton::OnClick, this,
            test(&TfrmTestConnectivity::btnImagingClick));
    connect(ui->btnUpgrade, &TccButton::OnClick, this,
            test(&TfrmTestConnectivity::btnUpgradeClick));
    connect(ui->btnCancel, &TccButton::OnClick, this,
            [this] { os::RunGuarded([this] { btnCancelClick(); }); });
}

TfrmTestConnectivity::~TfrmTestConnectivity() = default;

void TfrmTestConnectivity::ClearLog()
{
    FLines.clear();
    ui->memoDiag->clear();
}

void TfrmTestConnectivity::AddLine(const QString& Text)
{
    // A text with line breaks (a server's error text, say) becomes as many lines, as the memo
    // shows it.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    for (const QString& line : Text.split(lineBreak)) {
        FLines.append(line);
        // Block by block, so that an empty first line stays a line of its own.
        QTextCursor cursor(ui->memoDiag->document());
        cursor.movePosition(QTextCursor::End);
        if (FLines.size() > 1)
            cursor.insertBlock();
        cursor.insertText(line);
    }
    QScrollBar* bar = ui->memoDiag->verticalScrollBar();
    bar->setValue(bar->maximum());
    // The tests block the loop: the line has to show now, not when it runs again.
    ui->memoDiag->repaint();
}

void TfrmTestConnectivity::SaveLogTo(const QString& FileName) const
{
    QByteArray bytes;
    for (const QString& line : FLines) {
        bytes += os::ToAnsi(line);
        bytes += "\r\n";
    }
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Exception(
            QStringLiteral("Cannot create file \"%1\". %2").arg(FileName, file.errorString()));
}

void TfrmTestConnectivity::SaveAndCopyLog()
{
    try {
        SaveLogTo(os::FindFileNoCase(GetDataFolder(), QStringLiteral("TestConn.log")));
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard == nullptr)
            return;
        clipboard->setText(FLines.join(QStringLiteral("\r\n")));
    } catch (...) {
        return;
    }
    AddLine(QString());
    AddLine(QStringLiteral("This information has been placed in your Windows Clipboard."));
}

bool TfrmTestConnectivity::AskServerAddress(QString& Host, QString& Port)
{
    ClearLog();
    if (IsBlank(Host))
        Host = DefaultFtpHost();
    if (IsBlank(Port))
        Port = kDefaultSftpPort;
    QString value = Host + u':' + Port;
    if (!os::InputQuery(kAddressCaption, kAddressPrompt, value) || IsBlank(value))
        return false;
    if (!SplitAddressEntry(value, Host, Port)) {
        os::ShowMessage(QStringLiteral("Invalid IP:Port Entry"));
        return false;
    }
    return true;
}

void TfrmTestConnectivity::RunTraceRoute(const QString& Address)
{
    const os::TCursor saved = os::ScreenCursor();
    os::SetScreenCursor(os::TCursor::crHourGlass);
    const auto restore = qScopeGuard([saved] { os::SetScreenCursor(saved); });

    AddLine(QStringLiteral("Starting TraceRoute to ") + Address);
    AddLine(QString());
    AddLine(QStringLiteral("Please wait ....."));
    const QString output = os::FindFileNoCase(GetDataFolder(), QStringLiteral("TraceRoute.txt"));
    RunRouteTraceProgram(Address, output);
    for (const QString& line : TraceLinesToShow(ReadTraceOutput(output)))
        AddLine(line);
    AddLine(QString());
    AddLine(kRule);
}

void TfrmTestConnectivity::btnRouteClick()
{
    ClearLog();
    QString value = DefaultFtpHost();
    if (!os::InputQuery(kAddressCaption, kAddressPrompt, value))
        return;
    const QString address = SuiteTrim(value);
    // Only an address or a host name goes on to the route-trace program.
    if (address.isEmpty() || !IsTraceAddress(address))
        return;
    RunTraceRoute(address);
    SaveAndCopyLog();
}

void TfrmTestConnectivity::btnUpgradeClick()
{
    ClearLog();
    AddLine(QStringLiteral("Testing Upgrade by downloading a test file"));
    const QString folder = IncludeTrailingChar(GetAppFolder(), u'/');
    // An old copy of any spelling goes; the new one gets the spelling written here.
    QFile::remove(os::FindFileNoCase(folder, kInstallerName));
    const QString localFile = folder + kInstallerName;
    const QString remotePath =
        BuildRemotePath(kInstallerName, Global->ClientDownloadProtocol() == QStringLiteral("WEB"));
    AddLine(QStringLiteral("Downloading: ") + remotePath);
    // The installer is a release file like any other: it is kept only with a valid signature.
    if (DownloadClientFile(localFile, kInstallerName, ReleaseAuthenticityCheck(ReleaseSignedName)))
        AddLine(QStringLiteral("Downloaded file successfully"));
    else
        AddLine(QStringLiteral("File could not be found on remote server. File: ") + remotePath);
    SaveAndCopyLog();
}

void TfrmTestConnectivity::btnImagingClick()
{
    QString Host;
    QString Port;
    if (!AskServerAddress(Host, Port))
        return;
    AddLine(QStringLiteral("Connecting to ") + Host + u':' + Port);

    auto sftp = std::make_unique<TCarevaleSFTP>();
    sftp->SetTargetHost(Host);
    sftp->SetTargetPort(SftpPortNumber(Port));
    // The test account's one text is both the user name and the password.
    const QString account = InstallSetting(QStringLiteral("SFTPTest"), QStringLiteral("Account"));
    sftp->SetUsername(account);
    sftp->SetPassword(account);

    QString testFile;
    const auto cleanUp = [&] {
        if (!testFile.isEmpty()) {
            QFile::remove(testFile + QStringLiteral(".new"));
            QFile::remove(testFile);
        }
        if (!IsBlank(sftp->ErrorMessage)) {
            AddLine(QString());
            AddLine(kRule);
            AddLine(QStringLiteral("SFTP Error Message: ") + sftp->ErrorMessage);
        }
        sftp.reset();
    };

    bool finished = true;
    try {
        if (!sftp->Login()) {
            AddLine(QStringLiteral("Failed to connect to ") + kServers);
        } else {
            AddLine(QStringLiteral("Connected to ") + kServers);
            const QString name = NewUniqueID() + QStringLiteral(".tst");
            const QString remoteFile = QStringLiteral("test\\") + name;
            testFile = GetTempFolder() + name;
            SaveLogTo(testFile);

            AddLine(QStringLiteral("Changing to test directory on ") + kServers);
            if (!sftp->ChangeDir(QStringLiteral("test"))) {
                AddLine(QStringLiteral("Failed to change directory to test on ") + kServers);
                finished = false;
            } else {
                AddLine(QStringLiteral("Uploading test file to ") + kServers);
                if (!sftp->StoreFile(testFile, remoteFile)) {
                    AddLine(QStringLiteral("Error: Test file could not be uploaded to ") +
                            kServers);
                } else {
                    AddLine(QStringLiteral("Test file uploaded to ") + kServers);
                    if (sftp->RetrieveFile(remoteFile, testFile + QStringLiteral(".new")))
                        AddLine(QStringLiteral("Test file retrieved from ") + kServers);
                    else
                        AddLine(QStringLiteral("Error: Test file could not be downloaded from ") +
                                kServers);
                    if (sftp->DeleteFile(remoteFile))
                        AddLine(QStringLiteral("Test file removed from ") + kServers);
                    else
                        AddLine(QStringLiteral("Warning: Test file could not be removed from ") +
                                kServers);
                }
                AddLine(QStringLiteral("Logging out of ") + kServers);
                sftp->Logout();
            }
        }
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
    if (finished)
        SaveAndCopyLog();
}

void TfrmTestConnectivity::btnCancelClick()
{
    close();
}

} // namespace cvl
