#pragma once

#include "foundation/gui/ccForm.h"

class QWidget;

namespace cvl {

// The diagnostics dialog of the Advanced menu: route trace, test download and SFTP round trip.
class TfrmTestConnectivity : public TCVForm
{
    Q_OBJECT

public:
    explicit TfrmTestConnectivity(QWidget* AOwner);
    ~TfrmTestConnectivity() override;
};

} // namespace cvl
