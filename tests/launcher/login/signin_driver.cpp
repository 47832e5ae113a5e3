// The real launcher signing in by itself, for tests and benchmarks that watch it from outside
// (with a preloaded library that records syncs and renames, say), and the bare path it is
// measured against.
//
//   cvl_signin_driver PROGRAM_FOLDER COMPANY USER PASSWORD
//       runs the launcher with PROGRAM_FOLDER as its program folder; once the login form has
//       been painted and its idle work has run (as when a user types), fills in the three fields
//       and clicks Login. Prints "seconds=<from the click to the end
//       of the launcher's loop>" when the launcher has ended after starting the client program.
//   cvl_signin_driver --bare PROGRAM_FOLDER COMPANY USER PASSWORD PORT
//       the sign-in call alone on a new connection to the director on 127.0.0.1:PORT, then the
//       start of PROGRAM_FOLDER's CVLCLIENT.EXE; prints "seconds=<both>".
//
// With CVL_SYNCSHIM_LOG set, the launcher run appends "mark shown" to that file once the form is
// shown and idle, and "mark click" just before the click, so a reader can tell start-up from
// sign-in.
#include "LoginCaller.h"
#include "foundation/InstallSettings.h"
#include "foundation/gui/ccStandard.h"
#include "launcher/LauncherMain.h"
#include "launcher/uConnecting.h"
#include "platform/os/Folders.h"
#include "platform/os/Process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

void Mark(const char* line)
{
    const QByteArray log = qgetenv("CVL_SYNCSHIM_LOG");
    if (log.isEmpty())
        return;
    const int fd = ::open(log.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const QByteArray text = QByteArray(line) + '\n';
    (void)!::write(fd, text.constData(), static_cast<size_t>(text.size()));
    ::close(fd);
}

QString Arg(char** argv, int i)
{
    return QString::fromLocal8Bit(argv[i]);
}

int Bare(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = Arg(argv, 2);
    cvl::os::SetProgramFolderOverride(folder);
    const QByteArray key = cvl::InstallHexKey(QStringLiteral("Keys"), QStringLiteral("KeyB"), 8);
    QElapsedTimer timer;
    timer.start();
    LoginCaller caller(static_cast<quint16>(Arg(argv, 6).toUInt()), key);
    const cvl::rpc::Value result = caller.Login(Arg(argv, 3), Arg(argv, 4), Arg(argv, 5));
    if (!result.asRecord().toBoolean(u"LoginVerified"))
        return 2;
    cvl::os::Process client;
    if (client.Start({folder + QStringLiteral("CVLCLIENT.EXE"), QStringLiteral("-user:x")}) != 0)
        return 3;
    std::printf("seconds=%.6f\n", double(timer.nsecsElapsed()) / 1e9);
    client.WaitForExit();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "--bare") == 0)
        return Bare(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: cvl_signin_driver PROGRAM_FOLDER COMPANY USER PASSWORD\n");
        return 64;
    }
    cvl::os::SetProgramFolderOverride(QString::fromLocal8Bit(argv[1]));
    const QStringList fields{Arg(argv, 2), Arg(argv, 3), Arg(argv, 4)};
    QElapsedTimer sinceClick;
    qint64 untilEnd = -1;
    int launcherArgc = 1;
    const int rc = cvl::RunLauncher(launcherArgc, argv, [&](QWidget& form) {
        // The launcher ends its loop right after it started the client program; what the
        // application object does after that is no part of the sign-in.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &form, [&sinceClick, &untilEnd] {
            if (sinceClick.isValid())
                untilEnd = sinceClick.nsecsElapsed();
        });
        // A user types for seconds before the click: the click waits until the form has been
        // painted and the login form's idle work has run, checked on every pass of the loop.
        auto* idle = new QTimer(&form);
        QObject::connect(idle, &QTimer::timeout, &form, [idle, &form, &fields, &sinceClick] {
            if (!cvl::ConnectingPrepared())
                return;
            idle->stop();
            Mark("mark shown");
            const char* names[] = {"edCompany", "edUser", "edPassword"};
            for (int i = 0; i < 3; ++i)
                form.findChild<QLineEdit*>(QString::fromLatin1(names[i]))->setText(fields[i]);
            Mark("mark click");
            sinceClick.start();
            form.findChild<cvl::TccButton*>(QStringLiteral("btnLogin"))->Click();
        });
        idle->start(0);
    });
    if (rc != 0 || untilEnd < 0)
        return rc != 0 ? rc : 1;
    std::printf("seconds=%.6f\n", double(untilEnd) / 1e9);
    return 0;
}
