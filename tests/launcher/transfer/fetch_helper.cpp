// Runs one HTTP download of a release file, so that a test can kill it midway:
//   cvl_fetch_helper LOCAL-FILE URL [--stall-check MARKER]
// With --stall-check the signature check writes MARKER and then waits without end, so the test
// can kill the process after the whole file arrived and before it replaces the earlier copy.
#include "launcher/TransferFile.h"

#include <QApplication>
#include <QFile>
#include <QThread>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3)
        return 2;
    const QString marker =
        args.size() >= 5 && args[3] == QLatin1String("--stall-check") ? args[4] : QString();
    const cvl::TAuthenticityCheck check = [&](const QString&, const QString&, const QByteArray&,
                                              QString&) {
        if (!marker.isEmpty()) {
            QFile(marker).open(QIODevice::WriteOnly);
            for (;;)
                QThread::sleep(1);
        }
        return true;
    };
    return cvl::TransferFileHTTP(args[1], args[2], false, QString(), check) ? 0 : 1;
}
