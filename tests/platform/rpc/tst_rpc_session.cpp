/*
 * Tests the cipher and secure-session layer. The Isaac generator is checked against fixed words
 * and an external python3 script, and the HMAC and HKDF helpers against known answers. Connect
 * runs a full ClientHandshake/ServerHandshake exchange to get a matched pair of SecureSession
 * objects. Most tests then seal a message on one end, change, cut, reorder or replay the bytes,
 * and open it on the other. ErrorOf turns each ProtocolError into its message, so every refusal
 * can be checked by its text or by being non-empty.
 */
#include "platform/rpc/CryptoPrimitives.h"
#include "platform/rpc/Handshake.h"
#include "platform/rpc/Isaac.h"
#include "platform/rpc/ProtocolError.h"
#include "platform/rpc/SecureSession.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>
#include <optional>

using namespace cvl::rpc;

namespace {

// Built with an explicit length of 8, so exactly eight bytes are used. wrongSecureKey makes near
// misses from it by flipping bit 0 of byte 7 and by cutting it to seven bytes.
const QByteArray KeyB("k\xe9y-B 08", 8);

// Both ends of one established session.
struct Pair
{
    // Taken from the ClientHandshake after its Finish; server is what ServerHandshake::Finish
    // returned, and handshakeAndBothDirections checks that both carry the same Id.
    SecureSession client;
    SecureSession server;
};

// The calls must run in this order: the client's Hello feeds the server's Reply, that reply feeds
// the client's Finish, and its output feeds the server's Finish. Separate keys and options per
// side let tests make the two ends disagree.
Pair Connect(const QByteArray& clientKey = KeyB, const QByteArray& serverKey = KeyB,
             SessionOptions clientOptions = {}, SessionOptions serverOptions = {})
{
    ClientHandshake c(clientKey, clientOptions);
    ServerHandshake s(serverKey, serverOptions);
    const QByteArray reply = s.Reply(c.Hello());
    const QByteArray finish = c.Finish(reply);
    SecureSession server = s.Finish(finish);
    // Braced initialisation evaluates left to right, and TakeSession is only asked for after the
    // client's Finish succeeded; wrongSecureKey shows it throws after a failed one.
    return Pair{c.TakeSession(), std::move(server)};
}

// Returns the ProtocolError message, or an empty string when f returns normally. Any other
// exception type is not caught and fails the test.
QString ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const ProtocolError& e) {
        return e.Message();
    }
    return QString();
}

