/*
 * Tests host name lookup and machine identity: IPv4 resolution, computer names, the user name, MAC
 * address text and the choice of local addresses. The pure functions are fed table rows, including
 * hand-built NetworkInterface lists, so their rules can be checked on any machine. The "this
 * machine" tests compare the live results with what hostname, id and ip print, run through
 * OutputOf. They skip when a tool or the data is missing.
 */
#include "platform/os/HostLookup.h"
#include "platform/os/MachineIdentity.h"
#include "platform/os/Process.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <net/if.h>

using cvl::os::HostLookup;
using cvl::os::MachineIdentity;
using cvl::os::NetworkInterface;
using Interfaces = QList<NetworkInterface>;

// Lets QTest data columns hold interface lists.
Q_DECLARE_METATYPE(Interfaces)

namespace {

// Standard output of a small system program, for a value the code must agree with.
QByteArray OutputOf(const QStringList& arguments)
{
    // The output goes to a file in a temporary folder and is read back trimmed. A nonzero result
    // from Start or WaitForExit gives an empty array, which callers treat as "no value". The
    // folder is removed when the function returns, after the read.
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

    // removeDuplicates returns how many entries it dropped, so 0 means each address appears once.
    // No colon in any entry means no IPv6 address slipped in.
    void resolveLocalhostName()
    {
        QStringList addresses = HostLookup::ResolveIPv4(QStringLiteral("localhost"));
        QVERIFY2(addresses.contains("127.0.0.1"), qPrintable(addresses.join(',')));
        // IPv4 only, each address once.
        QCOMPARE(addresses.removeDuplicates(), 0);
        for (const QString& a : addresses)
            QVERIFY2(!a.contains(u':'), qPrintable(a));
    }

    // Only the first label is kept, then cut to 15 characters: "examination-room-3" has 18 and
    // becomes "examination-roo". An empty host gives an empty name.
    void computerNameOfHostName_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("computer");
        QTest::newRow("dotted name") << "reception-pc.clinic.example"
                                     << "reception-pc";
        QTest::newRow("plain name") << "frontdesk"
                                    << "frontdesk";
        QTest::newRow("long first label cut to 15") << "examination-room-3.clinic.example"
                                                    << "examination-roo";
        QTest::newRow("unreadable") << ""
                                    << "";
    }
    void computerNameOfHostName()
    {
        QFETCH(QString, host);
        QFETCH(QString, computer);
        QCOMPARE(MachineIdentity::ComputerNameOf(host), computer);
    }

    // The name the server gets for this machine: what `hostname -s` prints, as much of it as a
    // computer name holds (15 characters), never a dotted name.
    void computerNameOfThisMachine()
    {
        // LocalHostName must equal hostname's output, dotted or not. The computer name must be a
        // prefix of `hostname -s`, and equal to it when that fits in 15 characters.
        const QString host = HostLookup::LocalHostName();
        QVERIFY(!host.isEmpty());
        QCOMPARE(host, QString::fromLocal8Bit(OutputOf({"/bin/hostname"})));
        const QString shortName = QString::fromLocal8Bit(OutputOf({"/bin/hostname", "-s"}));
        QVERIFY(!shortName.isEmpty());
        const QString computer = MachineIdentity::ComputerName();
        QVERIFY2(!computer.isEmpty() && computer.size() <= 15 && !computer.contains(u'.'),
                 qPrintable(computer));
        QVERIFY2(shortName.startsWith(computer), qPrintable(computer + " / " + shortName));
        if (shortName.size() <= 15)
            QCOMPARE(computer, shortName);
    }

    // id -un prints the effective user's name. Empty output, from a missing password entry or a
    // failed run, skips the test.
    void userNameIsEffectiveLogin()
    {
        const QByteArray expected = OutputOf({"id", "-un"});
        if (expected.isEmpty())
            QSKIP("the user has no name in the password database");
        QCOMPARE(MachineIdentity::UserName(), QString::fromLocal8Bit(expected));
    }

    // Bytes become upper-case hex pairs joined by hyphens, for any length, eight bytes included.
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

