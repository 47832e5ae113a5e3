#include "DialogRecorder.h"
#include "FtpPeer.h"
#include "MinisignTool.h"
#include "PostedEventChain.h"
#include "SevenZip.h"
#include "WebPeer.h"
#include "foundation/Globals.h"
#include "foundation/HostAddresses.h"
#include "foundation/IniFiles.h"
#include "foundation/Utilities.h"
#include "foundation/gui/ccProgress.h"
#include "foundation/gui/ccStandard.h"
#include "launcher/ReleaseUpdate.h"
#include "launcher/TransferFile.h"
#include "platform/gui/DialogSeam.h"
#include "platform/os/Folders.h"
#include "platform/update/ProgramFolderUpdate.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace cvl;

namespace {

const QString kClientPath = QStringLiteral("/release/abc/");

bool WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Records each showing and hiding of the progress window, with its line at that moment.
class ProgressWatch : public QObject
{
public:
    QStringList Events; // "show:" or "hide:" followed by the line

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if ((e->type() == QEvent::Show || e->type() == QEvent::Hide) &&
            qobject_cast<TfrmProgress*>(watched))
            Events << (e->type() == QEvent::Show ? QStringLiteral("show:")
                                                 : QStringLiteral("hide:")) +
                          static_cast<TfrmProgress*>(watched)->lblText()->text();
        return false;
    }
};

} // namespace

class TestReleaseUpdate : public QObject
{
    Q_OBJECT

    QTemporaryDir FServer; // what both servers serve; the release under release/abc/
    QTemporaryDir FWork;   // keys, archive sources, the install.ini of the tests
    FtpPeer FFtp;
    WebPeer FWeb;
    test::MinisignKey FKey;
    test::MinisignKey FOther;    // trusted too, signs nothing here
    test::MinisignKey FStranger; // trusted by nobody
    QByteArray FInstallIni;

    std::unique_ptr<QTemporaryDir> FProgram;
    std::unique_ptr<GlobalsScope> FGlobals;
    // Every dialog shown, answered with its first button.
    DialogRecorder FDialogs{DialogRecorder::EveryDialog, DialogRecorder::EveryDialog, 1};
    QStringList FFetched;       // release files asked of a server, each once, in order
    QStringList FProgressLines; // the progress window's line as each attempt starts
    ProgressWatch FProgressWatch;

    QString Program() const { return FProgram->path() + u'/'; }
    QString Release(const QString& name) const
    {
        return FServer.filePath(kClientPath.mid(1) + name);
    }

    // Puts a release file on the server, signed by `key` (none: no signature) under the
    // trusted comment's file name `signedAs`.
    bool Publish(const QString& name, const QByteArray& content, const test::MinisignKey* key,
                 const QString& signedAs = {})
    {
        if (!WriteFile(Release(name), content))
            return false;
        if (!key)
            return true;
        const QStringList extra =
            signedAs.isEmpty() ? QStringList()
                               : QStringList{"-t", "timestamp:1\tfile:" + signedAs + "\thashed"};
        return !key->SignatureOf(Release(name), extra).isEmpty();
    }

    // A release archive as release engineers make it, holding the files of `source`.
    bool PublishArchive(const QString& name, const QMap<QString, QByteArray>& files)
    {
        const QString source = FWork.filePath(QStringLiteral("src-") + name);
        for (auto it = files.begin(); it != files.end(); ++it)
            if (!WriteFile(source + u'/' + it.key(), it.value()))
                return false;
        const QString pw = QStringLiteral("-p") + QString::fromLatin1(MakeArchivePassword(name));
        QStringList args{"a", "-tzip", "-mm=BZip2", "-mem=AES256", pw, Release(name)};
        args += files.keys();
        return Run7z(source, args) && !FKey.SignatureOf(Release(name)).isEmpty();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FServer.isValid() && FWork.isValid());
        QVERIFY(FKey.Generate(FWork.path(), QStringLiteral("release")));
        QVERIFY(FOther.Generate(FWork.path(), QStringLiteral("other")));
        QVERIFY(FStranger.Generate(FWork.path(), QStringLiteral("stranger")));

        // The build's install.ini with the release key, and the default FTP host on this machine.
        FInstallIni = ReadFile(QCoreApplication::applicationDirPath() + "/install.ini");
        QVERIFY(!FInstallIni.isEmpty());
        FInstallIni += "\r\n[Release]\r\nPublicKeys=" + FOther.PublicKeyLine().toLatin1() + "," +
                       FKey.PublicKeyLine().toLatin1() +
                       "\r\n[Hosts]\r\nDirectorAddress=127.0.0.1\r\n";
        QVERIFY(WriteFile(FWork.filePath("install.ini"), FInstallIni));
        os::SetProgramFolderOverride(FWork.path());