// Works on its own copy, so the caller's bytes stay intact for a later genuine Open. It toggles
// bit 0 of the byte at index at, e.g. Flip(sealed, 33) changes the first body byte, and at must
// lie inside the array.
QByteArray Flip(QByteArray bytes, qsizetype at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// Runs the script named by CVL_ISAAC_REFERENCE_SCRIPT with the seed in hex and the word count, and
// returns one string per output line. An empty list means python3 is missing.
QStringList ReferenceWords(const QByteArray& seed, int count)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return {};
    QProcess p;
    p.start(python, {QStringLiteral(CVL_ISAAC_REFERENCE_SCRIPT), QString::fromLatin1(seed.toHex()),
                     QString::number(count)});
    // A failed or hung script yields a one-element list holding its stderr, so the caller's size
    // check fails and shows the reason instead of skipping.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {QStringLiteral("reference script failed: ") +
                QString::fromLocal8Bit(p.readAllStandardError())};
    return QString::fromLatin1(p.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestRpcSession : public QObject
{
    Q_OBJECT

private slots:
    void isaacPublishedVector()
    {
        // The start of randvect, the listing Bob Jenkins publishes for the all-zero seed.
        const std::uint32_t expected[] = {0xf650e4c8, 0xe448e96d, 0x98db2fb4, 0xf5fad54f,
                                          0x433f1afb, 0xedec154a, 0xd8370487, 0x46ca4f9a,
                                          0x5de3743e, 0x88381097, 0xf1d444eb, 0x823cedb6,
                                          0x6a83e1e0, 0x4a5f6355, 0xc7442433, 0x25890e2e};
        // A default-constructed generator must give these words; isaacKeyStreamBytes shows an
        // empty seed gives the same stream.
        Isaac g;
        for (std::uint32_t word : expected)
            QCOMPARE(g.Next(), word);
    }

    // Three seeds: empty, a short text, and 1024 bytes following i * 37 + 11 truncated to eight
    // bits, so byte 7 is 270 - 256 = 14.
    void isaacAgainstIndependentReference_data()
    {
        QTest::addColumn<QByteArray>("seed");
        QTest::newRow("zero seed") << QByteArray();
        QTest::newRow("short seed") << QByteArray("This is <i>not</i> the right mytext.");
        QByteArray full(1024, Qt::Uninitialized);
        for (int i = 0; i < full.size(); ++i)
            full[i] = static_cast<char>(i * 37 + 11);
        QTest::newRow("full seed") << full;
    }
    // Each word is formatted as eight zero-padded lowercase hex digits to match the script's
    // lines, so 0x0a would compare as "0000000a".
    void isaacAgainstIndependentReference()
    {
        QFETCH(QByteArray, seed);
        const int count = 1024; // four batches: covers the carry of a, b and c between them
        const QStringList words = ReferenceWords(seed, count);
        if (words.isEmpty())
            QSKIP("python3 is not available");
        QCOMPARE(words.size(), count);
        Isaac g(seed);
        for (int i = 0; i < count; ++i)
            QCOMPARE(QStringLiteral("%1").arg(g.Next(), 8, 16, QLatin1Char('0')), words[i]);
    }

    void isaacKeyStreamBytes()
    {
        // Each word gives four bytes, least significant first; applying twice restores the text.
        QByteArray data(10, '\0');
        // Ten bytes take two full words and half a third, least significant byte first. Word
        // 0xf650e4c8 gives c8 e4 50 f6 and 0xe448e96d gives 6d e9 48 e4, the first two expected
        // words of isaacPublishedVector.
        Isaac(QByteArray()).Apply(data);
        QCOMPARE(data.toHex(), QByteArray("c8e450f66de948e4b42f"));
        QByteArray text("attack at dawn, attack at dawn");
        QByteArray copy = text;
        Isaac a(QByteArray("key")), b(QByteArray("key"));
        a.Apply(copy.data(), 5); // in pieces: the stream carries on across calls
        a.Apply(copy.data() + 5, copy.size() - 5);
        QVERIFY(copy != text);
        // b runs the same keyed stream in one piece, and applying it to the enciphered copy
        // restores the text. This works only if a's split calls produced exactly the same stream.
        b.Apply(copy);
        QCOMPARE(copy, text);
    }

    void primitivesKnownAnswers()
    {
        // RFC 4231 test case 2 and RFC 5869 test case 1.
        QCOMPARE(crypto::HmacSha256("Jefe", "what do ya want for nothing?").toHex(),
                 QByteArray("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
        QCOMPARE(crypto::HkdfSha256(QByteArray(22, '\x0b'),
                                    QByteArray::fromHex("000102030405060708090a0b0c"),
                                    QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9"), 42)
                     .toHex(),
                 QByteArray("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf340072"
                            "08d5b887185865"));
        // A key set up once gives the same tags, message after message, as the one-shot form.
        crypto::HmacKey key("Jefe");
        // The empty message and the 5000-byte one, longer than one SHA-256 block, check that a
        // reused key gives the same tag as the one-shot form.
        for (const QByteArray& m :
             {QByteArray("what do ya want for nothing?"), QByteArray(), QByteArray(5000, 'z')})
            QCOMPARE(key.Sign(m), crypto::HmacSha256("Jefe", m));
    }

    void handshakeAndBothDirections()
    {
        Pair p = Connect();
        QVERIFY(p.client.IsClient());
        QVERIFY(!p.server.IsClient());
        QCOMPARE(p.client.Id(), p.server.Id());
        QCOMPARE(p.client.Id().size(), SessionIdBytes);
        // A mebibyte of random bytes does not compress, so this message goes through the path
        // where the body stays about as large as the text.
        QByteArray big(1 << 20, Qt::Uninitialized);
        for (auto& ch : big)
            ch = static_cast<char>(QRandomGenerator::global()->generate());
        const QList<QByteArray> messages = {QByteArray(), QByteArray("LoginAuthenticate"), big,
                                            QByteArray(100000, 'a')};
        for (const QByteArray& m : messages) {
            const QByteArray up = p.client.Seal(m);
            // PeekSessionId reads the id straight from the sealed bytes, without opening them.
            QCOMPARE(SecureSession::PeekSessionId(up), p.server.Id());
            QCOMPARE(p.server.Open(up), m);
            QCOMPARE(p.client.Open(p.server.Seal(m)), m);
        }
        // Four messages were sealed by the client and opened by the server; the server's own four
        // seals are not part of these two counts.
        QCOMPARE(p.client.SentCount(), 4u);
        QCOMPARE(p.server.ReceivedCount(), 4u);
    }

    void sessionsDiffer()
    {
        // Fresh ephemeral keys: same secure key, new session id and new keys.
        Pair a = Connect();
        Pair b = Connect();
        QVERIFY(a.client.Id() != b.client.Id());
        const QByteArray m("same text");
        // mid(33) skips the header, whose session id already differs, and compares only body and
        // tag. These must still differ between the two sessions for the same text.
        QVERIFY(a.client.Seal(m).mid(33) != b.client.Seal(m).mid(33));
        // Opening a's message in b's server must fail, since it names another session and was
        // sealed under other keys.
        QVERIFY(!ErrorOf([&] { b.server.Open(a.client.Seal(m)); }).isEmpty());
    }

    void cipherTextHidesTheText()
    {
        Pair p = Connect();
        const QByteArray m = QByteArray("password=Secret123;").repeated(20);
        const QByteArray first = p.client.Seal(m);
        const QByteArray second = p.client.Seal(m);
        QVERIFY(!first.contains("Secret123"));
        QVERIFY(!first.contains(QByteArray(m).left(8)));
        QCOMPARE(static_cast<int>(first[4]), 3); // compressed and enciphered
        // mid(33, size - 65) leaves out the 33 header bytes and the final 32 tag bytes. Two seals
        // of the same text on one session must still give different bodies.
        QVERIFY(first.mid(33, first.size() - 65) != second.mid(33, second.size() - 65));
        QVERIFY(first.size() < m.size()); // compressed before enciphering
    }

    void wrongSecureKey_data()
    {
        QTest::addColumn<QByteArray>("clientKey");
        QTest::addColumn<QByteArray>("serverKey");
        QTest::newRow("client holds another key") << QByteArray("12345678") << KeyB;
        QTest::newRow("server holds another key") << KeyB << QByteArray("12345678");
        QTest::newRow("keys differ in the last bit") << KeyB << Flip(KeyB, 7);
        QTest::newRow("one key is a prefix of the other") << KeyB << KeyB.left(7);
    }
    void wrongSecureKey()
    {
        QFETCH(QByteArray, clientKey);
        QFETCH(QByteArray, serverKey);
        ClientHandshake c(clientKey);
        ServerHandshake s(serverKey);
        const QByteArray reply = s.Reply(c.Hello());
        QCOMPARE(ErrorOf([&] { c.Finish(reply); }),
                 QStringLiteral("The server did not prove the secure key"));
        // After a failed Finish the handshake yields no session at all.
        QVERIFY(!ErrorOf([&] { c.TakeSession(); }).isEmpty());
        QVERIFY(!ErrorOf([&] { c.Finish(reply); }).isEmpty()); // a failed handshake stays failed
    }

    void serverChecksTheClientProof_data()
    {
        QTest::addColumn<int>("corruptAt");
        // The finish is 37 bytes: magic, version at 3, kind at 4, then 32 proof bytes from offset
        // 5 through 36.
        QTest::newRow("proof byte 0") << 5;
        QTest::newRow("proof last byte") << 36;
        QTest::newRow("kind byte") << 4;
        QTest::newRow("version byte") << 3;
        QTest::newRow("magic") << 0;
    }
    void serverChecksTheClientProof()
    {
        QFETCH(int, corruptAt);
        ClientHandshake c(KeyB);
        ServerHandshake s(KeyB);
        const QByteArray finish = c.Finish(s.Reply(c.Hello()));
        QVERIFY(!ErrorOf([&] { s.Finish(Flip(finish, corruptAt)); }).isEmpty());
    }

    void serverRefusesAnotherHandshakesFinish()
    {
        // A finish from a handshake that knew the key cannot be replayed into another one.
        ClientHandshake c1(KeyB);
        ServerHandshake s1(KeyB);
        const QByteArray finish1 = c1.Finish(s1.Reply(c1.Hello()));
        ClientHandshake c2(KeyB);
        ServerHandshake s2(KeyB);
        s2.Reply(c2.Hello());
        QCOMPARE(ErrorOf([&] { s2.Finish(finish1); }),
                 QStringLiteral("The client did not prove the secure key"));
        // The lambda fails whether the client's Finish rejects the empty reply or the server
        // rejects what it produces; either way no session comes out of it.
        QVERIFY(!ErrorOf([&] { s2.Finish(c2.Finish(QByteArray())); }).isEmpty());
    }

    void substitutedServerKeyIsDetected()
    {
        // Someone in the middle swaps in a public key of their own: the proof no longer fits.
        ClientHandshake c(KeyB);
        ServerHandshake s(KeyB);
        ClientHandshake middle(QByteArray("whatever"));
        QByteArray reply = s.Reply(c.Hello());
        // A reply is 69 bytes: a five-byte header, a 32-byte public key at offsets 5 to 36, and 32
        // more bytes. Only the key is swapped, for the key field of another hello.
        reply.replace(5, 32, middle.Hello().mid(5, 32));
        QCOMPARE(ErrorOf([&] { c.Finish(reply); }),
                 QStringLiteral("The server did not prove the secure key"));
    }

    void malformedHandshakeMessages_data()
    {
        // Hello is 37 bytes and reply 69. Each row feeds one malformed message to a fresh
        // handshake and expects the error text to contain the given words.
        QTest::addColumn<int>("step"); // 0: hello to the server, 1: reply to the client
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("error");
        ClientHandshake c(KeyB);
        ServerHandshake s(KeyB);
        const QByteArray hello = c.Hello();
        const QByteArray reply = s.Reply(hello);
        QTest::newRow("empty hello")
            << 0 << QByteArray() << QStringLiteral("not a handshake message");
        QTest::newRow("truncated hello")
            << 0 << hello.left(36) << QStringLiteral("has 36 bytes instead of 37");
        QTest::newRow("long hello")
            << 0 << hello + 'x' << QStringLiteral("has 38 bytes instead of 37");
        QTest::newRow("hello version 2") << 0 << QByteArray(hello).replace(3, 1, "\x02")
                                         << QStringLiteral("unsupported version 2");
        QTest::newRow("reply as hello") << 0 << reply << QStringLiteral("got message kind 2");
        QTest::newRow("plain HTTP as hello") << 0 << QByteArray("GET / HTTP/1.1\r\n\r\n")
                                             << QStringLiteral("not a handshake message");
        // Both zero-key rows keep the correct length and header, so only the key value itself is
        // refused.
        QTest::newRow("zero public key")
            << 0 << hello.left(5) + QByteArray(32, '\0') << QStringLiteral("Handshake:");
        QTest::newRow("truncated reply")
            << 1 << reply.left(68) << QStringLiteral("has 68 bytes instead of 69");
        QTest::newRow("hello as reply") << 1 << hello << QStringLiteral("got message kind 1");
        QTest::newRow("reply with zero key")
            << 1 << reply.left(5) + QByteArray(32, '\0') + reply.mid(37)
            << QStringLiteral("Handshake:");
    }
    void malformedHandshakeMessages()
    {
        QFETCH(int, step);
        QFETCH(QByteArray, message);
        QFETCH(QString, error);
        ClientHandshake c(KeyB);
        ServerHandshake s(KeyB);
        const QString got =
            step == 0 ? ErrorOf([&] { s.Reply(message); }) : ErrorOf([&] { c.Finish(message); });
        // QVERIFY2 prints the actual message when the expected words are missing.
        QVERIFY2(got.contains(error), qPrintable(got));
    }

    void setUpRules()
    {
        // An empty secure key is refused at construction by both ends, and so are the option sets
        // below.
        QVERIFY(!ErrorOf([] { ClientHandshake c{QByteArray()}; }).isEmpty());
        QVERIFY(!ErrorOf([] { ServerHandshake s{QByteArray()}; }).isEmpty());
        QVERIFY(!ErrorOf([] {
                     ClientHandshake c(KeyB, SessionOptions{true, false, true});
                 }).isEmpty());
        QVERIFY(!ErrorOf([] {
                     ServerHandshake s(KeyB, SessionOptions{true, true, true, 0});
                 }).isEmpty());
        ServerHandshake s(KeyB);
        QVERIFY(!ErrorOf([&] { s.Finish(QByteArray(37, 'x')); }).isEmpty()); // finish before hello
    }

    void tamperedMessages_data()
    {
        // Each row flips bit 0 of one byte. The error text tells which check caught it: header
        // checks come first, and flags, sequence and body are covered by the tag.
        QTest::addColumn<int>("at"); // byte to change; negative counts from the end
        QTest::addColumn<QString>("error");
        QTest::newRow("magic") << 0 << QStringLiteral("Not a sealed message");
        QTest::newRow("version") << 3 << QStringLiteral("unsupported version");
        QTest::newRow("flags") << 4 << QStringLiteral("tag does not match");
        QTest::newRow("session id") << 10 << QStringLiteral("another session");
        QTest::newRow("sequence") << 28 << QStringLiteral("tag does not match");
        QTest::newRow("length") << 32 << QStringLiteral("length does not match");
        QTest::newRow("body first byte") << 33 << QStringLiteral("tag does not match");
        QTest::newRow("body last byte") << -33 << QStringLiteral("tag does not match");
        QTest::newRow("tag") << -1 << QStringLiteral("tag does not match");
    }
    void tamperedMessages()
    {
        QFETCH(int, at);
        QFETCH(QString, error);
        Pair p = Connect();
        const QByteArray sealed = p.client.Seal(QByteArray("dmSocket.LoginAuthenticate"));
        const QString got =
            ErrorOf([&] { p.server.Open(Flip(sealed, at < 0 ? sealed.size() + at : at)); });
        QVERIFY2(got.contains(error), qPrintable(got));
        // The refusal changed nothing: the genuine message still opens.
        QCOMPARE(p.server.Open(sealed), QByteArray("dmSocket.LoginAuthenticate"));
    }

    void truncatedOrPaddedMessages()
    {
        Pair p = Connect();
        const QByteArray sealed = p.client.Seal(QByteArray("some text to protect"));
        // Every strict prefix, from the empty array up to one byte short, must be refused. The
        // padded copy must be refused too.
        for (qsizetype n = 0; n < sealed.size(); ++n)
            QVERIFY2(!ErrorOf([&] { p.server.Open(sealed.left(n)); }).isEmpty(),
                     qPrintable(QString::number(n)));
        QVERIFY(!ErrorOf([&] { p.server.Open(sealed + '\0'); }).isEmpty());
        // Neither kind of refusal moved the receive sequence, so the intact message still opens as
        // the first one.
        QCOMPARE(p.server.Open(sealed), QByteArray("some text to protect"));
    }

    // The receiver takes only the next expected sequence number. With m0, m1 and m2 sealed as 0, 1
    // and 2, m1 is early before m0, m0 again is behind, and m2 is early until m1 has been opened.
    void sequenceRules()
    {
        Pair p = Connect();
        const QByteArray m0 = p.client.Seal("zero");
        const QByteArray m1 = p.client.Seal("one");
        const QByteArray m2 = p.client.Seal("two");
        QVERIFY(ErrorOf([&] {
                    p.server.Open(m1);
                }).contains(QStringLiteral("out of order"))); // re-ordered
        QCOMPARE(p.server.Open(m0), QByteArray("zero"));
        QVERIFY(
            ErrorOf([&] { p.server.Open(m0); }).contains(QStringLiteral("replayed"))); // replayed
        QVERIFY(ErrorOf([&] {
                    p.server.Open(m2);
                }).contains(QStringLiteral("out of order"))); // skipped
        QCOMPARE(p.server.Open(m1), QByteArray("one"));
        QCOMPARE(p.server.Open(m2), QByteArray("two"));
        QVERIFY(ErrorOf([&] { p.server.Open(m2); }).contains(QStringLiteral("replayed")));
    }

    void reflectedMessageIsRefused()
    {
        // Each direction has its own keys: a server's answer sent back to it is no request.
        Pair p = Connect();
        const QByteArray answer = p.server.Seal("answer");
        QVERIFY(
            ErrorOf([&] { p.server.Open(answer); }).contains(QStringLiteral("tag does not match")));
        QCOMPARE(p.client.Open(answer), QByteArray("answer"));
    }

    void plainMessagesRefusedWhileForced()
    {
        // A client that does not encipher (only the benchmark does that) meets a forcing server.
        Pair p = Connect(KeyB, KeyB, SessionOptions{true, false, false});
        const QByteArray sealed = p.client.Seal("in the clear");
        QCOMPARE(ErrorOf([&] { p.server.Open(sealed); }),
                 QStringLiteral("Unencrypted message refused: encryption is forced"));
        // A refused message is not counted as received.
        QCOMPARE(p.server.ReceivedCount(), 0u);
    }

    void bareModeKeepsIntegrity()
    {
        const SessionOptions bare{false, false, false};
        Pair p = Connect(KeyB, KeyB, bare, bare);
        const QByteArray sealed = p.client.Seal("LoginAuthenticate");
        // Flags 0 marks a body stored as it is; the tag still covers it.
        QCOMPARE(static_cast<int>(sealed[4]), 0);
        QVERIFY(sealed.contains("LoginAuthenticate")); // really neither compressed nor enciphered
        // Byte 40 lies inside the 17-byte body, which starts at 33, so the change shows only
        // through the tag.
        QVERIFY(!ErrorOf([&] { p.server.Open(Flip(sealed, 40)); }).isEmpty());
        QCOMPARE(p.server.Open(sealed), QByteArray("LoginAuthenticate"));
        // The same message a second time is a replay and is refused even without enciphering.
        QVERIFY(!ErrorOf([&] { p.server.Open(sealed); }).isEmpty());
    }

    void sizeCaps()
    {
        SessionOptions small;
        // The cap is set on the server side only; the client keeps its default and may seal 2 MiB.
        small.maxPlainBytes = 1 << 20;
        Pair p = Connect(KeyB, KeyB, {}, small);
        // Highly compressible: 2 MiB of zeros seal to a few kilobytes, which must not inflate past
        // the receiver's cap.
        const QByteArray bomb = p.client.Seal(QByteArray(2 << 20, '\0'));
        QVERIFY(bomb.size() < 10000);
        // atCap is sealed after bomb, so it carries sequence 1 while the server still expects 0.
        const QByteArray atCap = p.client.Seal(QByteArray(1 << 20, '\0'));
        QVERIFY(ErrorOf([&] {
                    p.server.Open(bomb);
                }).contains(QStringLiteral("inflates to more than")));
        // A refused message leaves the receiver where it was; the sender has moved on, so what
        // follows counts as out of order: after a refusal the session is of no further use.
        QVERIFY(ErrorOf([&] { p.server.Open(atCap); }).contains(QStringLiteral("out of order")));
        Pair q = Connect(KeyB, KeyB, {}, small);
        // Exactly 1 << 20 bytes opens, so the cap is inclusive.
        QCOMPARE(q.server.Open(q.client.Seal(QByteArray(1 << 20, '\0'))),
                 QByteArray(1 << 20, '\0'));
        QVERIFY(ErrorOf([&] {
                    // The server's cap limits what it seals as well: one byte over the mebibyte is
                    // refused.
                    p.server.Seal(QByteArray((1 << 20) + 1, 'x'));
                }).contains(QStringLiteral("over the limit")));
        // Input one byte over MaxSealedBytes is refused on its size.
        QVERIFY(!ErrorOf([&] { p.server.Open(QByteArray(MaxSealedBytes + 1, 'C')); }).isEmpty());
    }

    void movedFromSessionIsClosed()
    {
        Pair p = Connect();
        // The moved-to session keeps the client's keys and sequence. Its first seal is still
        // sequence 0 and opens on the server, while the moved-from object refuses with "closed".
        SecureSession moved = std::move(p.client);
        QVERIFY(ErrorOf([&] {
                    p.client.Seal("x");
                }).contains(QStringLiteral("closed"))); // NOLINT(bugprone-use-after-move)
        QCOMPARE(p.server.Open(moved.Seal("x")), QByteArray("x"));
    }
};

// Runs the slots without a GUI application. The moc include supplies the Q_OBJECT code for this
// class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestRpcSession)
#include "tst_rpc_session.moc"