    // The machine's own address: interfaces that are up, no loopback, the interface whose MAC is
    // reported first.
    void localAddressesOfInterfaces_data()
    {
        // Interfaces that are not up (flags 0) are dropped, and so are 127.x addresses on any
        // interface. The interface whose MAC is reported first gives the first addresses; the
        // others follow in list order. An all-zero MAC counts as none, which is why tun0 comes
        // after eth0. Loopback alone gives no MAC and no address.
        QTest::addColumn<Interfaces>("interfaces");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QStringList>("addresses");
        const QByteArray eth0 = QByteArray::fromHex("0a1b2c3d4e5f");
        const QByteArray wlan = QByteArray::fromHex("02aabbccddee");
        const unsigned up = IFF_UP | IFF_RUNNING;
        const NetworkInterface lo{"lo", up | IFF_LOOPBACK, {}, {"127.0.0.1"}};
        QTest::newRow("loopback first") << Interfaces{lo, {"eth0", up, eth0, {"192.168.1.20"}}}
                                        << "0A-1B-2C-3D-4E-5F" << QStringList{"192.168.1.20"};
        QTest::newRow("interface of the reported MAC first")
            << Interfaces{lo, {"docker0", up, {}, {"172.17.0.1"}}, {"eth0", up, eth0, {"10.0.0.5"}}}
            << "0A-1B-2C-3D-4E-5F" << QStringList{"10.0.0.5", "172.17.0.1"};
        QTest::newRow("interface that is down left out")
            << Interfaces{lo, {"eth0", 0, eth0, {"10.0.0.5"}}, {"wlan0", up, wlan, {"10.1.0.7"}}}
            << "0A-1B-2C-3D-4E-5F" << QStringList{"10.1.0.7"};
        QTest::newRow("loopback address on another interface left out")
            << Interfaces{{"dummy0", up, {}, {"127.0.1.1", "10.9.9.9"}}} << ""
            << QStringList{"10.9.9.9"};
        QTest::newRow("zero MAC is none")
            << Interfaces{{"tun0", up, QByteArray(6, '\0'), {"10.8.0.2"}},
                          {"eth0", up, eth0, {"10.0.0.5", "10.0.0.6"}}}
            << "0A-1B-2C-3D-4E-5F" << QStringList{"10.0.0.5", "10.0.0.6", "10.8.0.2"};
        QTest::newRow("only loopback") << Interfaces{lo} << "" << QStringList{};
    }
    void localAddressesOfInterfaces()
    {
        QFETCH(Interfaces, interfaces);
        QFETCH(QString, mac);
        QFETCH(QStringList, addresses);
        const QStringList macs = MachineIdentity::MacAddresses(interfaces);
        // An empty MAC list is compared as an empty string.
        QCOMPARE(macs.isEmpty() ? QString() : macs.first(), mac);
        QCOMPARE(MachineIdentity::LocalIPv4Addresses(interfaces), addresses);
    }

    // On this machine: exactly what `ip` lists for the interfaces that are up, without loopback.
    void localAddressesOfThisMachine()
    {
        // ip is looked for only in these folders.
        const QString ip = QStandardPaths::findExecutable("ip", {"/usr/sbin", "/sbin", "/usr/bin"});
        if (ip.isEmpty())
            QSKIP("the ip program (iproute2) is not installed");
        const QString listing =
            QString::fromLatin1(OutputOf({ip, "-4", "-o", "addr", "show", "up"}));
        // Loopback must appear, to show that the listing was read at all.
        QVERIFY2(listing.contains("127.0.0.1/"), qPrintable(listing));
        static const QRegularExpression inet(QStringLiteral(" inet ([0-9.]+)/"));
        QStringList expected;
        // Each " inet A.B.C.D/" match gives one address. 127.x addresses and repeats are dropped,
        // matching the rules checked above.
        for (const QRegularExpressionMatch& match : inet.globalMatch(listing)) {
            if (!match.captured(1).startsWith("127.") && !expected.contains(match.captured(1)))
                expected << match.captured(1);
        }
        if (expected.isEmpty())
            QSKIP("this machine has no IPv4 address but loopback");
        QStringList addresses = MachineIdentity::LocalIPv4Addresses();
        // value(0) gives an empty string for an empty list, so LocalIPv4Address must be the first
        // address or empty. Both lists are sorted because the code orders by MAC preference, not
        // ip's order.
        QCOMPARE(MachineIdentity::LocalIPv4Address(), addresses.value(0));
        addresses.sort();
        expected.sort();
        QCOMPARE(addresses, expected);
    }

    void macAddressesAreWellFormed()
    {
        // The pattern needs at least two upper-case hex pairs. FirstMacAddress must be the first
        // entry, or empty when there is none.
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
