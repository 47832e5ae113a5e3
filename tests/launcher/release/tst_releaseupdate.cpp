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

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/file.h>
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
            << ftp << QStringLiteral("missing.dll") << QStringList{"missing.ooo=older missing"}
            << false << QStringList{"missing.dll"}
            << QStringList{"missing.dll=older missing", "!missing.ooo"}
            << notFound + "/release/abc/missing.dll" << QStringLiteral("missing.dll");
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
        QTest::newRow("killed during the unpack") << QStringList{"cvlclient.fxc", "CvlClient.old"}
                                                  << QStringList{"cvlclient.exe", "cvlclient.fxc"};
        QTest::newRow("program file in place")
            << QStringList{"CVLCLIENT.EXE", "cvlclient.fxc", "cvlclient.old"}
            << QStringList{"CVLCLIENT.EXE", "cvlclient.fxc", "cvlclient.old"};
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
        SettleInterruptedUpdate();
        QStringList found = QDir(Program()).entryList({"cvlclient.*"}, QDir::Files);
        found.sort(Qt::CaseInsensitive);
        QCOMPARE(found, after);
        if (after.contains(QStringLiteral("cvlclient.exe"))) {
            QCOMPARE(ReadFile(Program() + "cvlclient.exe"), QByteArray("CvlClient.old"));
            QVERIFY(QFileInfo(Program() + "cvlclient.exe").isExecutable());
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
        // Neither the new file's temporary copy nor a backup stays.
        QCOMPARE(QDir(Program()).entryList({"*.ooo", "*.fxc", ".*"}, QDir::Files | QDir::Hidden),
                 QStringList());
    }

    // The window's events run while an archive unpacks. Here the unpack waits for the program
    // folder, which the test holds until its posted events have run three times meanwhile.
    void eventsRunWhileUnpacking()
    {
        QVERIFY(WriteFile(Program() + "CVLCLIENT.EXE", "old exe"));
        const int folder =
            ::open(QFile::encodeName(Program()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        QVERIFY(::flock(folder, LOCK_EX) == 0);
        // Only a safety net, so that an unpack that lets no events run does not wait for ever.
        std::mutex mutex;
        std::condition_variable over;
        bool done = false;
        std::thread safety([&] {
            std::unique_lock<std::mutex> lock(mutex);
            over.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
            ::flock(folder, LOCK_UN);
        });
        const auto cleanup = qScopeGuard([&] {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                done = true;
            }
            over.notify_all();
            safety.join();
            ::close(folder);
        });
        // The program file is moved aside for the unpack until it has ended.
        int whileUnpacking = 0;
        const PostedEventChain chain([&] {
            if (QFileInfo::exists(Program() + "cvlclient.old") && ++whileUnpacking == 3)
                ::flock(folder, LOCK_UN);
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
