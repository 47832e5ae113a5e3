// What a sign-in asks of the disk, watched from outside: the real launcher signs in by itself
// (cvl_signin_driver) with the sync-recording library preloaded, against the director test server,
// and starts the stand-in client. Each settings file is synced before the rename that publishes
// it; a sign-in replaces "carevale.ini" at most twice; a start that changes nothing writes nothing.
#include "DirectorPeer.h"
#include "SignInFolder.h"
#include "TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kCompany = QStringLiteral("Plain Care");
const QString kUser = QStringLiteral("Bob");
const QString kPassword = QStringLiteral("Hunter2");

// The calls the library recorded, split at the driver's marks.
struct Recorded
{
    QStringList startUp; // until the form was shown
    QStringList signIn;  // from the click to the end

    static QStringList Of(const QStringList& lines, const QString& verb)
    {
        QStringList out;
        for (const QString& line : lines) {
            if (line.startsWith(verb + u' '))
                out.append(line.mid(verb.size() + 1));
        }
        return out;
    }
    static QStringList Syncs(const QStringList& lines)
    {
        return Of(lines, QStringLiteral("fsync")) + Of(lines, QStringLiteral("fdatasync"));
    }
};

} // namespace

class TestSignInWrites : public QObject
{
    Q_OBJECT

    QTemporaryDir FPeerDir;
    DirectorPeer FPeer;
    std::unique_ptr<QTemporaryDir> FFolder;
    // Where the stand-in client reports, apart from the folder watched.
    QTemporaryDir FClientDir;

    QString Folder() const { return FFolder->path() + QStringLiteral("/"); }
    QString Report() const { return FClientDir.filePath(QStringLiteral("report.txt")); }
    QString CarevaleIni() const { return Folder() + QStringLiteral("carevale.ini"); }

    // One run of the launcher signing in; the recorded calls, or a failed test.
    Recorded SignIn()
    {
        const QString log = FClientDir.filePath(QStringLiteral("calls.log"));
        QFile::remove(log);
        QFile::remove(Report());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(CVL_SYNCSHIM_PATH));
        env.insert(QStringLiteral("CVL_SYNCSHIM_LOG"), log);
        env.insert(QStringLiteral("CVL_CLIENT_REPORT"), Report());
        env.insert(QStringLiteral("XDG_DATA_HOME"), Folder() + QStringLiteral("xdg"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
        QProcess driver;
        driver.setProcessEnvironment(env);
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        driver.start(QCoreApplication::applicationDirPath() + QStringLiteral("/cvl_signin_driver"),
                     {Folder(), kCompany, kUser, kPassword});
        Recorded recorded;
        [&] {
            QVERIFY(driver.waitForFinished(60000));
            QCOMPARE(driver.exitCode(), 0);
            // The launcher does not wait for the client program it started.
            QTRY_VERIFY_WITH_TIMEOUT(ReadFile(Report()).contains("-user:"), 15000);
            // The calls in the program folder: those of the launcher.
            QStringList lines;
            for (const QString& line :
                 QString::fromUtf8(ReadFile(log)).split(u'\n', Qt::SkipEmptyParts)) {
                if (line.startsWith(QStringLiteral("mark ")) || line.contains(u' ' + Folder()))
                    lines.append(line);
            }
            const qsizetype shown = lines.indexOf(QStringLiteral("mark shown"));
            const qsizetype click = lines.indexOf(QStringLiteral("mark click"));
            QVERIFY(shown >= 0 && click > shown);
            recorded.startUp = lines.mid(0, shown);
            recorded.signIn = lines.mid(click + 1);
            VerifySyncedBeforeRenamed(lines);
        }();
        return recorded;
    }

    // Every rename publishes a file that was synced before it, under its temporary name.
    static void VerifySyncedBeforeRenamed(const QStringList& lines)
    {
        QStringList synced;
        for (const QString& line : lines) {
            if (line.startsWith(QStringLiteral("fsync ")) ||
                line.startsWith(QStringLiteral("fdatasync ")))
                synced.append(line.section(u' ', 1));
            if (line.startsWith(QStringLiteral("rename "))) {
                const QString from = line.section(u' ', 1, 1);
                QVERIFY2(synced.contains(from), qPrintable(lines.join(u'\n')));
            }
        }
    }

    // The renames in `calls` that publish `file`, each from one of its recognisable temporaries.
    static qsizetype ReplacementsOf(const QStringList& calls, const QString& file)
    {
        const QString name = QFileInfo(file).fileName();
        const QRegularExpression temporary(
            QStringLiteral("^%1\\.cvl-replace\\.%2\\.[0-9a-z]+\\.tmp %3$")
                .arg(QRegularExpression::escape(QFileInfo(file).absolutePath() + u'/'),
                     QRegularExpression::escape(name), QRegularExpression::escape(file)));
        qsizetype count = 0;
        for (const QString& rename : Recorded::Of(calls, QStringLiteral("rename"))) {
            if (rename.endsWith(u' ' + file)) {
                [&] { QVERIFY2(temporary.match(rename).hasMatch(), qPrintable(rename)); }();
                ++count;
            }
        }
        return count;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FPeerDir.isValid() && FClientDir.isValid());
        const QString accounts = FPeerDir.filePath(QStringLiteral("accounts.json"));
        QVERIFY(DirectorPeer::WriteAccounts(
            accounts,
            QJsonArray{QJsonObject{{QStringLiteral("company"), kCompany},
                                   {QStringLiteral("user"), kUser},
                                   {QStringLiteral("password"), kPassword},
                                   {QStringLiteral("caption"), kCompany},
                                   {QStringLiteral("addressInternal"), QStringLiteral("plain")},
                                   {QStringLiteral("clientAddress"), QStringLiteral("127.0.0.1")},
                                   {QStringLiteral("clientPort"), 9020}}}));
        QVERIFY2(FPeer.Start(accounts), qPrintable(FPeer.ErrorText()));
    }

