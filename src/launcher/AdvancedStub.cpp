/*
 * A dialog that shows this workstation's director address and port, the user-folder option, the
 * settings password, and the client-download protocol, addresses and FTP port, all read from and
 * written to Global. The constructor styles the controls and wires the three buttons. Every show
 * that the application requests reloads the fields through FormShow. Reset only refills the
 * controls; OK writes them after a confirmation and closes with mrOk, and Cancel closes with
 * mrCancel without writing anything.
 */
#include "launcher/AdvancedStub.h"

#include "foundation/Globals.h"
#include "foundation/IniFiles.h"
#include "foundation/gui/ccResourcesGui.h"
#include "foundation/gui/ccStandard.h"
#include "platform/gui/AsteriskMask.h"
#include "platform/gui/UnhandledError.h"
#include "platform/os/GuardedConnect.h"
#include "ui_AdvancedStub.h"

#include <QShowEvent>

namespace cvl {

namespace {

// Asked before every save; only a Yes answer lets OK write.
const QString kConfirmSave =
    QStringLiteral("Changing the values on this form can prevent you from logging into Carevale.  "
                   "Are you sure you want to save the changes?");
// FormShow compares the stored protocol with this text, and OK stores the combo's item text, so
// the web item's text must read exactly this to be selected again after a save.
const QString kWeb = QStringLiteral("WEB");
// These indexes must match the combo's item order in the layout, because FormShow and Reset select
// items by them.
constexpr int kWebItem = 0;
constexpr int kFtpItem = 1;
// Used by Reset and whenever the FTP port text does not convert, so a blank port is saved as this
// number.
constexpr int kDefaultFtpPort = 21;

} // namespace

TfrmAdvancedStub::TfrmAdvancedStub(QWidget* AOwner)
    : TCVForm(AOwner), ui(std::make_unique<Ui::TfrmAdvancedStub>())
{
    // Before the layout, so that the styled children are not polished twice.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    ui->setupUi(this);
    setFixedSize(599, 254);
    SetPosition(TPosition::poMainFormCenter);

    ui->pnlWarn->SetPanelType(TccPanelType::ptUser);
    ui->pnlWarn->SetBevelOuter(TBevelCut::bvNone);
    ui->pnlWarn->SetColor(Qt::red);
    ui->pnlWarn->SetAlign(TAlign::alTop);
    for (TccLabel* line : {ui->lblWarn1, ui->lblWarn2}) {
        QPalette white = line->palette();
        white.setColor(QPalette::WindowText, Qt::white);
        line->setPalette(white);
    }

    ui->pnlSettings->SetPanelType(TccPanelType::ptUser);
    ui->pnlSettings->SetBorderWidth(5);
    ui->pnlSettings->SetBevelInner(TBevelCut::bvRaised);
    ui->pnlSettings->SetAlign(TAlign::alClient);

    ui->pnlButtons->SetPanelType(TccPanelType::ptButton);
    ui->btnOK->SetButtonType(TccButtonType::btOK);
    ui->btnCancel->SetButtonType(TccButtonType::btCancel);

    // What is typed here is an address, a number or a password: kept exactly as typed.
    for (TccEdit* edit :
         {ui->edDIP, ui->edDPort, ui->edDownWEB, ui->edDownFTP, ui->edDownPortFTP, ui->edSecure}) {
        edit->SetProperCase(false);
        edit->SetUpperCaseOverride(false);
    }
    ui->edDownWEB->SetBorderType(TBorderType::btRequired);
    ui->edDownFTP->SetBorderType(TBorderType::btRequired);
    ui->edDownPortFTP->SetBorderType(TBorderType::btRequired);
    // Hides the settings password while it is typed.
    os::MaskWithAsterisks(ui->edSecure);
    // A fixed list lets the user pick only the layout's items, so OK always stores one of their
    // texts.
    ui->cmbxProtocol->SetDropDownListStyle(TcxEditDropDownListStyle::lsFixedList);

    // The warning's lines sit on the red banner.
    ui->lblWarn1->SetColor(Qt::red);
    ui->lblWarn2->SetColor(Qt::red);

    os::ConnectGuarded(ui->btnOK, &TccButton::OnClick, this, &TfrmAdvancedStub::btnOKClick);
    os::ConnectGuarded(ui->btnReset, &TccButton::OnClick, this, &TfrmAdvancedStub::btnResetClick);
    os::ConnectGuarded(ui->btnCancel, &TccButton::OnClick, this, &TfrmAdvancedStub::btnCancelClick);
}

TfrmAdvancedStub::~TfrmAdvancedStub() = default;

void TfrmAdvancedStub::SetEditingAllowed(bool allowed)
{
    ui->pnlWarn->setVisible(allowed);
    ui->btnOK->setEnabled(allowed);
    ui->btnReset->setEnabled(allowed);
    ui->edDIP->SetEnabled(allowed);
    ui->edDPort->SetEnabled(allowed);
    ui->edSecure->SetEnabled(allowed);
    ui->chkUAD->SetEnabled(allowed);
}

void TfrmAdvancedStub::showEvent(QShowEvent* e)
{
    TCVForm::showEvent(e);
    // Spontaneous shows come from the window system, for example when a minimized dialog is
    // restored; reloading only on application-requested shows keeps values that were typed but not
    // yet saved.
    if (!e->spontaneous())
        os::RunGuarded([this] { FormShow(); });
}

void TfrmAdvancedStub::FormShow()
{
    ui->edDIP->setText(Global->DirectorAddr());
    ui->edDPort->setText(QString::number(Global->DirectorPort()));
    ui->chkUAD->setChecked(Global->UseAppDir());
    ui->edSecure->setText(Global->SecureClientAdv());
    // Any stored text other than exactly WEB, including a blank one, selects the FTP item.
    ui->cmbxProtocol->setCurrentIndex(Global->ClientDownloadProtocol() == kWeb ? kWebItem
                                                                               : kFtpItem);
    ui->edDownWEB->setText(Global->ClientDownloadAddressWEB());
    ui->edDownFTP->setText(Global->ClientDownloadAddressFTP());
    const int ftpPort = Global->ClientDownloadPortFTP();
    // A stored port of zero or less is shown as a blank field.
    ui->edDownPortFTP->setText(ftpPort > 0 ? QString::number(ftpPort) : QString());
}

void TfrmAdvancedStub::btnOKClick()
{
    // Any answer other than Yes leaves the dialog open with its edits, and nothing is written.
    if (ShowSuiteMessage(kConfirmSave, {}, 1) != os::mrYes)
        return;
    // One write of the file for all eight.
    TIniFileBatch saved(*UserCfgIni);
    Global->SetDirectorAddr(ui->edDIP->text());
    // Port text that does not convert, such as a blank or 80a, is saved as the default director
    // port.
    Global->SetDirectorPort(
        TIniFile::StrToIntDef(ui->edDPort->text(), TGlobal::DEFAULT_DIRECTOR_PORT()));
    Global->SetUseAppDir(ui->chkUAD->isChecked());
    Global->SetSecureClientAdv(ui->edSecure->text());
    // Stores the item text, which FormShow later reads back against kWeb.
    Global->SetClientDownloadProtocol(ui->cmbxProtocol->currentText());
    Global->SetClientDownloadAddressWEB(ui->edDownWEB->text());
    Global->SetClientDownloadAddressFTP(ui->edDownFTP->text());
    Global->SetClientDownloadPortFTP(
        TIniFile::StrToIntDef(ui->edDownPortFTP->text(), kDefaultFtpPort));
    // The dialog closes only after the commit; a throw from any setter or from the commit leaves
    // it open.
    saved.Commit();
    done(os::mrOk);
}

void TfrmAdvancedStub::btnResetClick()
{
    // Only the controls change here; nothing reaches the settings until OK is confirmed.
    ui->edDIP->setText(TGlobal::DEFAULT_DIRECTOR_ADDRESS());
    ui->edDPort->setText(QString::number(TGlobal::DEFAULT_DIRECTOR_PORT()));
    ui->chkUAD->setChecked(false);
    ui->edSecure->clear();
    ui->cmbxProtocol->setCurrentIndex(kWebItem);
    ui->edDownWEB->setText(DefaultWebAddress());
    ui->edDownFTP->setText(DefaultFtpHost());
    ui->edDownPortFTP->setText(QString::number(kDefaultFtpPort));
}

void TfrmAdvancedStub::btnCancelClick()
{
    // Closes without writing, whatever was typed or reset.
    done(os::mrCancel);
}

// The controls belong to the dialog's widget tree, so these pointers are valid only while the
// dialog lives.
TccPanel* TfrmAdvancedStub::pnlWarn() const
{
    return ui->pnlWarn;
}
TccButton* TfrmAdvancedStub::btnOK() const
{
    return ui->btnOK;
}
TccButton* TfrmAdvancedStub::btnReset() const
{
    return ui->btnReset;
}
TccButton* TfrmAdvancedStub::btnCancel() const
{
    return ui->btnCancel;
}
TccEdit* TfrmAdvancedStub::edDIP() const
{
    return ui->edDIP;
}
TccEdit* TfrmAdvancedStub::edDPort() const
{
    return ui->edDPort;
}
TccComboBox* TfrmAdvancedStub::cmbxProtocol() const
{
    return ui->cmbxProtocol;
}
TccEdit* TfrmAdvancedStub::edDownWEB() const
{
    return ui->edDownWEB;
}
TccEdit* TfrmAdvancedStub::edDownFTP() const
{
    return ui->edDownFTP;
}
TccEdit* TfrmAdvancedStub::edDownPortFTP() const
{
    return ui->edDownPortFTP;
}
TccEdit* TfrmAdvancedStub::edSecure() const
{
    return ui->edSecure;
}
TccCheckBox* TfrmAdvancedStub::chkUAD() const
{
    return ui->chkUAD;
}

} // namespace cvl
