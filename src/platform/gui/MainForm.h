#pragma once

class QWidget;

namespace cvl::gui {

// The application's main form: the window whose closing ends the program and over which
// windows with the main-form-centre position rule are placed. None until the program names one
// (the first form is still being built then).
QWidget* ApplicationMainForm();
void SetApplicationMainForm(QWidget* form);

} // namespace cvl::gui
