#pragma once

#include "foundation/gui/ccForm.h"

#include <QEvent>
#include <QString>
#include <QStringList>
#include <future>
#include <memory>

class QAction;
class QMenu;

namespace Ui {
class TfrmLogin;
}

namespace cvl {

namespace rpc {
class HttpClient;
class Record;
} // namespace rpc
class TccRtcClientModule;

// The launcher's main window: asks for company, user name and password, has the director server
// judge them and, once it accepts them, starts the client program and ends the launcher.
class TfrmLogin : public TCVForm
{
    Q_OBJECT

public:
    // The message the form posts itself so that the splash is painted before connecting.
    static const QEvent::Type WM_CONNECT;
    // The launcher's own version, shown beside the client's.
    static constexpr QStringView kLauncherVersion = u"10.0.1.0";

    explicit TfrmLogin(QWidget* AOwner = nullptr);
    ~TfrmLogin() override;

    // True once the form told the application to end; the program entry then runs no loop.
    bool TerminateRequested() const { return FTerminateRequested; }

    QString ExePath() const { return sEXEPath; }
    QStringList ServerList() const { return lstIPs; }

    void EnableLoginControls();
    void DisableLoginControls();
    void BuildServerList();
    void ConnectToServer();
    void RestoreFormSize();
    void ApplyClientCaption();
    // The client program's file version ("Unknown" when it cannot be read); also sets the
    // program's path, found without regard to case. Only reads: a missing program is its
    // caller's to report.
    QString GetClientVersion();
    // The message of a missing client program; the launcher ends.
    void ReportMissingClientProgram();

    // The Advanced menu and its commands.
    QMenu* AdvancedMenu() const { return mnuAdv; }
    void ResetFormPositions1Click();
    void ClearCachedLibraries1Click();
    void AdvancedClientSetup1Click();
    void TestConnectivity1Click();

protected:
    bool FormCloseQuery() override;
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void customEvent(QEvent* e) override;

private:
    void FormCreate();
    void FormShow();
    void btnLoginClick();
    void btnExitClick();
    void btnDiagnosticClick();
    void edCompanyChange();
    void edUserChange();
    void edPasswordChange();
    void clientConnect();
    void clientConnectFail();
    void clientConnectError(const QString& message);
    void WMConnect();

    // The accepted sign-in: store what the server returned, clean up, start the client.
    void FinishAcceptedLogin(const rpc::Record& result);
    void ReportConnectionError(const QString& exceptionMessage);
    void CreateAdvancedMenu();
    // The release update of an accepted sign-in that asks for one (see ReleaseUpdate.h).
    bool DownloadRelease(const QString& AddressInternal, const QString& DLFiles,
                         const QString& DLSizes);
    // Application.Terminate: the loop ends when it next runs, and is not started when it has not.
    void TerminateApplication();

    std::unique_ptr<Ui::TfrmLogin> ui;
    rpc::HttpClient* client = nullptr;
    TccRtcClientModule* module = nullptr;
    QMenu* mnuAdv = nullptr;
    QAction* ResetFormPositions1 = nullptr;
    QAction* ClearCachedLibraries1 = nullptr;
    QAction* N1 = nullptr;
    QAction* AdvancedClientSetup1 = nullptr;
    QAction* N2 = nullptr;
    QAction* TestConnectivity1 = nullptr;

    QString Company;
    QString UserName;
    QString Password;
    QStringList lstIPs;
    int iIPNo = 0;
    QString sEXEPath;
    QString sVer;
    int OrigHeight = 0;
    int OrigWidth = 0;
    QString ClientFile;
    bool FTerminateRequested = false;
    bool FMissingClientReported = false;
    bool FIdleWorkQueued = false;
    // The sign-in call's cipher library, being opened on a worker since the Login click.
    std::future<void> FCipherLoad;
};

} // namespace cvl
