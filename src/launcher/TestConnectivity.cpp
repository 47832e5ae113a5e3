#include "launcher/TestConnectivity.h"

namespace cvl {

TfrmTestConnectivity::TfrmTestConnectivity(QWidget* AOwner) : TCVForm(AOwner)
{
    setWindowTitle(QStringLiteral("Carevale Test Connectivity"));
}

TfrmTestConnectivity::~TfrmTestConnectivity() = default;

} // namespace cvl
