#pragma once

#include "foundation/gui/ccForm.h"

#include <memory>

namespace Ui {
class TfrmAdvancedStub;
}

namespace cvl {

// The connection and download settings of this workstation, viewed and, when the opener allows
// it, changed. Everything is read from and written to the settings object; the dialog keeps no
// state of its own.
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
};

} // namespace cvl
