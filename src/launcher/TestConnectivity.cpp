#include "launcher/TestConnectivity.h"

#include "foundation/Globals.h"
#include "foundation/Utilities.h"
#include "foundation/gui/ccStandard.h"
#include "launcher/RouteTrace.h"
#include "platform/gui/StandardDialogs.h"
#include "platform/gui/UnhandledError.h"
#include "platform/os/Folders.h"
#include "platform/os/GuardedConnect.h"
#include "ui_TestConnectivity.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

namespace cvl {

namespace {

const QString kAddressCaption = QStringLiteral("Carevale Address");
const QString kAddressPrompt = QStringLiteral("Please enter the Address (Z.Z.Z.Z): ");
const QString kDefaultSftpPort = QStringLiteral("9080");

bool IsBlank(const QString& Text)
{
    return SameTrimmedText(Text, QString());
}

} // namespace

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
    os::ConnectGuarded(ui->btnRoute, &TccButton::OnClick, this,
                       test(&TfrmTestConnectivity::btnRouteClick));
    os::ConnectGuarded(ui->btnImaging, &TccButton::OnClick, this,
                       test(&TfrmTestConnectivity::btnImagingClick));
    os::ConnectGuarded(ui->btnUpgrade, &TccButton::OnClick, this,
                       test(&TfrmTestConnectivity::btnUpgradeClick));
    os::ConnectGuarded(ui->btnCancel, &TccButton::OnClick, this,
                       &TfrmTestConnectivity::btnCancelClick);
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

void TfrmTestConnectivity::SaveAndCopyLog()
{
    try {
        WriteLogFile(FLines, os::FindFileNoCase(GetDataFolder(), QStringLiteral("TestConn.log")));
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
    ProbeRoute(Address, LineSink());
}

void TfrmTestConnectivity::btnRouteClick()
{
    ClearLog();
    QString value = DefaultFtpHost();
    if (!os::InputQuery(kAddressCaption, kAddressPrompt, value))
        return;
    // Only an address or a host name goes on to the route-trace program.
    const QString address = TraceAddress(SuiteTrim(value));
    if (address.isEmpty())
        return;
    RunTraceRoute(address);
    SaveAndCopyLog();
}

void TfrmTestConnectivity::btnUpgradeClick()
{
    ClearLog();
    ProbeDownload(LineSink());
    SaveAndCopyLog();
}

void TfrmTestConnectivity::btnImagingClick()
{
    QString Host;
    QString Port;
    if (!AskServerAddress(Host, Port))
        return;
    // After a missing test folder the earlier log and clipboard stay.
    if (ProbeSftp(Host, Port, LineSink()) == TSftpProbeEnd::Finished)
        SaveAndCopyLog();
}

TProbeLineSink TfrmTestConnectivity::LineSink()
{
    return [this](const QString& Line) { AddLine(Line); };
}

void TfrmTestConnectivity::btnCancelClick()
{
    close();
}

} // namespace cvl
