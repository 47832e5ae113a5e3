#pragma once

#include "foundation/gui/ccForm.h"

#include <memory>

class QShowEvent;

namespace Ui {
class TfrmAdvancedStub;
}

namespace cvl {

class TccButton;
class TccCheckBox;
class TccComboBox;
class TccEdit;
class TccPanel;

// The connection and download settings of this workstation, viewed and, when the opener allows
// it, changed. Everything is read from and written to the settings object when the dialog is
// shown and when OK is confirmed; the dialog keeps no state of its own.
class TfrmAdvancedStub : public TCVForm
{
    Q_OBJECT

public:
    explicit TfrmAdvancedStub(QWidget* AOwner);
    ~TfrmAdvancedStub() override;

    void FormShow();
    void btnOKClick();
    void btnResetClick();
    void btnCancelClick();

    // The opener's decision, made before the dialog shows. Not allowed: the warning banner
    // goes, OK and Reset are disabled, and the director address and port, the settings password
    // and the user-folder option turn read-only; the other fields still take typing, which
    // without OK is never saved.
    void SetEditingAllowed(bool allowed);

    // The dialog's controls, for the opener.
    TccPanel* pnlWarn() const;
    TccButton* btnOK() const;
    TccButton* btnReset() const;
    TccButton* btnCancel() const;
    TccEdit* edDIP() const;
    TccEdit* edDPort() const;
    TccComboBox* cmbxProtocol() const;
    TccEdit* edDownWEB() const;
    TccEdit* edDownFTP() const;
    TccEdit* edDownPortFTP() const;
    TccEdit* edSecure() const;
    TccCheckBox* chkUAD() const;

protected:
    void showEvent(QShowEvent* e) override;

private:
    std::unique_ptr<Ui::TfrmAdvancedStub> ui;
};

} // namespace cvl
