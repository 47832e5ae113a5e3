#pragma once

#include <QApplication>

namespace cvl::os {

// Settings that must be made before the QApplication exists: windows are not scaled for the
// screen's pixel density, so every window keeps the pixel sizes of its layout.
void PrepareApplication();

// The program's application object. Whatever an event handler lets escape is caught in notify
// and shown by the unhandled-error handler; the loop then goes on.
class TApplication : public QApplication
{
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// Font names of the layouts mapped to the metric-compatible fonts on this system.
void InstallFontSubstitutions();

} // namespace cvl::os