        QVERIFY(Publish("a.dll", "new a", &FKey));
        QVERIFY(Publish("c.dll", "new c", &FKey));
        QVERIFY(Publish("cvlaqi_rep.dll", "report", &FKey));
        QVERIFY(Publish("nosig.dll", "new nosig", nullptr));
        QVERIFY(Publish("badsig.dll", "new badsig", &FStranger));
        QVERIFY(Publish("renamed.dll", "new renamed", &FKey, "a.dll"));
        QVERIFY(PublishArchive("cvlclient.fxc",
                               {{"CVLCLIENT.EXE", "new exe"}, {"help/readme.txt", "new readme"}}));
        QVERIFY(Publish("broken.fxc", "signed, but no archive", &FKey));
        QVERIFY(Publish("upper.dll", "new upper", &FKey, "UPPER.DLL"));
        QVERIFY(Publish("cvlclient.exe", "new client program", &FKey));
        os::SetProgramFolderOverride({});

        QVERIFY2(FFtp.Start(FServer.path()), qPrintable(FFtp.ErrorText()));
        QVERIFY2(FWeb.Start(FServer.path()), qPrintable(FWeb.ErrorText()));
        // The retry against the default FTP host on port 21 reaches the test server too.
        SetTransferConnectTo({QStringLiteral("127.0.0.1:21:127.0.0.1:%1").arg(FFtp.Port())});
        SetTransferObserver([this](const TTransferAttempt& attempt) {
            const QString name = attempt.Remote.section(u'/', -1);
            FProgressLines << (frmProgress() ? frmProgress()->lblText()->text() : QString());
            if (!name.endsWith(u".minisig") && !FFetched.contains(name))
                FFetched << name;
        });
        qApp->installEventFilter(&FProgressWatch);
    }
    void cleanupTestCase()
    {
        qApp->removeEventFilter(&FProgressWatch);
        SetTransferObserver({});
        SetTransferConnectTo({});
        FWeb.Stop();
        FFtp.Stop();
    }

    void init()
    {
        FProgram = std::make_unique<QTemporaryDir>();
        QVERIFY(FProgram->isValid());
        QVERIFY(WriteFile(Program() + "install.ini", FInstallIni));
        os::SetProgramFolderOverride(Program());
        FGlobals = std::make_unique<GlobalsScope>(QCoreApplication::arguments());
        Global->SetClientDownloadProtocol(QStringLiteral("FTP"));
        Global->SetClientDownloadAddressFTP(QStringLiteral("127.0.0.1"));
        Global->SetClientDownloadPortFTP(FFtp.Port());
        Global->SetClientDownloadAddressWEB(FWeb.HttpBase() + u'/');
        Global->SetFTPClientPath(kClientPath);
        Global->SetWEBClientPath(kClientPath);
        FDialogs.Shown.clear();
        FFetched.clear();
        FProgressLines.clear();
        FProgressWatch.Events.clear();
    }
    void cleanup()
    {
        FGlobals.reset();
        os::SetProgramFolderOverride({});
        FProgram.reset();
    }

    void update_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("files");      // DLFiles
        QTest::addColumn<QStringList>("before"); // "name=content" in the program folder
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("fetched"); // names asked of a server, in order
        QTest::addColumn<QStringList>("after");   // "name=content", or "!name" for none
        QTest::addColumn<QString>("message");     // "" for none; "WEB" in it: the web address
        QTest::addColumn<QString>("clientFile");

        const QString ftp = QStringLiteral("FTP");
        const QString notFound = QStringLiteral("File could not be found on remote server. File: ");
        const QString refused = QStringLiteral("Signature check failed. File: ");

        QTest::newRow("blank list") << ftp << QStringLiteral("  ") << QStringList() << false
                                    << QStringList() << QStringList() << QString() << QString();
        QTest::newRow("cvlaqi skipped in any case, nothing after the trailing ;")
            << ftp << QStringLiteral("a.dll;cvlAQI_rep.dll;cvlclient.fxc;")
            << QStringList{"CVLCLIENT.EXE=old exe"} << true << QStringList{"a.dll", "cvlclient.fxc"}
            << QStringList{"a.dll=new a",     "CVLCLIENT.EXE=new exe", "help/readme.txt=new readme",
                           "!cvlAQI_rep.dll", "!cvlaqi_rep.dll",       "!CVLCLIENT.old",
                           "!cvlclient.old",  "!cvlclient.fxc"}
            << QString() << QStringLiteral("cvlclient.fxc");
        QTest::newRow("skipped last name keeps the earlier result")
            << ftp << QStringLiteral("a.dll;xcvlaqi.dll") << QStringList() << true
            << QStringList{"a.dll"} << QStringList{"a.dll=new a", "!xcvlaqi.dll"} << QString()
            << QStringLiteral("xcvlaqi.dll");
        QTest::newRow("only skipped names")
            << ftp << QStringLiteral("CVLAQI.DLL") << QStringList() << false << QStringList()
            << QStringList() << QString() << QStringLiteral("CVLAQI.DLL");
        QTest::newRow("existing file replaced, in the spelling it has")
            << ftp << QStringLiteral("A.DLL") << QStringList{"a.dll=old a"} << true
            << QStringList{"a.dll"} << QStringList{"a.dll=new a", "!A.DLL", "!a.ooo"} << QString()
            << QStringLiteral("A.DLL");
        QTest::newRow("upper-case archive name, other archive files keep their copy")
            << ftp << QStringLiteral("CVLCLIENT.FXC")
            << QStringList{"CVLCLIENT.EXE=old exe", "help/readme.txt=old readme"} << true
            << QStringList{"cvlclient.fxc"}
            << QStringList{"CVLCLIENT.EXE=new exe", "help/readme.txt=old readme", "!CVLCLIENT.FXC",
                           "!CVLCLIENT.old"}
            << QString() << QStringLiteral("CVLCLIENT.FXC");
        QTest::newRow("archive without a program file to move")
            << ftp << QStringLiteral("cvlclient.fxc") << QStringList() << true
            << QStringList{"cvlclient.fxc"}
            << QStringList{"CVLCLIENT.EXE=new exe", "!cvlclient.old", "!cvlclient.fxc"} << QString()
            << QStringLiteral("cvlclient.fxc");
        QTest::newRow("leftover .old removed first")
            << ftp << QStringLiteral("cvlclient.fxc")
            << QStringList{"CVLCLIENT.EXE=old exe", "cvlclient.old=older exe"} << true
            << QStringList{"cvlclient.fxc"}
            << QStringList{"CVLCLIENT.EXE=new exe", "!cvlclient.old", "!CVLCLIENT.old"} << QString()
            << QStringLiteral("cvlclient.fxc");
        QTest::newRow("second of three fails: first stays, third not fetched")
            << ftp << QStringLiteral("a.dll;Missing.DLL;c.dll") << QStringList() << false
            << QStringList{"a.dll", "missing.dll"}
            << QStringList{"a.dll=new a", "!Missing.DLL", "!c.dll"}
            << notFound + "/release/abc/missing.dll" << QStringLiteral("Missing.DLL");
        QTest::newRow("web first: the message names the web address")
            << QStringLiteral("WEB") << QStringLiteral("a.dll;Missing.DLL;c.dll") << QStringList()
            << false << QStringList{"a.dll", "missing.dll"} << QStringList{"a.dll=new a", "!c.dll"}
            << notFound + "WEB/release/abc/missing.dll" << QStringLiteral("Missing.DLL");
        QTest::newRow("backup left by an earlier run: put back as the file")
            << ftp << QStringLiteral("missing.dll")
            << QStringList{".cvl-backup.missing.dll.ooo=older missing"} << false
            << QStringList{"missing.dll"}
            << QStringList{"missing.dll=older missing", "!.cvl-backup.missing.dll.ooo"}
            << notFound + "/release/abc/missing.dll" << QStringLiteral("missing.dll");
        // The update settles the folder once it holds the lock, before it fetches anything.
        QTest::newRow("a program file an earlier update moved aside comes back first")
            << ftp << QStringLiteral("a.dll")
            << QStringList{"cvlclient.old=old exe", ".cvl-old.CvlClient.exe="} << true
            << QStringList{"a.dll"}
            << QStringList{"CvlClient.exe=old exe", "!cvlclient.old", "!.cvl-old.CvlClient.exe",
                           "a.dll=new a"}
            << QString() << QStringLiteral("a.dll");
        QTest::newRow("signature missing: earlier copy kept")
            << ftp << QStringLiteral("nosig.dll;c.dll") << QStringList{"nosig.dll=old nosig"}
            << false << QStringList{"nosig.dll"}
            << QStringList{"nosig.dll=old nosig", "!nosig.ooo", "!c.dll"}
            << refused + "/release/abc/nosig.dll\n\nThe signature file could not be fetched: "
            << QStringLiteral("nosig.dll");
        QTest::newRow("signature missing: nothing left behind")
            << ftp << QStringLiteral("nosig.dll") << QStringList() << false
            << QStringList{"nosig.dll"} << QStringList{"!nosig.dll", "!nosig.ooo"}
            << refused + "/release/abc/nosig.dll\n\nThe signature file could not be fetched: "
            << QStringLiteral("nosig.dll");
        QTest::newRow("signed by an untrusted key: earlier copy kept")
            << ftp << QStringLiteral("badsig.dll") << QStringList{"badsig.dll=old badsig"} << false
            << QStringList{"badsig.dll"} << QStringList{"badsig.dll=old badsig"}
            << refused + "/release/abc/badsig.dll\n\nsigned by key "
            << QStringLiteral("badsig.dll");
        QTest::newRow("signature of another file name")
            << ftp << QStringLiteral("renamed.dll") << QStringList() << false
            << QStringList{"renamed.dll"} << QStringList{"!renamed.dll"}
            << refused + "/release/abc/renamed.dll\n\nsignature is for the file \"a.dll\""
            << QStringLiteral("renamed.dll");
        QTest::newRow("archive with a bad signature is not unpacked")
            << ftp << QStringLiteral("badsig.dll;cvlclient.fxc")
            << QStringList{"CVLCLIENT.EXE=old exe"} << false << QStringList{"badsig.dll"}
            << QStringList{"CVLCLIENT.EXE=old exe", "!cvlclient.fxc"}
            << refused + "/release/abc/badsig.dll\n\nsigned by key "
            << QStringLiteral("badsig.dll");

        const struct
        {
            const char* row;
            QString name;
            QString remote;
        } unsafe[] = {
            {"name climbing out", QStringLiteral("../a.dll"),
             QStringLiteral("/release/abc/../a.dll")},
            {"name with a folder", QStringLiteral("sub/a.dll"),
             QStringLiteral("/release/abc/sub/a.dll")},
            {"name with a backslash", QStringLiteral("sub\\A.dll"),
             QStringLiteral("/release/abc/sub\\a.dll")},
            {"name with a drive", QStringLiteral("c:a.dll"),
             QStringLiteral("/release/abc/c:a.dll")},
            {"name ..", QStringLiteral(".."), QStringLiteral("/release/abc/..")},
            {"name .", QStringLiteral("."), QStringLiteral("/release/abc/.")},
            {"empty name", QString(), QStringLiteral("/release/abc/")},
        };
        for (const auto& u : unsafe)
            QTest::newRow(u.row) << ftp << QStringLiteral("a.dll;") + u.name + ";c.dll"
                                 << QStringList() << false << QStringList{"a.dll"}
                                 << QStringList{"a.dll=new a", "!c.dll"} << notFound + u.remote
                                 << u.name;
    }
    void update()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, files);
        QFETCH(QStringList, before);
        QFETCH(bool, result);
        QFETCH(QStringList, fetched);
        QFETCH(QStringList, after);
        QFETCH(QString, message);
        QFETCH(QString, clientFile);

        for (const QString& entry : before)
            QVERIFY(
                WriteFile(Program() + entry.section(u'=', 0, 0), entry.section(u'=', 1).toUtf8()));
        Global->SetClientDownloadProtocol(protocol);

        QString client;
        // Sizes that are no numbers bound nothing but the 4 GiB of every download.
        QCOMPARE(DownloadRelease(QStringLiteral("abc"), files, QStringLiteral("x;;-"), client),
                 result);
        QCOMPARE(client, clientFile);
        QCOMPARE(FFetched, fetched);
        for (const QString& entry : after) {
            if (entry.startsWith(u'!'))
                QVERIFY2(!QFileInfo::exists(Program() + entry.mid(1)), qPrintable(entry));
            else
                QCOMPARE(ReadFile(Program() + entry.section(u'=', 0, 0)),
                         entry.section(u'=', 1).toUtf8());
        }
        message.replace(QStringLiteral("WEB"), FWeb.HttpBase());
        // A refusal's reason follows the file; the rows give its start.
        const QStringList texts = FDialogs.Texts();
        if (message.startsWith(QStringLiteral("Signature check failed.")) && texts.size() == 1)
            QVERIFY2(texts[0].startsWith(message), qPrintable(texts[0]));
        else
            QCOMPARE(texts, message.isEmpty() ? QStringList() : QStringList{message});
        for (const ShownDialog& shown : std::as_const(FDialogs.Shown))
            QCOMPARE(shown.icon, QMessageBox::Critical);
        // The update opens the window with its own line; every download closes the shared window,
        // and so does the end of the update, which leaves its closing line in a window still open.
        QVERIFY(!frmProgress());
        const QStringList& progress = FProgressWatch.Events;
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.first(), QStringLiteral("show:Updating files for new release"));
        QVERIFY(progress.last().startsWith(u"hide:"));
        if (fetched.isEmpty())
            QCOMPARE(progress, (QStringList{QStringLiteral("show:Updating files for new release"),
                                            QStringLiteral("hide:Logging out of update server")}));
        QVERIFY(!QFileInfo::exists(FProgram->path() + "/../a.dll"));
    }

    // The update's own line shows until the first download opens the window again with its own;
    // each download closes the window, so later lines of the update are not seen.
    void progressLines()
    {
        QString client;
        QVERIFY(DownloadRelease({}, QStringLiteral("a.dll;c.dll"), {}, client));
        QCOMPARE(FProgressLines,
                 (QStringList{QStringLiteral("Fetching file \"a.dll\""), QString()}));
        QVERIFY(!frmProgress());
    }

    // Another user's launcher starting while this update has moved the client program aside
    // leaves it alone: its settle does not get the update lock, so the ".old" copy is not put
    // back beside the new one.
    void startWhileAnotherUpdates()
    {
        QVERIFY(WriteFile(Program() + "CVLCLIENT.EXE", "old exe"));
        QStringList during;
        update::SetUpdateHook([&](std::string_view point) {
            if (point != "update-old-moved")
                return;
            update::SettleProgramFolder(Program());
            during = QDir(Program()).entryList({"cvlclient.*"}, QDir::Files);
        });
        const auto unhook = qScopeGuard([] { update::SetUpdateHook({}); });
        QString client;
        QVERIFY(DownloadRelease({}, QStringLiteral("cvlclient.fxc"), {}, client));
        QCOMPARE(during, (QStringList{"cvlclient.fxc", "cvlclient.old"}));
        QCOMPARE(
            QDir(Program()).entryList({"cvlclient.*", ".cvl-old.*"}, QDir::Files | QDir::Hidden),
            QStringList{"CVLCLIENT.EXE"});
        QCOMPARE(ReadFile(Program() + "CVLCLIENT.EXE"), QByteArray("new exe"));
    }

    // A second user's update while the first one holds the program folder (here: unpacked, its
    // archive and ".old" not yet removed) waits and, past its bound, gives up with a message,
    // touching nothing; the first update ends whole.
    void secondUpdateWaits()
    {
        QVERIFY(WriteFile(Program() + "CVLCLIENT.EXE", "old exe"));
        bool second = true;
        update::SetUpdateHook([&](std::string_view point) {
            if (point != "update-unpacked" || !second)
                return;
            const QStringList before = QDir(Program()).entryList(QDir::Files | QDir::Hidden);
            SetUpdateLockBound(std::chrono::milliseconds(200));
            QString client;
            second = DownloadRelease({}, QStringLiteral("cvlclient.fxc"), {}, client);
            SetUpdateLockBound(update::kUpdateLockBound);
            QCOMPARE(QDir(Program()).entryList(QDir::Files | QDir::Hidden), before);
        });
        const auto unhook = qScopeGuard([] {
            update::SetUpdateHook({});
            SetUpdateLockBound(update::kUpdateLockBound);
        });
        QString client;
        QVERIFY(DownloadRelease({}, QStringLiteral("cvlclient.fxc"), {}, client));
        QVERIFY(!second);
        QCOMPARE(FFetched, QStringList{"cvlclient.fxc"});
        QCOMPARE(FDialogs.Texts().size(), 1);
        QVERIFY2(FDialogs.Texts()[0].contains(QStringLiteral("another user's update")),
                 qPrintable(FDialogs.Texts()[0]));
        QCOMPARE(QDir(Program()).entryList({"cvlclient.*"}, QDir::Files),
                 QStringList{"CVLCLIENT.EXE"});
        QCOMPARE(ReadFile(Program() + "CVLCLIENT.EXE"), QByteArray("new exe"));
    }

    // While another user's update holds the folder the progress window says so and events keep
    // running; once that update ends this one goes on.
    void waitsForAnotherUpdate()
    {
        QVERIFY(WriteFile(Program() + "a.dll", "old a"));
        auto other = std::make_unique<update::UpdateLock>();
        QVERIFY(other->TryTake(Program()));
        const QString waiting = QStringLiteral(
            "Another user is updating the program files. Waiting for that update...");
        QString line;
        // Runs only when the waiting update lets events through; the other update ends once the
        // window has said that this one waits.
        std::function<void()> poll = [&] {
            line = frmProgress() ? frmProgress()->lblText()->text() : QString();
            if (line == waiting)
                other.reset();
            else
                QTimer::singleShot(5, poll);
        };
        QTimer::singleShot(0, poll);
        QString client;
        QVERIFY(DownloadRelease({}, QStringLiteral("a.dll"), {}, client));
        QCOMPARE(line, waiting);
        QCOMPARE(ReadFile(Program() + "a.dll"), QByteArray("new a"));
        QVERIFY(FDialogs.Shown.isEmpty());
    }

    // A file this machine cannot write (here past the process's file size limit, as on a full
    // disk) is reported with that reason, not as missing on the server; the earlier copy stays.
    void localWriteFailureSaysWhy()
    {
        QVERIFY(WriteFile(Program() + "c.dll", "old c"));
        rlimit before{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &before) == 0);
        rlimit small = before;
        small.rlim_cur = 3;
        std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        QString client;
        const bool ok = DownloadRelease({}, QStringLiteral("c.dll"), {}, client);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &before) == 0);
        std::signal(SIGXFSZ, SIG_DFL);
        QVERIFY(!ok);
        const QStringList texts = FDialogs.Texts();
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts[0].startsWith(QStringLiteral(
                     "File could not be downloaded from remote server. File: /release/abc/c.dll")),
                 qPrintable(texts[0]));
        QVERIFY2(texts[0].contains(QString::fromLocal8Bit(std::strerror(EFBIG))),
                 qPrintable(texts[0]));
        QCOMPARE(ReadFile(Program() + "c.dll"), QByteArray("old c"));
    }

    // The message of a failed download is read with the program folder free: another user's
    // update need not wait for it.
    void failureMessageShownWithoutTheLock()
    {
        bool free = false;
        os::DialogSeam::SetObserver([&free, this](QDialog&) {
            update::UpdateLock other;
            free = other.TryTake(Program());
            os::DialogSeam::SetNextAnswer(1);
        });
        const auto observe = qScopeGuard([this] { FDialogs.Observe(); });
        QString client;
        QVERIFY(!DownloadRelease({}, QStringLiteral("missing.dll"), {}, client));
        QVERIFY(free);
    }

    // One user's unpack is killed while it moves its files in; another user's update of the same
    // archive then settles that unpack first (instead of skipping the files it left), so the
    // first user's next start, which settles again, takes nothing that update relies on.
    void killedUnpackThenAnotherUpdate()
    {
        QMap<QString, QByteArray> files;
        for (int i = 0; i < 4000; ++i)
            files.insert(QStringLiteral("d%1/f%2.txt").arg(i % 7).arg(i), "n");
        QVERIFY(PublishArchive("many.fxc", files));
        QVERIFY(QFile::copy(Release("many.fxc"), Program() + "many.fxc"));

        QProcess helper;
        helper.start(QCoreApplication::applicationDirPath() + "/cvl_fetch_helper",
                     {"--unpack", Program() + "many.fxc", Program()});
        QVERIFY(helper.waitForStarted());
        const QByteArray first = QFile::encodeName(Program() + "d1/f1.txt");
        struct stat st = {};
        // As soon as the first file is moved in (the moves take far less than a scheduling
        // round, so no pause here).
        while (helper.state() == QProcess::Running && ::stat(first.constData(), &st) != 0)
            helper.waitForFinished(0);
        ::kill(pid_t(helper.processId()), SIGKILL);
        QVERIFY(helper.waitForFinished(20000));
        if (helper.exitStatus() != QProcess::CrashExit)
            QSKIP("the unpack ended before it could be killed");
        QVERIFY(QFileInfo::exists(Program() + "d1/f1.txt"));

        QString client;
        QVERIFY(DownloadRelease({}, QStringLiteral("many.fxc"), {}, client));
        update::SettleProgramFolder(Program());
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY2(QFileInfo::exists(Program() + it.key()), qPrintable(it.key()));
        QCOMPARE(QDir(Program()).entryList({".cvl-unpack-*"}, QDir::Dirs | QDir::Hidden),
                 QStringList());
    }

    // A program file that could not be moved aside keeps its old copy: the archive's copy of it
    // is not unpacked, and the update goes on.
    void oldCompanionThatCannotBeRemoved()
    {
        QVERIFY(WriteFile(Program() + "CVLCLIENT.EXE", "old exe"));
        QVERIFY(WriteFile(Program() + "cvlclient.old/in-use", "x"));
        QString client;
        QVERIFY(DownloadRelease({}, QStringLiteral("cvlclient.fxc;a.dll"), {}, client));
        QCOMPARE(ReadFile(Program() + "CVLCLIENT.EXE"), QByteArray("old exe"));
        QCOMPARE(ReadFile(Program() + "help/readme.txt"), QByteArray("new readme"));
        QVERIFY(QFileInfo(Program() + "cvlclient.old").isDir());
        QVERIFY(!QFileInfo::exists(Program() + "cvlclient.fxc"));
        QCOMPARE(ReadFile(Program() + "a.dll"), QByteArray("new a"));
        QVERIFY(FDialogs.Shown.isEmpty());
    }

    // An archive that cannot be unpacked ends the update with its error, after the program file
    // has been moved back, so the client still starts next time.
    void unpackFailurePutsProgramFileBack()
    {
        QVERIFY(WriteFile(Program() + "Broken.EXE", "old broken"));
        QString client;
        bool threw = false;
        try {
            DownloadRelease({}, QStringLiteral("broken.fxc;a.dll"), {}, client);
        } catch (const std::exception&) {
            threw = true;
        }
        QVERIFY(threw);
        QCOMPARE(client, QStringLiteral("broken.fxc"));
        QCOMPARE(ReadFile(Program() + "Broken.EXE"), QByteArray("old broken"));
        QVERIFY(!QFileInfo::exists(os::FindFileNoCase(Program(), QStringLiteral("broken.old"))));
        QVERIFY(!QFileInfo::exists(Program() + "a.dll"));
        QVERIFY(FDialogs.Shown.isEmpty());
        QVERIFY(!frmProgress());
    }

    // An update killed while it unpacked leaves the program file only under the archive's ".old"
    // name once the unpack has been taken back; the next start puts it back, and nothing else.
    void settleProgramFileMovedAside_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        // The record says which program file was moved aside, in the spelling it had.
        QTest::newRow("killed during the unpack")
            << QStringList{"cvlclient.fxc", "CvlClient.old", ".cvl-old.CVLCLIENT.EXE"}
            << QStringList{"CVLCLIENT.EXE", "cvlclient.fxc"};
        QTest::newRow("killed during the unpack, no archive left")
            << QStringList{"CvlClient.old", ".cvl-old.CvlClient.exe"}
            << QStringList{"CvlClient.exe"};
        QTest::newRow("program file in place")
            << QStringList{"CVLCLIENT.EXE", "cvlclient.fxc", "cvlclient.old",
                           ".cvl-old.CVLCLIENT.EXE"}
            << QStringList{"CVLCLIENT.EXE", "cvlclient.fxc", "cvlclient.old"};
        // An ".old" file that no update moved aside is not adopted.
        QTest::newRow("no record") << QStringList{"cvlclient.fxc", "cvlclient.old"}
                                   << QStringList{"cvlclient.fxc", "cvlclient.old"};
        QTest::newRow("no archive") << QStringList{"cvlclient.old"} << QStringList{"cvlclient.old"};
    }

    void settleProgramFileMovedAside()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        for (const QString& name : std::as_const(before)) {
            QVERIFY(WriteFile(Program() + name, name.toUtf8()));
            QVERIFY(QFile::setPermissions(Program() + name,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        update::SettleProgramFolder(Program());
        QStringList found =
            QDir(Program()).entryList({"cvlclient.*", ".cvl-old.*"}, QDir::Files | QDir::Hidden);
        found.sort(Qt::CaseInsensitive);
        QCOMPARE(found, after);
        const QString exe = os::FindFileNoCase(Program(), QStringLiteral("cvlclient.exe"));
        if (before.contains(QStringLiteral("CvlClient.old")) && QFileInfo::exists(exe) &&
            !before.contains(QStringLiteral("CVLCLIENT.EXE"))) {
            QCOMPARE(ReadFile(exe), QByteArray("CvlClient.old"));
            QVERIFY(QFileInfo(exe).isExecutable());
        }
    }

    // A signature names its file in any case of ASCII letters, as file names are compared here.
    void signedNameInAnotherCase()
    {
        QString client;
        QVERIFY(DownloadRelease({}, QStringLiteral("Upper.DLL"), {}, client));
        QCOMPARE(ReadFile(Program() + "Upper.DLL"), QByteArray("new upper"));
        QVERIFY(FDialogs.Texts().isEmpty());
    }

    // The sizes the sign-in announces bound nothing: a director that sends 0, a stale size or
    // none still updates, on every protocol.
    void announcedSizesBoundNothing_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("sizes");
        for (const char* protocol : {"FTP", "WEB"}) {
            QTest::addRow("%s: size 0", protocol) << QString::fromLatin1(protocol) << "0";
            QTest::addRow("%s: stale size", protocol) << QString::fromLatin1(protocol) << " 2 ";
            QTest::addRow("%s: no size", protocol) << QString::fromLatin1(protocol) << QString();
        }
    }
    void announcedSizesBoundNothing()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, sizes);
        QVERIFY(WriteFile(Program() + "a.dll", "old a"));
        QVERIFY(WriteFile(Program() + "CVLCLIENT.EXE", "old exe"));
        Global->SetClientDownloadProtocol(protocol);
        QString client;
        QVERIFY(DownloadRelease({}, QStringLiteral("a.dll;cvlclient.fxc"), sizes + ";" + sizes,
                                client));
        QCOMPARE(FDialogs.Texts(), QStringList());
        QCOMPARE(ReadFile(Program() + "a.dll"), QByteArray("new a"));
        QCOMPARE(ReadFile(Program() + "CVLCLIENT.EXE"), QByteArray("new exe"));
        // Neither the new file's temporary copy nor a backup stays; the update lock does.
        QCOMPARE(QDir(Program()).entryList({"*.ooo", "*.fxc", ".*"}, QDir::Files | QDir::Hidden),
                 QStringList{".cvl-update.lock"});
    }

    // The window's events run while an archive unpacks. Here the unpack, on its way, waits until
    // the test's posted events have run three times meanwhile.
    void eventsRunWhileUnpacking()
    {
        QVERIFY(WriteFile(Program() + "CVLCLIENT.EXE", "old exe"));
        std::mutex mutex;
        std::condition_variable released;
        bool go = false;
        update::SetUpdateHook([&](std::string_view point) {
            if (point != "unpack-running")
                return;
            // Only a safety net, so that an unpack that lets no events run does not wait for ever.
            std::unique_lock<std::mutex> lock(mutex);
            released.wait_for(lock, std::chrono::seconds(60), [&] { return go; });
        });
        const auto unhook = qScopeGuard([] { update::SetUpdateHook({}); });
        // The program file is moved aside for the unpack until it has ended.
        int whileUnpacking = 0;
        const PostedEventChain chain([&] {
            if (QFileInfo::exists(Program() + "cvlclient.old") && ++whileUnpacking == 3) {
                const std::lock_guard<std::mutex> lock(mutex);
                go = true;
                released.notify_all();
            }
        });
        QString client;
        QVERIFY(DownloadRelease({}, QStringLiteral("cvlclient.fxc"), {}, client));
        QCOMPARE(ReadFile(Program() + "CVLCLIENT.EXE"), QByteArray("new exe"));
        QVERIFY(whileUnpacking >= 3);
    }

    // A renewed file keeps the mode, owner and group of the copy it replaces; a new client
    // program can be started, any other new file is 0644.
    void modes_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("before"); // mode of the earlier copy, -1: none
        QTest::addColumn<int>("after");
        for (const char* protocol : {"FTP", "WEB"}) {
            const QByteArray p(protocol);
            QTest::newRow(p + ": new client program")
                << QString::fromLatin1(protocol) << "CVLCLIENT.EXE" << -1 << 0755;
            QTest::newRow(p + ": client program renewed")
                << QString::fromLatin1(protocol) << "CvlClient.exe" << 0755 << 0755;
            QTest::newRow(p + ": client program of the owner only")
                << QString::fromLatin1(protocol) << "CVLCLIENT.EXE" << 0700 << 0700;
            QTest::newRow(p + ": new library")
                << QString::fromLatin1(protocol) << "a.dll" << -1 << 0644;
            QTest::newRow(p + ": library kept private")
                << QString::fromLatin1(protocol) << "a.dll" << 0600 << 0600;
        }
    }
    void modes()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, name);
        QFETCH(int, before);
        QFETCH(int, after);
        const QString path = Program() + name;
        const bool root = ::geteuid() == 0;
        if (before >= 0) {
            QVERIFY(WriteFile(path, "earlier"));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(before)) == 0);
            if (root)
                QVERIFY(::chown(QFile::encodeName(path).constData(), 1234, 2345) == 0);
        }
        Global->SetClientDownloadProtocol(protocol);
        QString client;
        QVERIFY(DownloadRelease({}, name, {}, client));
        QVERIFY2(FDialogs.Texts().isEmpty(), qPrintable(FDialogs.Texts().join(u'|')));
        QCOMPARE(ReadFile(path),
                 name.endsWith(u".dll") ? QByteArray("new a") : QByteArray("new client program"));
        struct stat st
        {
        };
        QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 07777), after);
        if (root && before >= 0) {
            QCOMPARE(int(st.st_uid), 1234);
            QCOMPARE(int(st.st_gid), 2345);
        }
    }

    void cleanDataFolderCaches_data()
    {
        QTest::addColumn<bool>("appDir");
        QTest::newRow("program folder") << false;
        QTest::newRow("application-data folder") << true;
    }
    void cleanDataFolderCaches()
    {
        QFETCH(bool, appDir);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
        UserCfgIni->WriteString(QStringLiteral("Config"), QStringLiteral("UseAppDir"),
                                appDir ? QStringLiteral("1") : QStringLiteral("0"));
        const QString data = GetDataFolder();
        QCOMPARE(data.startsWith(home.path()), appDir);

        QVERIFY(WriteFile(data + "cache/lib/a.bin", "a"));
        QVERIFY(WriteFile(data + "TaskData/t.dat", "t"));
        QVERIFY(WriteFile(data + "keep/k.txt", "k"));
        QVERIFY(WriteFile(data + "cache.txt", "c"));
        // "exceptions" is missing: passed over.
        CleanDataFolderCaches();
        QVERIFY(!QFileInfo::exists(data + "cache"));
        QVERIFY(!QFileInfo::exists(data + "TaskData"));
        QCOMPARE(ReadFile(data + "keep/k.txt"), QByteArray("k"));
        QCOMPARE(ReadFile(data + "cache.txt"), QByteArray("c"));
        // Again with nothing to remove: silent.
        CleanDataFolderCaches();
        QCOMPARE(ReadFile(data + "keep/k.txt"), QByteArray("k"));
        QVERIFY(FDialogs.Shown.isEmpty());

        if (oldXdg.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", oldXdg);
    }
};

QTEST_MAIN(TestReleaseUpdate)
#include "tst_releaseupdate.moc"
