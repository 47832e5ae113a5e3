#pragma once

#include "foundation/gui/ccForm.h"
#include "launcher/ConnectivityProbes.h"

#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace Ui {
class TfrmTestConnectivity;
}

namespace cvl {

// The diagnostics dialog of the Advanced menu: it runs the probes of ConnectivityProbes.h (a route
// trace, a test download of the client installer and an SFTP round trip), shows their lines in a
// read-only log, then saves the log as "TestConn.log" in the data folder and copies it to the
// clipboard.
class TfrmTestConnectivity : public TCVForm
{
    Q_OBJECT

public:
    explicit TfrmTestConnectivity(QWidget* AOwner);
    ~TfrmTestConnectivity() override;

    // The log's lines, as shown.
    QStringList LogLines() const { return FLines; }

    // Adds Text as the new last line of the log (a text with line breaks as several lines) and
    // shows it at once.
    void AddLine(const QString& Text);
    // Saves the log as "TestConn.log" in the data folder and puts it on the clipboard, then adds
    // a note saying so; a failure on the way ends it silently.
    void SaveAndCopyLog();
    // Empties the log and asks for a server address, offering Host:Port (blank ones become the
    // built-in server and 9080). False when cancelled, blank or not of the form host:port.
    bool AskServerAddress(QString& Host, QString& Port);
    // Traces the route to Address into the log; Address is as TraceAddress gives it.
    void RunTraceRoute(const QString& Address);

    // True while a test started by its button runs (other test buttons are ignored then).
    bool TestRunning() const { return FTestRunning; }

    // The click handlers; they may throw, the buttons hand what they throw to the application's
    // handler for unhandled errors.
    void btnRouteClick();
    void btnUpgradeClick();
    void btnImagingClick();
    void btnCancelClick();

private:
    void ClearLog();
    // Where the probes' lines go: AddLine.
    TProbeLineSink LineSink();

    std::unique_ptr<Ui::TfrmTestConnectivity> ui;
    QStringList FLines;
    bool FTestRunning = false;
};

} // namespace cvl
