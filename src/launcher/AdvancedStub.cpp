#include "launcher/AdvancedStub.h"

namespace cvl {

TfrmAdvancedStub::TfrmAdvancedStub(QWidget* AOwner) : TCVForm(AOwner) {}

TfrmAdvancedStub::~TfrmAdvancedStub() = default;

void TfrmAdvancedStub::FormShow() {}

void TfrmAdvancedStub::btnOKClick() {}

void TfrmAdvancedStub::btnResetClick() {}

void TfrmAdvancedStub::btnCancelClick() {}

} // namespace cvl
