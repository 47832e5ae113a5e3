// The connectivity test dialog on the offscreen platform: its prompts (answered through the
// dialog seam, one typed into with keys), the route trace to this machine into a data folder whose
// path holds blanks, the saved log and the clipboard, the test download against the FTP and web
// test servers and the SFTP round trip against the SSH test server.
#include "DialogRecorder.h"
#include "FtpPeer.h"
#include "MinisignTool.h"
#include "SshPeer.h"
#include "TestSupport.h"
#include "WebPeer.h"
#include "foundation/Globals.h"
#include "foundation/Utilities.h"
#include "foundation/gui/ccStandard.h"
#include "launcher/TestConnectivity.h"
#include "launcher/TransferFile.h"
#include "platform/gui/DialogSeam.h"
#include "platform/gui/MainForm.h"
#include "platform/os/Cursor.h"
#include "platform/os/Folders.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace cvl;

namespace {

const QString kServers = QStringLiteral("Carevale FTP Servers");
const QString kNote = QStringLiteral("This information has been placed in your Windows Clipboard.");
const QString kRule = QString(67, u'=');
const QString kInstaller = QStringLiteral("cvlsclientinstall.exe");

QByteArray CrLfLines(const QStringList& lines)
{
    QByteArray out;
    for (const QString& line : lines)
        out += line.toLatin1() + "\r\n";
    return out;
}

// A port on 127.0.0.1 that notes every connection and closes it at once, so an SSH client that
// comes knocking fails fast. Runs on its own thread: the SFTP login blocks the event loop.
class TKnockListener
{
public:
    explicit TKnockListener(quint16 port)
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FSocket < 0)
            return;
        const int yes = 1;
        ::setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(FSocket, 4) != 0) {
            ::close(FSocket);
            FSocket = -1;
            return;
        }
        FThread = std::thread([this] {
            for (;;) {
                const int client = ::accept(FSocket, nullptr, nullptr);
                if (client < 0)
                    return;
                if (FStopping) {
                    ::close(client);
                    return;
                }
                ++FKnocks;
                ::close(client);
            }
        });
    }
    ~TKnockListener()
    {
        if (FSocket < 0)
            return;
        FStopping = true;
        ::shutdown(FSocket, SHUT_RDWR);
        FThread.join();
        ::close(FSocket);
    }
    Q_DISABLE_COPY_MOVE(TKnockListener)

    bool Listening() const { return FSocket >= 0; }
    int Knocks() const { return FKnocks; }

private:
    int FSocket = -1;
    std::thread FThread;
    std::atomic<bool> FStopping{false};
    std::atomic<int> FKnocks{0};
};

// Files left below a folder, relative names.
QStringList FilesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

} // namespace

class TestConnTest : public QObject
{
    Q_OBJECT

    QTemporaryDir FKeys;
    test::MinisignKey FKey;      // trusted by the installation
    test::MinisignKey FStranger; // trusted by nobody
    std::unique_ptr<QTemporaryDir> FRoot;
    QString FFolder; // program folder, also the data folder; its path holds blanks
    std::unique_ptr<GlobalsScope> FGlobals;
    std::unique_ptr<TfrmTestConnectivity> FForm;
    // Every dialog shown; message boxes are answered with OK unless a test queued another answer.
    DialogRecorder FDialogs{DialogRecorder::EveryDialog, DialogRecorder::MessageBoxes,
                            QMessageBox::Ok};
    QString FInstallExtra;

    QString Path(const QString& name) const { return FFolder + name; }

    // The development install.ini without its SFTP account and host overrides, plus Extra; the
    // built-in server is this machine, so no test reaches any other.
    void WriteInstallIni(const QString& Extra)
    {
        const QString bin = QCoreApplication::applicationDirPath() + QStringLiteral("/");
        QByteArray kept;
        bool skipping = false;
        for (const QByteArray& raw : ReadFile(bin + QStringLiteral("install.ini")).split('\n')) {
            const QByteArray line = raw.trimmed();
            if (line.startsWith('['))
                skipping = line == "[SFTPTest]" || line == "[Hosts]";
            if (!skipping && !line.isEmpty())
                kept += line + "\r\n";
        }
        QVERIFY(!kept.isEmpty());
        kept += "[Hosts]\r\nDirectorAddress=127.0.0.1\r\n";
        kept += QStringLiteral("WebAddress=http://127.0.0.1:%1/\r\n").arg(ClosedPort()).toLatin1();
        kept += "[Release]\r\nPublicKeys=" + FKey.PublicKeyLine().toLatin1() + "\r\n";
        kept += Extra.toUtf8();
        WriteFile(Path(QStringLiteral("install.ini")), kept);
    }

    void AnswerPrompt(const QString& value)
    {
        os::DialogSeam::SetNextAction([value](QDialog& dialog) {
            auto* input = qobject_cast<QInputDialog*>(&dialog);
            if (input == nullptr)
                return int(QDialog::Rejected);
            input->setTextValue(value);
            return int(QDialog::Accepted);
        });
    }
    void CancelPrompt() { os::DialogSeam::SetNextAnswer(QDialog::Rejected); }

    QPlainTextEdit* Memo() const { return FForm->findChild<QPlainTextEdit*>("memoDiag"); }
    TccButton* Button(const char* name) const
    {
        auto* button = FForm->findChild<TccButton*>(QString::fromLatin1(name));
        if (button == nullptr)
            qFatal("no button %s", name);
        return button;
    }

    // The log, and that the memo shows exactly it.
    QStringList Log() const
    {
        const QStringList lines = FForm->LogLines();
        if (Memo()->toPlainText() != lines.join(u'\n'))
            qWarning("memo differs from the log: %s", qPrintable(Memo()->toPlainText()));
        return lines;
    }

