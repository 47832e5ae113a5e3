#pragma once

class QString;
class QWidget;

namespace cvl::os {

// The application's main form: the window whose closing ends the program and over which
// windows with the main-form-centre position rule are placed. None until the program names one
// (the first form is still being built then).
QWidget* ApplicationMainForm();
void SetApplicationMainForm(QWidget* form);

// The application's title: the title of message boxes that name no kind of their own. Kept apart
// from Qt's application display name, which the X11 platform would append to every window title.
QString ApplicationTitle();
// Also the title bar of every window that shows the application's title.
void SetApplicationTitle(const QString& title);

// The window manager's title bar and task list are where the application's title shows on this
// platform: `window` takes it now and follows every later change.
void ShowApplicationTitle(QWidget* window);
bool ShowsApplicationTitle(const QWidget* window);

} // namespace cvl::os
