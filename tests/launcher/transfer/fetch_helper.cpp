// Runs one HTTP download of a release file, so that a test can kill it midway or watch its calls:
//   cvl_fetch_helper LOCAL-FILE URL [--stall-check MARKER] [--kill-at POINT] [--refuse-links]
// With --stall-check the signature check writes MARKER and then waits without end, so the test
// can kill the process after the whole file arrived and before it replaces the earlier copy.
// With --kill-at the process kills itself (SIGKILL) at that named point of the fetch; with
// --refuse-links hard links are refused, as where the system protects files from them.
//   cvl_fetch_helper --unpack ARCHIVE FOLDER
// unpacks a release archive as the update does, so that a test can kill an unpack midway.
#include "foundation/HostAddresses.h"
#include "launcher/TransferFile.h"
#include "platform/archive/PosixFile.h"
#include "platform/update/ProgramFolderUpdate.h"

#include <QApplication>
#include <QFile>
#include <QThread>
#include <csignal>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3)
        return 2;
    if (args[1] == QLatin1String("--unpack") && args.size() == 4) {
        cvl::ExtractClientArchive(args[2], args[3]);
        return 0;
    }
    QString marker;
    std::string killAt;
    for (qsizetype i = 3; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--stall-check") && i + 1 < args.size())
            marker = args[++i];
        else if (args[i] == QLatin1String("--kill-at") && i + 1 < args.size())
            killAt = args[++i].toStdString();
        else if (args[i] == QLatin1String("--refuse-links"))
            cvl::archive::SetLinksRefusedForTesting(true);
    }
    if (!killAt.empty())
        cvl::update::SetUpdateHook([&](std::string_view point) {
            if (point == killAt)
                ::raise(SIGKILL);
        });
    const cvl::TAuthenticityCheck check = [&](const QString&, const QString&, const QByteArray&,
                                              QString&) {
        if (!marker.isEmpty()) {
            QFile(marker).open(QIODevice::WriteOnly);
            for (;;)
                QThread::sleep(1);
        }
        return true;
    };
    return cvl::TransferFileHTTP(args[1], args[2], false, QString(), {.Check = check}) ? 0 : 1;
}