    // A finished test's log: the saved file and the clipboard hold it without the closing note.
    void VerifySavedAndCopied(const QStringList& lines)
    {
        QVERIFY2(lines.size() >= 2, qPrintable(lines.join(u'\n')));
        QCOMPARE(lines.mid(lines.size() - 2), (QStringList{QString(), kNote}));
        const QStringList saved = lines.mid(0, lines.size() - 2);
        QCOMPARE(ReadFile(Path(QStringLiteral("TestConn.log"))), CrLfLines(saved));
        QCOMPARE(QGuiApplication::clipboard()->text(), saved.join(QStringLiteral("\r\n")));
    }

    // A previous test's log and clipboard text, to see that they stay.
    void LeavePreviousLog()
    {
        WriteFile(Path(QStringLiteral("TestConn.log")), "previous test\r\n");
        QGuiApplication::clipboard()->setText(QStringLiteral("clipboard before"));
        FForm->AddLine(QStringLiteral("left from before"));
    }
    void VerifyPreviousLogKept()
    {
        QCOMPARE(ReadFile(Path(QStringLiteral("TestConn.log"))), QByteArray("previous test\r\n"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("clipboard before"));
    }

    void VerifyNoTestFilesLeft()
    {
        const QString temp = Path(QStringLiteral("temp"));
        QCOMPARE(FilesBelow(temp), QStringList());
    }

    // The SSH test server with the installation's test account and known host key set to it.
    bool StartSsh(SshPeer& peer, bool withTestFolder)
    {
        // An account of its own, so that other SSH tests do not have to wait for this one.
        // Its one text serves as user name and password, as at the suite's servers.
        if (!peer.Start(QStringLiteral("cvlconntest"), QStringLiteral("cvlconntest"))) {
            qWarning("%s", qPrintable(peer.ErrorText()));
            return false;
        }
        WriteInstallIni(QStringLiteral("[SFTPTest]\r\nAccount=%1\r\nKnownHosts=known_hosts\r\n")
                            .arg(peer.User()));
        if (!peer.WriteKnownHosts(Path(QStringLiteral("known_hosts"))))
            return false;
        if (!withTestFolder)
            return true;
        const QString test = peer.DataFolder() + QStringLiteral("/test");
        const passwd* account = ::getpwnam(peer.User().toLocal8Bit().constData());
        return QDir().mkdir(test) && account != nullptr &&
               ::chown(QFile::encodeName(test).constData(), account->pw_uid, account->pw_gid) == 0;
    }

    QString SshAddress(const SshPeer& peer) const
    {
        return QStringLiteral("127.0.0.1:%1").arg(peer.Port());
    }

private slots:
    void initTestCase()
    {
        cvl::os::SetApplicationTitle(QStringLiteral("Carevale Login"));
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(FKeys.isValid() && FKey.Generate(FKeys.path(), QStringLiteral("release")) &&
                FStranger.Generate(FKeys.path(), QStringLiteral("stranger")));
    }

    void init()
    {
        FRoot = std::make_unique<QTemporaryDir>();
        QVERIFY(FRoot->isValid());
        FFolder = FRoot->filePath(QStringLiteral("Program Files/Carevale Login")) + u'/';
        QVERIFY(QDir().mkpath(FFolder));
        os::SetProgramFolderOverride(FFolder);
        WriteInstallIni(QStringLiteral("[SFTPTest]\r\nAccount=nobody-here\r\n"));
        WriteFile(Path(QStringLiteral("usercfg.ini")), "[CryptINI]\r\nVersion=2\r\n");
        FGlobals = std::make_unique<GlobalsScope>(QStringList{QStringLiteral("carevale-login")});
        FForm = std::make_unique<TfrmTestConnectivity>(nullptr);
        FDialogs.Shown.clear();
        os::DialogSeam::ClearAnswers();
    }
    void cleanup()
    {
        os::DialogSeam::ClearAnswers();
        SetTransferConnectTo({});
        SetTransferObserver({});
        os::SetApplicationMainForm(nullptr);
        FForm.reset();
        FGlobals.reset();
        os::SetProgramFolderOverride({});
        FRoot.reset();
    }

    void layout()
    {
        QCOMPARE(FForm->windowTitle(), QStringLiteral("Carevale Test Connectivity"));
        FForm->show();
        QCOMPARE(FForm->size(), QSize(622, 508));
        QCOMPARE(Button("btnRoute")->text(), QStringLiteral("Test Routing"));
        QCOMPARE(Button("btnImaging")->text(), QStringLiteral("Test SFTP"));
        QCOMPARE(Button("btnUpgrade")->text(), QStringLiteral("Test Upgrade"));
        QCOMPARE(Button("btnCancel")->text(), QStringLiteral("&Close"));
        // Right-aligned, in tab order.
        const char* order[] = {"btnRoute", "btnImaging", "btnUpgrade", "btnCancel"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(Button(order[i])->size(), QSize(85, 25));
            if (i > 0) {
                QVERIFY(Button(order[i - 1])->x() < Button(order[i])->x());
                QCOMPARE(Button(order[i - 1])->nextInFocusChain(), Button(order[i]));
            }
        }
        auto* bar = FForm->findChild<TccPanel*>(QStringLiteral("pnlButtons"));
        QVERIFY(bar != nullptr);
        QCOMPARE(bar->height(), 37);
        QCOMPARE(bar->geometry().bottom(), FForm->height() - 1);
        QPlainTextEdit* memo = Memo();
        QVERIFY(memo->isReadOnly());
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!(memo->focusPolicy() & Qt::TabFocus));
        QVERIFY(memo->mapTo(FForm.get(), QPoint(0, memo->height())).y() <= bar->y());
        QVERIFY(memo->width() > 580);
        // Arial 13 pixels high; the log in Courier New of the same height, so columns align.
        QCOMPARE(FForm->font().family(), QStringLiteral("Arial"));
        QCOMPARE(FForm->font().pixelSize(), 13);
        QCOMPARE(memo->font().family(), QStringLiteral("Courier New"));
        QCOMPARE(memo->font().pixelSize(), 13);
    }

