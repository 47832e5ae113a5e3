#include "launcher/LauncherMain.h"

#include "foundation/Globals.h"
#include "foundation/Utilities.h"
#include "launcher/BinaryTransfer.h"
#include "launcher/uLogin.h"
#include "platform/gui/Application.h"
#include "platform/gui/MainForm.h"
#include "platform/gui/UnhandledError.h"
#include "platform/update/ProgramFolderUpdate.h"

namespace cvl {

int RunLauncher(int argc, char** argv, const std::function<void(QWidget&)>& beforeShow)
{
    os::PrepareApplication();
    os::TApplication app(argc, argv);
    os::SetApplicationTitle(QStringLiteral("Carevale Login"));
    try {
        RegisterBinaryTransferTypes();
        const GlobalsScope globals(QCoreApplication::arguments());
        // A release update killed while downloading or unpacking leaves the program folder as it
        // was before, or with files that passed their check, once settled. Another user's update
        // that runs now settles it itself.
        update::SettleProgramFolder(GetAppFolder());
        TfrmLogin frmLogin;
        os::SetApplicationMainForm(&frmLogin);
        if (beforeShow)
            beforeShow(frmLogin);
        frmLogin.show();
        const int result = frmLogin.TerminateRequested() ? 0 : QApplication::exec();
        os::SetApplicationMainForm(nullptr);
        return result;
    } catch (...) {
        os::HandleException(std::current_exception());
        return 1;
    }
}

} // namespace cvl
