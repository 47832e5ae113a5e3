/*
 * Checks the FTP and HTTP clients on their own against local test servers. initTestCase writes a
 * small tree of files and starts an FtpPeer and a WebPeer that both serve it, and each slot then
 * builds its own client to fetch from them. FTP cases cover retrieval to a direct file and to
 * memory, active mode, failures, and servers that go silent on one command. HTTP cases cover plain
 * and TLS downloads, progress callbacks, empty bodies, refused URLs and names with blanks or
 * non-ASCII letters. Two tests pin the ProgressThrottle clock to a constant and restore it with a
 * scope guard, so later slots see the real clock.
 */
#include "FtpPeer.h"
#include "TestSupport.h"
#include "WebPeer.h"
#include "platform/net/CurlEasy.h"
#include "platform/net/FtpClient.h"
#include "platform/net/HttpClient.h"
#include "platform/net/ProgressThrottle.h"

#include <QBuffer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

using namespace cvl::net;

namespace {

// Two megabytes: more than one network read.
QByteArray Payload()
{
    // The size is 2097155 bytes, three more than two mebibytes.
    QByteArray bytes(2 * 1024 * 1024 + 3, '\0');
    // Each byte is (i*131)>>3 cut to a char, so the content changes along the file and a lost or
    // misplaced chunk fails the compare. Index 1 gives 16, index 2 gives 32, and index 10 gives
    // 1310>>3 = 163.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131) >> 3);
    return bytes;
}

} // namespace

// The FTP and HTTP clients on their own, against the test servers.
class TestNetDownload : public QObject
{
    Q_OBJECT

    QTemporaryDir FFolder;
    // Root of the served tree, ending in a slash so relative paths can be appended directly; set
    // in initTestCase.
    QString FServed;
    FtpPeer FFtp;
    WebPeer FWeb;
    // Built once per test object, so every data row and every comparison uses the same bytes.
    const QByteArray FPayload = Payload();

    // Points the CA bundle at the web peer's own certificate file so HTTPS to it verifies; options
    // without it see that certificate as untrusted.
    TransportOptions Trusting() const
    {
        TransportOptions options;
        options.CaBundle = FWeb.CaFile();
        return options;
    }

    // Only sets target and user; callers must still call Login, and may change the port or other
    // settings first.
    std::unique_ptr<FtpClient> LoggedIn(const TransportOptions& options = {})
    {
        auto ftp = std::make_unique<FtpClient>(options);
        ftp->SetTargetHost(QStringLiteral("127.0.0.1"));
        ftp->SetTargetPort(QString::number(FFtp.Port()));
        ftp->SetUserName(QStringLiteral("anonymous"));
        return ftp;
    }

private slots:
    // Both servers serve FServed, so the files must exist before either starts; they cover a
    // multi-read payload, reserved URL characters, empty content, a blank and a non-ASCII name.
    void initTestCase()
    {
        QVERIFY(FFolder.isValid());
        FServed = FFolder.filePath(QStringLiteral("served/"));
        WriteFile(FServed + QStringLiteral("data/big.bin"), FPayload);
        WriteFile(FServed + QStringLiteral("data/with blank #1%.bin"), "odd name");
        WriteFile(FServed + QStringLiteral("data/small.txt"), "0123456789");
        WriteFile(FServed + QStringLiteral("data/empty.bin"), QByteArray());
        WriteFile(FServed + QStringLiteral("data/a blank.txt"), "blank");
        WriteFile(FServed + QString::fromUtf8("data/Öl.txt"), "oil");
        // A server that cannot start fails the whole run, with the peer's error text as the
        // message.
        QVERIFY2(FFtp.Start(FServed), qPrintable(FFtp.ErrorText()));
        QVERIFY2(FWeb.Start(FServed), qPrintable(FWeb.ErrorText()));
    }

