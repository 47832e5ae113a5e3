#include "platform/os/HostLookup.h"
#include "platform/os/MachineIdentity.h"
#include "platform/os/Process.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using cvl::os::HostLookup;
using cvl::os::MachineIdentity;

namespace {

// Standard output of a small system program, for a value the code must agree with.
QByteArray OutputOf(const QStringList& arguments)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("out.txt");
    cvl::os::Process p;
    if (p.Start(arguments, out) != 0 || p.WaitForExit() != 0)
        return {};
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

} // namespace

class TestIdentity : public QObject
{
    Q_OBJECT

private slots:
    void resolveLoopback_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("dotted text resolves to itself") << "127.0.0.1" << QStringList{"127.0.0.1"};
        QTest::newRow("other loopback address") << "127.0.0.53" << QStringList{"127.0.0.53"};
        QTest::newRow("empty name") << "" << QStringList{};
        QTest::newRow("NUL cuts nothing short")
            << QStringLiteral("127.0.0.1\u0000.example") << QStringList{};
    }
    void resolveLoopback()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        QCOMPARE(HostLookup::ResolveIPv4(name), expected);
    }

    void resolveLocalhostName()
    {
        QStringList addresses = HostLookup::ResolveIPv4(QStringLiteral("localhost"));
        QVERIFY2(addresses.contains("127.0.0.1"), qPrintable(addresses.join(',')));
        // IPv4 only, each address once.
        QCOMPARE(addresses.removeDuplicates(), 0);
        for (const QString& a : addresses)
            QVERIFY2(!a.contains(u':'), qPrintable(a));
    }

    void computerNameIsCutTo15()
    {
        const QString host = HostLookup::LocalHostName();
        QVERIFY(!host.isEmpty());
        QCOMPARE(host, QString::fromLocal8Bit(OutputOf({"/bin/hostname"})));
        QCOMPARE(MachineIdentity::ComputerName(), host.left(15));
    }

    void userNameIsEffectiveLogin()
    {
        const QByteArray expected = OutputOf({"id", "-un"});
        if (expected.isEmpty())
            QSKIP("the user has no name in the password database");
        QCOMPARE(MachineIdentity::UserName(), QString::fromLocal8Bit(expected));
    }

    void formatMacAddress_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("six bytes") << QByteArray::fromHex("0a1b2c3d4e5f") << "0A-1B-2C-3D-4E-5F";
        QTest::newRow("zero and full bytes")
            << QByteArray::fromHex("00ff00ff0001") << "00-FF-00-FF-00-01";
        QTest::newRow("eight bytes")
            << QByteArray::fromHex("0102030405060708") << "01-02-03-04-05-06-07-08";
    }
    void formatMacAddress()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(MachineIdentity::FormatMacAddress(bytes), text);
    }

    void macAddressesAreWellFormed()
    {
        const QStringList all = MachineIdentity::MacAddresses();
        static const QRegularExpression form(QStringLiteral("^[0-9A-F]{2}(-[0-9A-F]{2})+$"));
        for (const QString& mac : all) {
            QVERIFY2(form.match(mac).hasMatch(), qPrintable(mac));
            QVERIFY2(mac != "00-00-00-00-00-00", "an all-zero address is no hardware address");
        }
        QCOMPARE(MachineIdentity::FirstMacAddress(), all.isEmpty() ? QString() : all.first());
    }
};

QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
