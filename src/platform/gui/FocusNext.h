#pragma once

class QWidget;

namespace cvl::os {

// Moves the focus of the window that holds `from` to the next control in tab order, as a forward
// Tab would (the dialog's next-control request). Does nothing when no other control takes the
// focus by Tab.
void FocusNextControl(QWidget* from);

} // namespace cvl::os