    void ftpRetrieve_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("absolute path") << "/data/big.bin" << FPayload;
        QTest::newRow("path from the login folder") << "data/small.txt" << QByteArray("0123456789");
        QTest::newRow("blank, # and % in the name")
            << "/data/with blank #1%.bin" << QByteArray("odd name");
        QTest::newRow("empty file") << "/data/empty.bin" << QByteArray();
    }
    void ftpRetrieve()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        auto ftp = LoggedIn();
        qint64 reported = 0;
        int reports = 0;
        // Every report must be a read count; the values are summed, so they must be increments
        // that add up to the file size.
        ftp->SetStatusHandler([&](int reason, const QString& value) {
            QCOMPARE(reason, FtpClient::HR_ReadCount);
            reported += value.toLongLong();
            ++reports;
        });
        QVERIFY(ftp->Login());
        QCOMPARE(ftp->FileSize(path), content.size());
        const QString local = FFolder.filePath(QStringLiteral("ftp.out"));
        // Writing a longer file first proves the download truncates the target instead of
        // overwriting only its start.
        WriteFile(local, "longer content that must not survive the download");
        ftp->SetDirectFileName(local);
        ftp->SetDirectFile(true);
        // Time stands still: of the reports only the first and the last get through.
        ProgressThrottle::SetClockSource([] { return qint64{1000}; });
        // The guard restores the real clock even when a check returns early, so later slots are
        // not throttled by frozen time.
        const auto restore = qScopeGuard([] { ProgressThrottle::SetClockSource({}); });
        QVERIFY2(ftp->RetrieveFile(path, false), qPrintable(ftp->ResultString()));
        QCOMPARE(ReadFile(local), content);
        // Every byte is reported.
        QCOMPARE(reported, content.size());
        // At most two reports, since with the clock fixed only the first and the last pass the
        // throttle.
        QVERIFY2(reports <= 2, qPrintable(QString::number(reports)));
        ftp->Logout();
    }

    // Active data connections (the server connects back) work too.
    void ftpActiveMode()
    {
        auto ftp = LoggedIn();
        // Must be set before Login for the data connection to be made by the server.
        ftp->SetPassiveMode(false);
        QVERIFY(ftp->Login());
        QByteArray data;
        // A limit of 100 is above the 10-byte file, so the whole content is accepted.
        QVERIFY2(ftp->RetrieveToMemory(QStringLiteral("/data/small.txt"), 100, data),
                 qPrintable(ftp->ResultString()));
        QCOMPARE(data, QByteArray("0123456789"));
    }

    void ftpFailures()
    {
        auto ftp = LoggedIn();
        QVERIFY(ftp->Login());
        // A missing file gives -1 instead of an error.
        QCOMPARE(ftp->FileSize(QStringLiteral("/data/missing.bin")), -1);
        const QString local = FFolder.filePath(QStringLiteral("missing.out"));
        ftp->SetDirectFileName(local);
        ftp->SetDirectFile(true);
        QVERIFY(!ftp->RetrieveFile(QStringLiteral("/data/missing.bin"), false));
        QVERIFY(!ftp->ResultString().isEmpty());
        // The session survives a failed retrieve.
        QByteArray data;
        QVERIFY(ftp->RetrieveToMemory(QStringLiteral("/data/small.txt"), 10, data));
        QCOMPARE(data, QByteArray("0123456789"));
        // A limit of 9 is one byte short of the 10-byte file, so the retrieve fails and the buffer
        // is left empty, never holding a partial file.
        QVERIFY(!ftp->RetrieveToMemory(QStringLiteral("/data/small.txt"), 9, data));
        QVERIFY(data.isEmpty());
        // A direct file that cannot be made is an error, not a failed transfer.
        ftp->SetDirectFileName(FFolder.filePath(QStringLiteral("no/such/folder/x")));
        // A local file that cannot be created throws TransferError instead of making RetrieveFile
        // return false.
        QVERIFY_THROWS_EXCEPTION(TransferError,
                                 ftp->RetrieveFile(QStringLiteral("/data/small.txt"), false));
    }

    // A server that stops answering one command after the login holds a transfer no longer than
    // the reply time-out (the standard 30 s; 1 s here), and then fails as one that a bound
    // stopped. (libcurl asks SIZE before every RETR as well.)
    void ftpUnansweredCommand_data()
    {
        // mute lists commands the server never answers; refuse lists commands it rejects, so the
        // last row pushes the client off EPSV onto a PASV that gets no reply.
        QTest::addColumn<QStringList>("mute");
        QTest::addColumn<QStringList>("refuse");
        QTest::newRow("SIZE") << QStringList{"SIZE"} << QStringList();
        QTest::newRow("TYPE") << QStringList{"TYPE"} << QStringList();
        QTest::newRow("EPSV") << QStringList{"EPSV"} << QStringList();
        QTest::newRow("PASV, EPSV refused") << QStringList{"PASV"} << QStringList{"EPSV"};
    }
    void ftpUnansweredCommand()
    {
        QFETCH(QStringList, mute);
        QFETCH(QStringList, refuse);
        // Pins the default at the 30 s described above, while this test itself uses 1 s.
        QCOMPARE(TransportOptions{}.ReplyTimeoutSeconds, 30);
        // libcurl starts on this thread, before the client works on another.
        const CurlEasy start{TransportOptions{}};
        FtpPeer peer;
        FtpPeer::Options serverOptions;
        serverOptions.Mute = mute;
        serverOptions.Refuse = refuse;
        QVERIFY2(peer.Start(FServed, serverOptions), qPrintable(peer.ErrorText()));
        TransportOptions options;
        options.ReplyTimeoutSeconds = 1;
        FtpClient ftp(options);
        ftp.SetTargetHost(QStringLiteral("127.0.0.1"));
        ftp.SetTargetPort(QString::number(peer.Port()));
        ftp.SetUserName(QStringLiteral("anonymous"));
        const QString local = FFolder.filePath(QStringLiteral("unanswered.out"));
        ftp.SetDirectFileName(local);
        ftp.SetDirectFile(true);
        // done is atomic because the test thread polls it while the client thread sets it;
        // loggedIn and ok are read only after done turns true.
        std::atomic<bool> done = false;
        bool loggedIn = false;
        bool ok = true;
        // On a thread of its own, so that a client that waits longer fails this test instead of
        // holding it: stopping the server ends the wait.
        std::thread client([&] {
            loggedIn = ftp.Login();
            if (loggedIn) {
                // The result is ignored; whichever command is mute, the retrieve afterwards must
                // fail.
                ftp.FileSize(QStringLiteral("/data/small.txt"));
                ok = ftp.RetrieveFile(QStringLiteral("/data/small.txt"), false);
            }
            done = true;
        });
        // Stopping the peer before the join releases a client still blocked on the socket, so the
        // join cannot hang when the wait below fails.
        const auto join = qScopeGuard([&] {
            peer.Stop();
            client.join();
        });
        // Far below the 120 s that libcurl would wait by itself.
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QVERIFY(loggedIn);
        QVERIFY(!ok);
        // Exceeded tells that a bound, here the reply time-out, stopped the transfer, as opposed
        // to a plain network failure.
        QVERIFY(ftp.Exceeded());
    }

    // While a reply is awaited no data arrives, and WhileWaiting runs all the same.
    void whileWaitingRunsWhileAReplyIsAwaited()
    {
        FtpPeer peer;
        FtpPeer::Options serverOptions;
        serverOptions.Mute = QStringList{QStringLiteral("SIZE")};
        QVERIFY2(peer.Start(FServed, serverOptions), qPrintable(peer.ErrorText()));
        TransportOptions options;
        options.ReplyTimeoutSeconds = 1;
        bool awaiting = false;
        int calls = 0;
        // Counts only the calls made after login, while the mute SIZE reply is awaited.
        options.WhileWaiting = [&] { calls += awaiting ? 1 : 0; };
        FtpClient ftp(options);
        ftp.SetTargetHost(QStringLiteral("127.0.0.1"));
        ftp.SetTargetPort(QString::number(peer.Port()));
        ftp.SetUserName(QStringLiteral("anonymous"));
        QVERIFY(ftp.Login());
        awaiting = true;
        // The -1 comes from the 1 s reply time-out, since SIZE gets no answer.
        QCOMPARE(ftp.FileSize(QStringLiteral("/data/small.txt")), -1);
        QVERIFY(calls > 0);
    }

    void ftpLoginRefused_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("fullSsl");
        QTest::newRow("nothing listening") << QString::number(ClosedPort()) << false;
        // An empty port keeps the FTP peer's own port, so implicit TLS is asked of a server
        // speaking plain FTP.
        QTest::newRow("implicit TLS asked") << QString() << true;
    }
    void ftpLoginRefused()
    {
        QFETCH(QString, port);
        QFETCH(bool, fullSsl);
        auto ftp = LoggedIn();
        if (!port.isEmpty())
            ftp->SetTargetPort(port);
        ftp->SetFullSSL(fullSsl);
        QVERIFY(!ftp->Login());
        QVERIFY(!ftp->ResultString().isEmpty());
    }

    void httpGet_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }
    void httpGet()
    {
        QFETCH(bool, tls);
        HttpClient http(Trusting());
        QList<qint64> begins;
        QList<qint64> works;
        int ends = 0;
        // Exactly one begin is expected, carrying the full payload size as its maximum.
        http.SetOnWorkBegin([&](int mode, qint64 max) {
            QCOMPARE(mode, int(HttpClient::wmRead));
            begins << max;
        });
        // Unlike the FTP read counts these are running totals: the last one must equal the payload
        // size.
        http.SetOnWork([&](int, qint64 count) { works << count; });
        http.SetOnWorkEnd([&](int) { ++ends; });
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        // Time stands still: of the reports only the first and the closing one get through.
        ProgressThrottle::SetClockSource([] { return qint64{1000}; });
        const auto restore = qScopeGuard([] { ProgressThrottle::SetClockSource({}); });
        http.Get((tls ? FWeb.HttpsBase() : FWeb.HttpBase()) + QStringLiteral("/data/big.bin"), out);
        QCOMPARE(out.data(), FPayload);
        QCOMPARE(begins, QList<qint64>{FPayload.size()});
        QVERIFY(!works.isEmpty());
        QCOMPARE(works.last(), FPayload.size());
        // At most two: the first and the closing report, since the frozen clock holds back the
        // rest.
        QVERIFY2(works.size() <= 2, qPrintable(QString::number(works.size())));
        QCOMPARE(ends, 1);
        // ResponseCode returns a long, hence 200L.
        QCOMPARE(http.ResponseCode(), 200L);
    }

    void httpEmptyBody()
    {
        HttpClient http;
        int begins = 0;
        int ends = 0;
        // Even with no body, begin fires once with a maximum of 0 and end fires once.
        http.SetOnWorkBegin([&](int, qint64 max) {
            QCOMPARE(max, 0);
            ++begins;
        });
        http.SetOnWorkEnd([&](int) { ++ends; });
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        http.Get(FWeb.HttpBase() + QStringLiteral("/data/empty.bin"), out);
        QVERIFY(out.data().isEmpty());
        QCOMPARE(begins, 1);
        QCOMPARE(ends, 1);
    }

    void httpFailures_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("trusting");
        // HTTP, HTTPS and HTTPS-BY-IP-AS-NAME are placeholders that httpFailures replaces with the
        // running servers' bases.
        QTest::newRow("404") << "HTTP/data/missing.bin" << true;
        QTest::newRow("nothing listening")
            << QStringLiteral("http://127.0.0.1:%1/x").arg(ClosedPort()) << true;
        QTest::newRow("untrusted certificate") << "HTTPS/data/small.txt" << false;
        QTest::newRow("name not in the certificate")
            << "HTTPS-BY-IP-AS-NAME/data/small.txt" << true;
        QTest::newRow("redirect to http") << "HTTPS/redirect-to-http?to=data/small.txt" << true;
        QTest::newRow("scheme not allowed") << "file:///etc/hostname" << true;
    }
    void httpFailures()
    {
        QFETCH(QString, url);
        QFETCH(bool, trusting);
        // Longest placeholder first, then HTTPS before HTTP: "HTTP" is a prefix of both others and
        // replacing it first would break them.
        url.replace(QLatin1String("HTTPS-BY-IP-AS-NAME"),
                    QStringLiteral("https://127.0.0.2.nip.invalid:%1").arg(FWeb.HttpsPort()));
        url.replace(QLatin1String("HTTPS"), FWeb.HttpsBase());
        url.replace(QLatin1String("HTTP"), FWeb.HttpBase());
        TransportOptions options = trusting ? Trusting() : TransportOptions{};
        // A name the certificate does not carry, reaching the same server.
        options.ConnectTo
            << QStringLiteral("127.0.0.2.nip.invalid:%1:127.0.0.1:%1").arg(FWeb.HttpsPort());
        // The ConnectTo entry is added for every row; it affects only the row that uses that name.
        HttpClient http(options);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QVERIFY_THROWS_EXCEPTION(TransferError, http.Get(url, out));
        // Nothing may reach the output on any failure, including the 404 whose error body must not
        // be written.
        QVERIFY(out.data().isEmpty());
    }

    // Names as release files may have them reach the server.
    void httpNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("blank") << "/data/a blank.txt" << QByteArray("blank");
        QTest::newRow("letter beyond ASCII")
            << QString::fromUtf8("/data/Öl.txt") << QByteArray("oil");
    }
    void httpNames()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        HttpClient http;
        // A limit of 100 is above both files' sizes.
        QCOMPARE(http.GetToMemory(FWeb.HttpBase() + path, 100), content);
    }

    void httpToMemory()
    {
        HttpClient http;
        const QString url = FWeb.HttpBase() + QStringLiteral("/data/small.txt");
        QCOMPARE(http.GetToMemory(url, 10), QByteArray("0123456789"));
        // A limit one byte short of the 10-byte file throws TransferError here, where the FTP
        // client returns false.
        QVERIFY_THROWS_EXCEPTION(TransferError, http.GetToMemory(url, 9));
    }

    // A failure of a progress handler ends the transfer and comes out of Get as it was.
    void handlerFailure()
    {
        HttpClient http;
        // Throws on the first progress report.
        http.SetOnWork([](int, qint64) { throw std::logic_error("stop"); });
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QVERIFY_THROWS_EXCEPTION(std::logic_error,
                                 http.Get(FWeb.HttpBase() + QStringLiteral("/data/big.bin"), out));
        // Fewer bytes than the payload arrived, so the throw stopped the transfer and did not
        // surface only after it finished.
        QVERIFY(out.data().size() < FPayload.size());
    }
};

// Runs the slots with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestNetDownload)
#include "tst_netdownload.moc"