    void closeButton()
    {
        FForm->show();
        QVERIFY(FForm->isVisible());
        QTest::mouseClick(Button("btnCancel"), Qt::LeftButton);
        QTRY_VERIFY(!FForm->isVisible());
    }

    // The log keeps empty lines as lines; the saved file is in the ANSI code page with CR LF.
    void saveAndCopyLog()
    {
        WriteFile(Path(QStringLiteral("TestConn.log")), QByteArray(5000, 'x'));
        const QStringList lines{QString(), QStringLiteral("Caf\u00e9 \u00bd \u2713"),
                                QStringLiteral("  indented"), QString()};
        for (const QString& line : lines)
            FForm->AddLine(line);
        QCOMPARE(Log(), lines);
        FForm->SaveAndCopyLog();
        const QStringList after = Log();
        QCOMPARE(after, lines + QStringList({QString(), kNote}));
        QCOMPARE(ReadFile(Path(QStringLiteral("TestConn.log"))),
                 QByteArray("\r\nCaf\xe9 \xbd ?\r\n  indented\r\n\r\n"));
        QCOMPARE(QGuiApplication::clipboard()->text(), lines.join(QStringLiteral("\r\n")));
    }

    // A text with line breaks is as many lines in the log, the memo and the saved file.
    void lineBreaksMakeLines()
    {
        FForm->AddLine(QStringLiteral("SFTP Error Message: first\r\nsecond\nthird\rfourth"));
        const QStringList lines{QStringLiteral("SFTP Error Message: first"),
                                QStringLiteral("second"), QStringLiteral("third"),
                                QStringLiteral("fourth")};
        QCOMPARE(Log(), lines);
        QCOMPARE(Memo()->blockCount(), 4);
        FForm->SaveAndCopyLog();
        QCOMPARE(ReadFile(Path(QStringLiteral("TestConn.log"))), CrLfLines(lines));
    }

    // A log longer than the memo keeps its newest line in view while it grows.
    void newestLineInView()
    {
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        QScrollBar* bar = Memo()->verticalScrollBar();
        for (int i = 1; i <= 80; ++i) {
            FForm->AddLine(QStringLiteral("hop %1").arg(i));
            QCOMPARE(bar->value(), bar->maximum());
        }
        QVERIFY(bar->maximum() > 0);
        const QTextBlock last = Memo()->document()->lastBlock();
        QCOMPARE(last.text(), QStringLiteral("hop 80"));
        QVERIFY(Memo()->viewport()->rect().contains(Memo()->cursorRect(QTextCursor(last))));
    }

    // An existing log file of another spelling is the one replaced.
    void saveReplacesLogOfAnySpelling()
    {
        WriteFile(Path(QStringLiteral("testconn.LOG")), "old\r\n");
        FForm->AddLine(QStringLiteral("new"));
        FForm->SaveAndCopyLog();
        QCOMPARE(ReadFile(Path(QStringLiteral("testconn.LOG"))), QByteArray("new\r\n"));
        QVERIFY(!QDir(FFolder).entryList().contains(QStringLiteral("TestConn.log")));
    }

