#pragma once

#include "foundation/gui/ccForm.h"

#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace Ui {
class TfrmTestConnectivity;
}

namespace cvl {

// The SFTP prompt's value split at its first ":": the host before it and at most five characters
// of port after it, neither trimmed. False when there is no ":" or either part is blank.
bool SplitAddressEntry(const QString& Value, QString& Host, QString& Port);

// The port the SFTP test connects to: the port text as a decimal number, 9080 when it is none.
int SftpPortNumber(const QString& Port);

// The diagnostics dialog of the Advanced menu: a route trace, a test download of the client
// installer and an SFTP round trip, each writing its progress into a read-only log that is then
// saved as "TestConn.log" in the data folder and copied to the clipboard.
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
    // The log's lines, each ended by CR LF, in the ANSI code page; replaces the file whole or
    // throws cvl::Exception naming it.
    void SaveLogTo(const QString& FileName) const;

    std::unique_ptr<Ui::TfrmTestConnectivity> ui;
    QStringList FLines;
    bool FTestRunning = false;
};

} // namespace cvl
