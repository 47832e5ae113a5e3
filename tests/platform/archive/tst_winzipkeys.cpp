#include "platform/archive/WinZipPassword.h"

#include <QtTest>
#include <openssl/evp.h>

using cvl::archive::WinZipPassword;

namespace {

// Bytes 0, 1, 2, ... of `size`, so that passwords hold zero bytes and every other value.
QByteArray Counting(qsizetype size, int start)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char((start + i) & 0xff);
    return out;
}

QByteArray Derive(const QByteArray& password, const QByteArray& salt, int size)
{
    QByteArray out(size, '\0');
    WinZipPassword(password).Derive(salt, reinterpret_cast<unsigned char*>(out.data()),
                                    std::size_t(size));
    return out;
}

} // namespace

// The keys of archive entries: PBKDF2-HMAC-SHA1 with 1000 iterations.
class TestWinZipKeys : public QObject
{
    Q_OBJECT

private slots:
    // Answers worked out by a separate implementation. Passwords over the 64 bytes of a SHA-1
    // block are hashed first to make the HMAC key.
    void knownAnswers_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("keys"); // hex
        QTest::newRow("archive password, AES-128")
            << QByteArray("017025C753ABA52F1234235F50F092225658") << Counting(8, 0)
            << QByteArray("40386d8cb47285cda854a8cd308f65e59b6b49f64d945b95743694ceebd2c2f89b6a");
        QTest::newRow("one block of password, AES-192")
            << QByteArray(64, 'a') << QByteArray(12, '\0')
            << QByteArray("6ba4b9060d73004bfe94f1a2b0513e1974e8c4560678cf9613d745434b00b271f15dce55"
                          "53b549aeea5974beef7a4e94d92e");
        QTest::newRow("65-byte password, AES-256")
            << QByteArray(65, 'X') << QByteArray("pass phrase exce")
            << QByteArray("bd68af1108194c3f2ad5a8575b15c530ba35b952b614091b97fe57ef369e22b228e2b82b"
                          "37f9ccc248c8d222bc2e2c7a660d1324adf973317f6ce83be0fec7103eda");
        QTest::newRow("200-byte password, AES-256")
            << Counting(200, 0) << QByteArray("saltsaltsaltsalt")
            << QByteArray("e516733512e63f7cc86b25d508769ebc37ed81d2d6e133d534d0f2f408d78cdb0dfb59ce"
                          "6c5364c736d416a9b993f845c6e8be8d3626b5c70a3e7bba610dc141957c");
    }
    void knownAnswers()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, keys);
        QCOMPARE(Derive(password, salt, int(keys.size() / 2)).toHex(), keys);
    }

    // The same bytes as OpenSSL's PBKDF2 for passwords around the block size, the salts of the
    // three key strengths and outputs ending inside, at and after a SHA-1 digest.
    void sameAsOpenSsl_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<int>("size");
        const int passwordSizes[] = {0, 1, 20, 55, 63, 64, 65, 128, 129, 300};
        const int saltSizes[] = {8, 12, 16};
        const int sizes[] = {1, 19, 20, 21, 34, 40, 50, 66};
        int row = 0;
        for (const int p : passwordSizes)
            for (const int s : saltSizes) {
                const int size = sizes[row++ % std::size(sizes)];
                QTest::addRow("password %d, salt %d, %d bytes", p, s, size)
                    << Counting(p, p) << Counting(s, 100 + s) << size;
            }
    }
    void sameAsOpenSsl()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, salt);
        QFETCH(int, size);
        QByteArray expected(size, '\0');
        QVERIFY(PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                                  reinterpret_cast<const unsigned char*>(salt.constData()),
                                  int(salt.size()), 1000, EVP_sha1(), size,
                                  reinterpret_cast<unsigned char*>(expected.data())) == 1);
        QCOMPARE(Derive(password, salt, size).toHex(), expected.toHex());
    }

    // One prepared password serves any number of entries, in any order.
    void passwordReused()
    {
        const QByteArray password = Counting(70, 3);
        const WinZipPassword prepared(password);
        for (const QByteArray& salt : {Counting(16, 1), Counting(8, 9), Counting(16, 1)}) {
            QByteArray out(66, '\0');
            prepared.Derive(salt, reinterpret_cast<unsigned char*>(out.data()), 66);
            QCOMPARE(out, Derive(password, salt, 66));
        }
    }
};

QTEST_GUILESS_MAIN(TestWinZipKeys)
#include "tst_winzipkeys.moc"
