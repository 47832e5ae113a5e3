// The program entry of the launcher.
#include "foundation/Globals.h"
#include "foundation/HostAddresses.h"
#include "foundation/Utilities.h"
#include "launcher/BinaryTransfer.h"
#include "launcher/ReleaseUpdate.h"
#include "launcher/uLogin.h"
#include "platform/gui/Application.h"
#include "platform/gui/MainForm.h"
#include "platform/gui/UnhandledError.h"

#include <QEvent>

namespace {

// Lets the start-up benchmark time a run up to the login form's first paint; only it sets the
// variable.
class QuitOnFirstPaint : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv)
{
    cvl::os::PrepareApplication();
    cvl::os::TApplication app(argc, argv);
    cvl::gui::SetApplicationTitle(QStringLiteral("Carevale Login"));
    try {
        cvl::RegisterBinaryTransferTypes();
        const cvl::GlobalsScope globals(QCoreApplication::arguments());
        // A release update killed while downloading or unpacking leaves the program folder as it
        // was before, or with files that passed their check.
        cvl::SettleInterruptedUpdate();
        cvl::SettleInterruptedUnpack(cvl::GetAppFolder());
        cvl::TfrmLogin frmLogin;
        cvl::gui::SetApplicationMainForm(&frmLogin);
        if (qEnvironmentVariableIsSet("CVL_BENCH_EXIT_ON_SHOW"))
            frmLogin.installEventFilter(new QuitOnFirstPaint(&app));
        frmLogin.show();
        const int result = frmLogin.TerminateRequested() ? 0 : QApplication::exec();
        cvl::gui::SetApplicationMainForm(nullptr);
        return result;
    } catch (...) {
        cvl::os::HandleException(std::current_exception());
        return 1;
    }
}