    void init()
    {
        FFolder = std::make_unique<QTemporaryDir>();
        QVERIFY(FFolder->isValid());
        QVERIFY(CopyLauncherFiles(Folder()));
        WriteFile(Folder() + QStringLiteral("usercfg.ini"),
                  UserCfgNamingDirector(QStringLiteral("127.0.0.1"), FPeer.Port()));
    }

    // The first sign-in of a user: what the form remembers before the call in one replacement,
    // what the accepted sign-in stores in one more; two syncs in all, both of "carevale.ini".
    void firstSignInWritesTwice()
    {
        const Recorded first = SignIn();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(ReplacementsOf(first.signIn, CarevaleIni()), 2);
        QCOMPARE(Recorded::Of(first.signIn, QStringLiteral("rename")).size(), 2);
        QCOMPARE(Recorded::Syncs(first.signIn).size(), 2);
        const QByteArray stored = ReadFile(CarevaleIni());
        for (const char* key :
             {"Company=Plain Care", "UserName=Bob", "ClientCaption=Plain Care",
              "WEBClientPath=/release/plain/", "FTPClientPath=/release/plain/", "LastAccess="})
            QVERIFY2(stored.contains(key), stored.constData());
        // Nothing the replacements made is left beside the file.
        QCOMPARE(QDir(Folder()).entryList({QStringLiteral(".cvl-replace.*")},
                                          QDir::Files | QDir::Hidden),
                 QStringList());
    }

    // The next start changes nothing before the form shows and writes nothing; the same user
    // signing in again stores only the client's new token: one replacement, one sync.
    void startThatChangesNothingWritesNothing()
    {
        SignIn();
        const QByteArray userCfg = ReadFile(Folder() + QStringLiteral("usercfg.ini"));
        const Recorded again = SignIn();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(Recorded::Syncs(again.startUp), QStringList());
        QCOMPARE(Recorded::Of(again.startUp, QStringLiteral("rename")), QStringList());
        QCOMPARE(ReplacementsOf(again.signIn, CarevaleIni()), 1);
        QCOMPARE(Recorded::Syncs(again.signIn).size(), 1);
        QCOMPARE(ReadFile(Folder() + QStringLiteral("usercfg.ini")), userCfg);
    }
};

QTEST_GUILESS_MAIN(TestSignInWrites)
#include "tst_signin_writes.moc"