    // A log that cannot be written: nothing said, no note, clipboard untouched. A link in its
    // place is never written through: the file it leads to stays as it was.
    void saveFailsSilently_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("a folder of that name") << false;
        QTest::newRow("a link to a file elsewhere") << true;
    }
    void saveFailsSilently()
    {
        QFETCH(bool, link);
        const QString elsewhere = FRoot->filePath(QStringLiteral("elsewhere.txt"));
        if (link) {
            WriteFile(elsewhere, "not the log\n");
            QVERIFY(QFile::link(elsewhere, Path(QStringLiteral("TestConn.log"))));
        } else {
            QVERIFY(QDir().mkpath(Path(QStringLiteral("TestConn.log"))));
        }
        QGuiApplication::clipboard()->setText(QStringLiteral("clipboard before"));
        FForm->AddLine(QStringLiteral("a line"));
        FForm->SaveAndCopyLog();
        QCOMPARE(Log(), QStringList{QStringLiteral("a line")});
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("clipboard before"));
        QVERIFY(FDialogs.Shown.isEmpty());
        if (link) {
            QCOMPARE(ReadFile(elsewhere), QByteArray("not the log\n"));
            QCOMPARE(QFileInfo(Path(QStringLiteral("TestConn.log"))).symLinkTarget(), elsewhere);
        }
    }

    // The real prompt, typed into: the address with blanks around it is traced to this machine,
    // its output lands in the data folder whose path holds blanks, and the log is saved.
    void routeTraceTypedIntoPrompt()
    {
        os::SetApplicationMainForm(FForm.get());
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        bool typed = false;
        QString offered;
        QTimer::singleShot(0, this, [&] {
            auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (input == nullptr)
                return;
            auto* edit = input->findChild<QLineEdit*>();
            offered = edit->text();
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("  127.0.0.1 "));
            QTest::keyClick(edit, Qt::Key_Return);
            typed = true;
        });
        QList<os::TCursor> cursors;
        os::SetScreenCursorHook([&cursors](os::TCursor cursor) { cursors.append(cursor); });
        const auto unhook = qScopeGuard([] { os::SetScreenCursorHook({}); });
        QTest::mouseClick(Button("btnRoute"), Qt::LeftButton);
        QVERIFY(typed);
        // The hourglass while the trace runs, the earlier cursor again afterwards.
        QCOMPARE(cursors, (QList<os::TCursor>{os::TCursor::crHourGlass, os::TCursor::crDefault}));
        QCOMPARE(offered, DefaultFtpHost());
        QCOMPARE(FDialogs.Shown.size(), 1);
        QCOMPARE(FDialogs.Shown[0].title, QStringLiteral("Carevale Address"));
        QCOMPARE(FDialogs.Shown[0].text, QStringLiteral("Please enter the Address (Z.Z.Z.Z): "));

        const QStringList log = Log();
        QVERIFY2(log.size() == 9, qPrintable(log.join(u'\n')));
        QCOMPARE(log.mid(0, 3), (QStringList{QStringLiteral("Starting TraceRoute to 127.0.0.1"),
                                             QString(), QStringLiteral("Please wait .....")}));
        QVERIFY(log[3].startsWith(QStringLiteral("traceroute to 127.0.0.1 (127.0.0.1)")));
        QVERIFY2(QRegularExpression(QStringLiteral("^ 1  \\S+ \\(127\\.0\\.0\\.1\\)"))
                     .match(log[4])
                     .hasMatch(),
                 qPrintable(log[4]));
        QCOMPARE(log.mid(5, 2), (QStringList{QString(), kRule}));
        VerifySavedAndCopied(log);
        const QByteArray trace = ReadFile(Path(QStringLiteral("TraceRoute.txt")));
        QVERIFY(trace.startsWith("traceroute to 127.0.0.1"));
        QCOMPARE(os::ScreenCursor(), os::TCursor::crDefault);
    }

    // Cancel, blank, and anything that is no address or host name: nothing runs, an empty log,
    // the last test's saved log stays.
    void routeTraceRefused_data()
    {
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::newRow("cancelled") << std::optional<QString>();
        QTest::newRow("empty") << std::optional<QString>(QString());
        QTest::newRow("blanks") << std::optional<QString>(QStringLiteral("   "));
        QTest::newRow("command chained")
            << std::optional<QString>(QStringLiteral("127.0.0.1 & touch PWNED"));
        QTest::newRow("command substituted")
            << std::optional<QString>(QStringLiteral("$(touch PWNED)"));
        QTest::newRow("an option") << std::optional<QString>(QStringLiteral("-q 9 127.0.0.1"));
        QTest::newRow("redirection") << std::optional<QString>(QStringLiteral("127.0.0.1 > PWNED"));
        QTest::newRow("number out of range") << std::optional<QString>(QStringLiteral("1.2.3.256"));
    }
    void routeTraceRefused()
    {
        QFETCH(std::optional<QString>, answer);
        LeavePreviousLog();
        if (answer)
            AnswerPrompt(*answer);
        else
            CancelPrompt();
        FForm->btnRouteClick();
        QCOMPARE(FDialogs.Shown.size(), 1);
        QVERIFY(FDialogs.Shown[0].input);
        QCOMPARE(Log(), QStringList());
        QVERIFY(!QFile::exists(Path(QStringLiteral("TraceRoute.txt"))));
        QVERIFY(!QFile::exists(Path(QStringLiteral("PWNED"))));
        QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("PWNED"))));
        VerifyPreviousLogKept();
    }

    // A trace that cannot start: the error reaches the application's handler (an error box
    // naming the program run), the log is not saved, the cursor is restored.
    void routeTraceCannotStart()
    {
        // The data folder's TraceRoute.txt is a folder: the program cannot get its output file.
        QVERIFY(QDir().mkpath(Path(QStringLiteral("TraceRoute.txt"))));
        LeavePreviousLog();
        AnswerPrompt(QStringLiteral("127.0.0.1"));
        QList<os::TCursor> cursors;
        os::SetScreenCursorHook([&cursors](os::TCursor cursor) { cursors.append(cursor); });
        const auto unhook = qScopeGuard([] { os::SetScreenCursorHook({}); });
        Button("btnRoute")->Click();
        QCOMPARE(FDialogs.Shown.size(), 2);
        QVERIFY2(FDialogs.Shown[1].text.startsWith(QStringLiteral("Failed to execute program ")) &&
                     FDialogs.Shown[1].text.contains(QStringLiteral("127.0.0.1")),
                 qPrintable(FDialogs.Shown[1].text));
        QCOMPARE(Log(), (QStringList{QStringLiteral("Starting TraceRoute to 127.0.0.1"), QString(),
                                     QStringLiteral("Please wait .....")}));
        QCOMPARE(cursors, (QList<os::TCursor>{os::TCursor::crHourGlass, os::TCursor::crDefault}));
        VerifyPreviousLogKept();
    }

    // The SFTP prompt: cancelled, blank or not host:port ends the test with an empty log.
    void sftpPromptRefused_data()
    {
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<QString>("message");
        const QString invalid = QStringLiteral("Invalid IP:Port Entry");
        QTest::newRow("cancelled") << std::optional<QString>() << QString();
        QTest::newRow("empty") << std::optional<QString>(QString()) << QString();
        QTest::newRow("blanks") << std::optional<QString>(QStringLiteral("  ")) << QString();
        QTest::newRow("no colon") << std::optional<QString>(QStringLiteral("127.0.0.1")) << invalid;
        QTest::newRow("no host") << std::optional<QString>(QStringLiteral(":22")) << invalid;
        QTest::newRow("blank host") << std::optional<QString>(QStringLiteral("  :22")) << invalid;
        QTest::newRow("no port") << std::optional<QString>(QStringLiteral("127.0.0.1:")) << invalid;
        QTest::newRow("blank port")
            << std::optional<QString>(QStringLiteral("127.0.0.1:   ")) << invalid;
    }
    void sftpPromptRefused()
    {
        QFETCH(std::optional<QString>, answer);
        QFETCH(QString, message);
        LeavePreviousLog();
        if (answer)
            AnswerPrompt(*answer);
        else
            CancelPrompt();
        FForm->btnImagingClick();
        QCOMPARE(FDialogs.Shown.size(), message.isEmpty() ? 1 : 2);
        QCOMPARE(FDialogs.Shown[0].title, QStringLiteral("Carevale Address"));
        QCOMPARE(FDialogs.Shown[0].text, QStringLiteral("Please enter the Address (Z.Z.Z.Z): "));
        QCOMPARE(FDialogs.Shown[0].value, DefaultFtpHost() + QStringLiteral(":9080"));
        if (!message.isEmpty()) {
            QVERIFY(!FDialogs.Shown[1].input);
            QCOMPARE(FDialogs.Shown[1].text, message);
            QCOMPARE(FDialogs.Shown[1].title, QStringLiteral("Carevale Login"));
        }
        QCOMPARE(Log(), QStringList());
        VerifyPreviousLogKept();
    }

    // What the prompt offers and how the answer is split.
    void askServerAddress_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("hostOut");
        QTest::addColumn<QString>("portOut");
        // The built-in server as this test's installation names it (init has not run yet).
        const QString def = QStringLiteral("127.0.0.1");
        QTest::newRow("defaults") << QString() << QString() << def + QStringLiteral(":9080")
                                  << QStringLiteral("sftp.example.com:21")
                                  << QStringLiteral("sftp.example.com") << QStringLiteral("21");
        QTest::newRow("given host")
            << QStringLiteral("myhost") << QString() << QStringLiteral("myhost:9080")
            << QStringLiteral("myhost:9080") << QStringLiteral("myhost") << QStringLiteral("9080");
        QTest::newRow("blank host, given port")
            << QStringLiteral("  ") << QStringLiteral("22") << def + QStringLiteral(":22")
            << QStringLiteral("h:22") << QStringLiteral("h") << QStringLiteral("22");
        QTest::newRow("nine digits cut to five")
            << QString() << QString() << def + QStringLiteral(":9080")
            << QStringLiteral("h:123456789") << QStringLiteral("h") << QStringLiteral("12345");
        QTest::newRow("letters kept")
            << QString() << QString() << def + QStringLiteral(":9080") << QStringLiteral("h:abc")
            << QStringLiteral("h") << QStringLiteral("abc");
        QTest::newRow("split at the first colon")
            << QString() << QString() << def + QStringLiteral(":9080") << QStringLiteral("h:1:2")
            << QStringLiteral("h") << QStringLiteral("1:2");
        QTest::newRow("nothing trimmed")
            << QString() << QString() << def + QStringLiteral(":9080") << QStringLiteral(" h : 21")
            << QStringLiteral(" h ") << QStringLiteral(" 21");
    }
    void askServerAddress()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, offered);
        QFETCH(QString, answer);
        QFETCH(QString, hostOut);
        QFETCH(QString, portOut);
        FForm->AddLine(QStringLiteral("left from before"));
        AnswerPrompt(answer);
        QVERIFY(FForm->AskServerAddress(host, port));
        QCOMPARE(FDialogs.Shown.size(), 1);
        QCOMPARE(FDialogs.Shown[0].value, offered);
        QCOMPARE(host, hostOut);
        QCOMPARE(port, portOut);
        QCOMPARE(Log(), QStringList());
    }

    void sftpPortNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port");
        QTest::newRow("number") << QStringLiteral("21") << 21;
        QTest::newRow("five digits") << QStringLiteral("12345") << 12345;
        QTest::newRow("letters") << QStringLiteral("abc") << 9080;
        QTest::newRow("digits then letter") << QStringLiteral("2a") << 9080;
        QTest::newRow("blanks before") << QStringLiteral("  22") << 22;
        QTest::newRow("blank after") << QStringLiteral("22 ") << 9080;
        QTest::newRow("sign") << QStringLiteral("+21") << 21;
        QTest::newRow("empty") << QString() << 9080;
        QTest::newRow("hexadecimal") << QStringLiteral("0x16") << 9080;
    }
    void sftpPortNumber()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        QCOMPARE(SftpPortNumber(text), port);
    }

    // The port the connection really goes to, seen by a listener on that port of this machine.
    void sftpConnectsToPort_data()
    {
        QTest::addColumn<QString>("portText");
        QTest::addColumn<int>("port");
        QTest::newRow("typed port") << QStringLiteral("21") << 21;
        QTest::newRow("letters: 9080") << QStringLiteral("ssh") << 9080;
        const quint16 free = ClosedPort();
        if (free >= 10000)
            QTest::newRow("nine digits: the first five")
                << QString::number(free) + QStringLiteral("6789") << int(free);
    }
    void sftpConnectsToPort()
    {
        QFETCH(QString, portText);
        QFETCH(int, port);
        TKnockListener listener(static_cast<quint16>(port));
        if (!listener.Listening())
            QSKIP("the port is taken here");
        AnswerPrompt(QStringLiteral("127.0.0.1:") + portText);
        FForm->btnImagingClick();
        const QStringList log = Log();
        QVERIFY2(log.size() >= 2, qPrintable(log.join(u'\n')));
        QCOMPARE(log[0], QStringLiteral("Connecting to 127.0.0.1:") + portText.left(5));
        QCOMPARE(log[1], QStringLiteral("Failed to connect to ") + kServers);
        QVERIFY(listener.Knocks() >= 1);
    }

    // Nobody listening: the failure, the error block with the reason, saved and copied.
    void sftpLoginFails()
    {
        const quint16 port = ClosedPort();
        AnswerPrompt(QStringLiteral("127.0.0.1:%1").arg(port));
        FForm->btnImagingClick();
        const QStringList log = Log();
        QVERIFY2(log.size() == 7, qPrintable(log.join(u'\n')));
        QCOMPARE(log.mid(0, 4), (QStringList{QStringLiteral("Connecting to 127.0.0.1:%1").arg(port),
                                             QStringLiteral("Failed to connect to ") + kServers,
                                             QString(), kRule}));
        QVERIFY(log[4].startsWith(QStringLiteral("SFTP Error Message: ")));
        QVERIFY(log[4].size() > QStringLiteral("SFTP Error Message: ").size());
        VerifySavedAndCopied(log);
        VerifyNoTestFilesLeft();
    }

    // The test account comes from the installation: missing, the test stops with the reason.
    void sftpAccountMissing()
    {
        WriteInstallIni(QString());
        AnswerPrompt(QStringLiteral("127.0.0.1:22"));
        bool raised = false;
        try {
            FForm->btnImagingClick();
        } catch (const std::exception& e) {
            raised = QString::fromUtf8(e.what()).contains(QStringLiteral("SFTPTest"));
        }
        QVERIFY(raised);
        QCOMPARE(Log(), QStringList{QStringLiteral("Connecting to 127.0.0.1:22")});
    }

    // Up, probe, upload, fetch back, remove, out: nothing left on either side.
    void sftpRoundTrip()
    {
        if (const QString why = SshPeer::Unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        SshPeer peer;
        QVERIFY(StartSsh(peer, true));
        AnswerPrompt(SshAddress(peer));
        FForm->btnImagingClick();
        const QStringList log = Log();
        QCOMPARE(log,
                 (QStringList{QStringLiteral("Connecting to ") + SshAddress(peer),
                              QStringLiteral("Connected to ") + kServers,
                              QStringLiteral("Changing to test directory on ") + kServers,
                              QStringLiteral("Uploading test file to ") + kServers,
                              QStringLiteral("Test file uploaded to ") + kServers,
                              QStringLiteral("Test file retrieved from ") + kServers,
                              QStringLiteral("Test file removed from ") + kServers,
                              QStringLiteral("Logging out of ") + kServers, QString(), kNote}));
        VerifySavedAndCopied(log);
        VerifyNoTestFilesLeft();
        QCOMPARE(FilesBelow(peer.DataFolder()), QStringList());
    }

    // The probe on its own, no window: while the upload is reported done, the test file is a
    // file of the server's "test" folder (SFTP paths take "/"), holding the lines so far; no
    // file with a backslash in its name appears in the login folder.
    void sftpProbeUploadsIntoTestFolder()
    {
        if (const QString why = SshPeer::Unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        SshPeer peer;
        QVERIFY(StartSsh(peer, true));
        QStringList lines;
        QStringList onServer;
        QByteArray uploaded;
        const TSftpProbeEnd end = ProbeSftp(
            QStringLiteral("127.0.0.1"), QString::number(peer.Port()), [&](const QString& line) {
                lines.append(line);
                if (line != QStringLiteral("Test file uploaded to ") + kServers)
                    return;
                onServer = FilesBelow(peer.DataFolder());
                if (onServer.size() == 1)
                    uploaded = ReadFile(peer.DataFolder() + u'/' + onServer[0]);
            });
        QCOMPARE(end, TSftpProbeEnd::Finished);
        QCOMPARE(onServer.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^test/[0-9A-Za-z]+\\.tst$"))
                     .match(onServer[0])
                     .hasMatch(),
                 qPrintable(onServer[0]));
        QCOMPARE(uploaded, CrLfLines(lines.mid(0, 2)));
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines.last(), QStringLiteral("Logging out of ") + kServers);
        QCOMPARE(FilesBelow(peer.DataFolder()), QStringList());
        VerifyNoTestFilesLeft();
        // The dialog was never involved.
        QVERIFY(FForm->LogLines().isEmpty());
    }

    // No "test" folder: the failure and the reason, no logout line, and the last test's saved
    // log and the clipboard stay as they were.
    void sftpNoTestFolder()
    {
        if (const QString why = SshPeer::Unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        SshPeer peer;
        QVERIFY(StartSsh(peer, false));
        LeavePreviousLog();
        AnswerPrompt(SshAddress(peer));
        FForm->btnImagingClick();
        const QStringList log = Log();
        QVERIFY2(log.size() == 7, qPrintable(log.join(u'\n')));
        QCOMPARE(log.mid(0, 6),
                 (QStringList{QStringLiteral("Connecting to ") + SshAddress(peer),
                              QStringLiteral("Connected to ") + kServers,
                              QStringLiteral("Changing to test directory on ") + kServers,
                              QStringLiteral("Failed to change directory to test on ") + kServers,
                              QString(), kRule}));
        QVERIFY2(log[6].startsWith(QStringLiteral("SFTP Error Message: ")) &&
                     log[6].size() > QStringLiteral("SFTP Error Message: ").size(),
                 qPrintable(log[6]));
        VerifyPreviousLogKept();
        VerifyNoTestFilesLeft();
    }

    // The upload refused: neither fetch nor removal is tried, the logout line still follows,
    // then the reason; the log is saved.
    void sftpUploadFails()
    {
        if (const QString why = SshPeer::Unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        SshPeer peer;
        QVERIFY(StartSsh(peer, true));
        const QByteArray data = QFile::encodeName(peer.DataFolder());
        const QByteArray test = QFile::encodeName(peer.DataFolder() + QStringLiteral("/test"));
        QCOMPARE(::chmod(data.constData(), 0555), 0);
        QCOMPARE(::chmod(test.constData(), 0555), 0);
        AnswerPrompt(SshAddress(peer));
        FForm->btnImagingClick();
        const QStringList log = Log();
        QVERIFY2(log.size() == 11, qPrintable(log.join(u'\n')));
        QCOMPARE(
            log.mid(0, 8),
            (QStringList{QStringLiteral("Connecting to ") + SshAddress(peer),
                         QStringLiteral("Connected to ") + kServers,
                         QStringLiteral("Changing to test directory on ") + kServers,
                         QStringLiteral("Uploading test file to ") + kServers,
                         QStringLiteral("Error: Test file could not be uploaded to ") + kServers,
                         QStringLiteral("Logging out of ") + kServers, QString(), kRule}));
        QVERIFY2(log[8].startsWith(QStringLiteral("SFTP Error Message: ")) &&
                     log[8].size() > QStringLiteral("SFTP Error Message: ").size(),
                 qPrintable(log[8]));
        VerifySavedAndCopied(log);
        VerifyNoTestFilesLeft();
        ::chmod(test.constData(), 0755);
        ::chmod(data.constData(), 0755);
    }

    // Refused at login: a host key other than the known one, or an account the server lacks.
    void sftpLoginRefused_data()
    {
        QTest::addColumn<bool>("foreignKey");
        QTest::addColumn<bool>("wrongPassword");
        QTest::newRow("foreign host key") << true << false;
        QTest::newRow("unknown account") << false << true;
    }
    void sftpLoginRefused()
    {
        QFETCH(bool, foreignKey);
        QFETCH(bool, wrongPassword);
        if (const QString why = SshPeer::Unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        SshPeer peer;
        QVERIFY(StartSsh(peer, true));
        if (foreignKey)
            WriteFile(Path(QStringLiteral("known_hosts")),
                      SshPeer::ForeignKeyLine(QStringLiteral("[127.0.0.1]:%1").arg(peer.Port()))
                              .toUtf8() +
                          '\n');
        if (wrongPassword)
            WriteInstallIni(
                QStringLiteral("[SFTPTest]\r\nAccount=%1x\r\nKnownHosts=known_hosts\r\n")
                    .arg(peer.User()));
        AnswerPrompt(SshAddress(peer));
        FForm->btnImagingClick();
        const QStringList log = Log();
        QVERIFY2(log.size() == 7, qPrintable(log.join(u'\n')));
        QCOMPARE(log[1], QStringLiteral("Failed to connect to ") + kServers);
        QVERIFY(log[4].startsWith(QStringLiteral("SFTP Error Message: ")));
        QVERIFY2(!log.join(u'\n').contains(peer.Password()), qPrintable(log.join(u'\n')));
        VerifySavedAndCopied(log);
        QCOMPARE(FilesBelow(peer.DataFolder()), QStringList());
    }

    // The installer fetched into the program folder by the configured protocol first, the
    // other one next; an old copy of any spelling is removed before the download starts.
    void downloadInstaller_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("onFtp");
        QTest::addColumn<bool>("onWeb");
        QTest::addColumn<bool>("trusted"); // signed by a key of the installation
        QTest::newRow("FTP") << QStringLiteral("FTP") << true << false << true;
        QTest::newRow("web") << QStringLiteral("WEB") << false << true << true;
        QTest::newRow("web first, found by FTP") << QStringLiteral("WEB") << true << false << true;
        QTest::newRow("FTP first, found on the web")
            << QStringLiteral("NEW") << false << true << true;
        QTest::newRow("nowhere") << QStringLiteral("FTP") << false << false << true;
        QTest::newRow("nowhere, web first") << QStringLiteral("WEB") << false << false << true;
        QTest::newRow("signed by an unknown key") << QStringLiteral("FTP") << true << true << false;
    }
    void downloadInstaller()
    {
        QFETCH(QString, protocol);
        QFETCH(bool, onFtp);
        QFETCH(bool, onWeb);
        QFETCH(bool, trusted);
        QTemporaryDir ftpRoot;
        QTemporaryDir webRoot;
        QVERIFY(ftpRoot.isValid() && webRoot.isValid());
        const QByteArray installer = "installer " + QByteArray(70000, 'i');
        for (const auto& [root, serves] : {std::pair{&ftpRoot, onFtp}, {&webRoot, onWeb}}) {
            QVERIFY(QDir().mkpath(root->filePath(QStringLiteral("release/smith"))));
            if (serves) {
                const QString file = root->filePath(QStringLiteral("release/smith/") + kInstaller);
                WriteFile(file, installer);
                QVERIFY((trusted ? FKey : FStranger).Sign(file));
            }
        }
        FtpPeer ftp;
        QVERIFY2(ftp.Start(ftpRoot.path()), qPrintable(ftp.ErrorText()));
        WebPeer web;
        QVERIFY2(web.Start(webRoot.path()), qPrintable(web.ErrorText()));
        // The second FTP try goes to the built-in server on port 21: here, to nobody.
        SetTransferConnectTo({QStringLiteral("127.0.0.1:21:127.0.0.1:%1").arg(ClosedPort())});
        Global->SetClientDownloadProtocol(protocol);
        Global->SetClientDownloadAddressFTP(QStringLiteral("127.0.0.1"));
        Global->SetClientDownloadPortFTP(ftp.Port());
        Global->SetClientDownloadAddressWEB(web.HttpBase() + u'/');
        Global->SetFTPClientPath(QStringLiteral("/release/Smith/"));
        Global->SetWEBClientPath(QStringLiteral("/release/Smith/"));
        WriteFile(Path(QStringLiteral("CvlsClientInstall.EXE")), "old copy");

        FForm->btnUpgradeClick();

        const QString remote = protocol == QStringLiteral("WEB")
                                   ? web.HttpBase() + QStringLiteral("/release/smith/") + kInstaller
                                   : QStringLiteral("/release/smith/") + kInstaller;
        const bool found = (onFtp || onWeb) && trusted;
        const QStringList log = Log();
        QCOMPARE(log, (QStringList{QStringLiteral("Testing Upgrade by downloading a test file"),
                                   QStringLiteral("Downloading: ") + remote,
                                   found ? QStringLiteral("Downloaded file successfully")
                                         : QStringLiteral("File could not be found on remote "
                                                          "server. File: ") +
                                               remote,
                                   QString(), kNote}));
        VerifySavedAndCopied(log);
        const QStringList left = QDir(FFolder).entryList(QDir::Files);
        QVERIFY2(!left.contains(QStringLiteral("CvlsClientInstall.EXE")),
                 qPrintable(left.join(u' ')));
        // A failed download may leave an empty file of the new name (the download routines'
        // rule), never the old copy.
        QCOMPARE(ReadFile(Path(kInstaller)), found ? installer : QByteArray());
        for (const QString& name : left)
            QVERIFY2(!name.endsWith(QStringLiteral(".ooo"), Qt::CaseInsensitive), qPrintable(name));
    }
    // Before a first sign-in the client path is the default "/release", without a slash at its
    // end: the probe fetches "/release/" + the name, no window involved.
    void downloadProbeBeforeFirstSignIn()
    {
        QTemporaryDir ftpRoot;
        QVERIFY(ftpRoot.isValid() && QDir().mkpath(ftpRoot.filePath(QStringLiteral("release"))));
        const QString file = ftpRoot.filePath(QStringLiteral("release/") + kInstaller);
        WriteFile(file, "installer");
        QVERIFY(FKey.Sign(file));
        FtpPeer ftp;
        QVERIFY2(ftp.Start(ftpRoot.path()), qPrintable(ftp.ErrorText()));
        Global->SetClientDownloadProtocol(QStringLiteral("FTP"));
        Global->SetClientDownloadAddressFTP(QStringLiteral("127.0.0.1"));
        Global->SetClientDownloadPortFTP(ftp.Port());
        QCOMPARE(Global->FTPClientPath(), QStringLiteral("/release"));
        QStringList lines;
        ProbeDownload([&lines](const QString& line) { lines.append(line); });
        QCOMPARE(lines, (QStringList{QStringLiteral("Testing Upgrade by downloading a test file"),
                                     QStringLiteral("Downloading: /release/") + kInstaller,
                                     QStringLiteral("Downloaded file successfully")}));
        QCOMPARE(ReadFile(Path(kInstaller)), QByteArray("installer"));
        QVERIFY(FForm->LogLines().isEmpty());
    }

    // The test file cannot be written: the connection is cleaned up, the error reaches the
    // caller, nothing is saved.
    void sftpTestFileCannotBeWritten()
    {
        if (const QString why = SshPeer::Unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        SshPeer peer;
        QVERIFY(StartSsh(peer, true));
        // A file where the temporary folder belongs.
        WriteFile(Path(QStringLiteral("temp")), "not a folder");
        LeavePreviousLog();
        AnswerPrompt(SshAddress(peer));
        bool raised = false;
        try {
            FForm->btnImagingClick();
        } catch (const std::exception& e) {
            raised = QString::fromUtf8(e.what()).contains(QStringLiteral(".tst"));
        }
        QVERIFY(raised);
        QCOMPARE(Log(), (QStringList{QStringLiteral("Connecting to ") + SshAddress(peer),
                                     QStringLiteral("Connected to ") + kServers}));
        VerifyPreviousLogKept();
        QCOMPARE(FilesBelow(peer.DataFolder() + QStringLiteral("/test")), QStringList());
    }
    // While a test runs (here inside the download, where window messages get through), the
    // other test buttons and closing are refused.
    void oneTestAtATime()
    {
        QTemporaryDir ftpRoot;
        QVERIFY(ftpRoot.isValid());
        QVERIFY(QDir().mkpath(ftpRoot.filePath(QStringLiteral("release/smith"))));
        const QString installer = ftpRoot.filePath(QStringLiteral("release/smith/") + kInstaller);
        WriteFile(installer, "installer");
        QVERIFY(FKey.Sign(installer));
        FtpPeer ftp;
        QVERIFY2(ftp.Start(ftpRoot.path()), qPrintable(ftp.ErrorText()));
        Global->SetClientDownloadProtocol(QStringLiteral("FTP"));
        Global->SetClientDownloadAddressFTP(QStringLiteral("127.0.0.1"));
        Global->SetClientDownloadPortFTP(ftp.Port());
        Global->SetFTPClientPath(QStringLiteral("/release/smith/"));
        FForm->show();
        // Would answer a prompt, should one be shown.
        AnswerPrompt(QStringLiteral("127.0.0.1"));
        int attempts = 0;
        bool busy = false;
        SetTransferObserver([&](const TTransferAttempt&) {
            ++attempts;
            busy = FForm->TestRunning() && FForm->FormBusy();
            Button("btnRoute")->Click();
            Button("btnImaging")->Click();
            FForm->close();
        });
        Button("btnUpgrade")->Click();
        QCOMPARE(attempts, 1);
        QVERIFY(busy);
        QCOMPARE(FDialogs.Shown.size(), 0);
        QCOMPARE(os::DialogSeam::PendingAnswers(), 1);
        QVERIFY(FForm->isVisible());
        QCOMPARE(Log().value(2), QStringLiteral("Downloaded file successfully"));
        QVERIFY(!FForm->TestRunning());
        QVERIFY(!FForm->FormBusy());
    }
};

QTEST_MAIN(TestConnTest)
#include "tst_conntest.moc"
