// A splash still up when the program ends goes with the application.
#include "launcher/uConnecting.h"

#include <QApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    bool destroyed = false;
    {
        QApplication app(argc, argv);
        cvl::ShowConnecting(QStringLiteral("Connecting..."));
        QObject::connect(cvl::frmConnecting(), &QObject::destroyed, [&] { destroyed = true; });
    }
    if (!destroyed || cvl::frmConnecting()) {
        QTextStream(stderr) << "FAIL: the splash outlived the application\n";
        return 1;
    }
    QTextStream(stdout) << "PASS: the splash was destroyed with the application\n";
    return 0;
}
