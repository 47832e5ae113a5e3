/*
 * Exercises two SOAP registries: TInvokableClassRegistry, which keys interface entries by GUID and
 * answers namespace, invoke-option, SOAP-action and parameter-name queries, and
 * TRemotableTypeRegistry, which maps C++ classes to XML types with serialization options. Each
 * test builds its own fresh registry, registers through the public calls and checks what the
 * lookups return, including the fallbacks for unknown keys. The data-driven tests pair a `_data`
 * table with a body that fetches one row at a time. The last test registers from eight threads at
 * once and then checks that no entry was lost or mixed up.
 */
#include "platform/soap/InvokableRegistry.h"
#include "platform/soap/RemotableTypeRegistry.h"

#include <QTest>
#include <thread>
#include <vector>

using namespace cvl::soap;

namespace {

// Probe interface whose IID text and InterfaceName are what the tests expect
// InterfaceIdOf<IProbe>() to register: kProbe is parsed from IID, and the entry's Id.Name must
// equal "IProbe".
class IProbe : public IInvokable
{
public:
    static constexpr QStringView IID = u"{0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9}";
    static constexpr QStringView InterfaceName = u"IProbe";
};

// Empty remotable classes that serve only as typeid keys; having two distinct ones lets the tests
// show that lookups by class or by XML name never cross between entries.
class TProbeMessage : public TRemotable
{
};
class TOtherMessage : public TRemotable
{
};

// The probe GUID parsed from the braced IID text; tests register through InterfaceIdOf and then
// query with this value.
const QUuid kProbe = QUuid::fromString(IProbe::IID);

} // namespace

class TestSoapRegistry : public QObject
{
    Q_OBJECT

private slots:
    void interfaceFoundByGuidInAnyNotation();
    void reRegistrationReplaces();
    void invokeOptionsAccumulate_data();
    void invokeOptionsAccumulate();
    void soapAction_data();
    void soapAction();
    void externalParamNames_data();
    void externalParamNames();
    void remotableClasses();
    void serializeOptionsBeforeClass();
    void concurrentRegistration();
};

void TestSoapRegistry::interfaceFoundByGuidInAnyNotation()
{
    TInvokableClassRegistry reg;
    QVERIFY(!reg.HasRegInterface(kProbe));
    QVERIFY(!reg.GetInterface(kProbe));
    reg.RegisterInterface(InterfaceIdOf<IProbe>(), QStringLiteral("http://example.test/p/"),
                          QStringLiteral("utf-8"), QStringLiteral("doc"), QStringLiteral("Ext"));

    // The GUID counts, not how its text is written.
    const QUuid lower = QUuid::fromString(u"0a1b2c3d-4e5f-4061-8273-8495a6b7c8d9");
    // The lower-case text has no braces, yet QUuid compares by value, so it matches the braced
    // upper-case IID.
    QVERIFY(reg.HasRegInterface(lower));
    const auto e = reg.GetInterface(lower);
    QVERIFY(e);
    QCOMPARE(e->Id.Name, QStringLiteral("IProbe"));
    QCOMPARE(e->Namespace, QStringLiteral("http://example.test/p/"));
    QCOMPARE(e->WSDLEncoding, QStringLiteral("utf-8"));
    QCOMPARE(e->Documentation, QStringLiteral("doc"));
    QCOMPARE(e->ExternalName, QStringLiteral("Ext"));
    QCOMPARE(reg.GetNamespaceByGUID(lower), QStringLiteral("http://example.test/p/"));
    // An unregistered GUID yields an empty namespace rather than failing.
    QVERIFY(reg.GetNamespaceByGUID(QUuid::createUuid()).isEmpty());
}

void TestSoapRegistry::reRegistrationReplaces()
{
    TInvokableClassRegistry reg;
    const TInterfaceId id = InterfaceIdOf<IProbe>();
    reg.RegisterInterface(id, QStringLiteral("http://a/"), QStringLiteral("utf-8"));
    reg.RegisterExternalParamName(id, QStringLiteral("Op"), QStringLiteral("p1"),
                                  QStringLiteral("p"));
    // Registering again without an encoding must clear WSDLEncoding, so RegisterInterface replaces
    // the whole entry instead of merging fields.
    reg.RegisterInterface(id, QStringLiteral("http://b/"));
    reg.RegisterExternalParamName(id, QStringLiteral("Op"), QStringLiteral("p1"),
                                  QStringLiteral("q"));

    const auto e = reg.GetInterface(kProbe);
    QVERIFY(e);
    QCOMPARE(e->Namespace, QStringLiteral("http://b/"));
    QVERIFY(e->WSDLEncoding.isEmpty());
    // Only one mapping remains for the Op/p1 pair, and it holds the later name "q".
    QCOMPARE(e->ExternalParamNames.size(), 1);
    QCOMPARE(reg.GetParamExternalName(kProbe, QStringLiteral("Op"), QStringLiteral("p1")),
             QStringLiteral("q"));
}

// Each row lists invoke options registered one after another and the combined value expected.
// Document then literal gives ioDocument|ioLiteral in either order, and repeating ioDocument gives
// just ioDocument, so registrations OR together rather than replace.
void TestSoapRegistry::invokeOptionsAccumulate_data()
{
    QTest::addColumn<QList<int>>("calls");
    QTest::addColumn<int>("expected");
    QTest::newRow("none") << QList<int>{} << 0;
    QTest::newRow("document then literal")
        << QList<int>{ioDocument, ioLiteral} << int(ioDocument | ioLiteral);
    QTest::newRow("literal then document")
        << QList<int>{ioLiteral, ioDocument} << int(ioDocument | ioLiteral);
    QTest::newRow("repeated") << QList<int>{ioDocument, ioDocument} << int(ioDocument);
}

void TestSoapRegistry::invokeOptionsAccumulate()
{
    QFETCH(const QList<int>, calls);
    QFETCH(const int, expected);
    TInvokableClassRegistry reg;
    for (const int option : calls)
        reg.RegisterInvokeOptions(InterfaceIdOf<IProbe>(), TIntfInvokeOptions(option));
    // The "none" row checks that an interface with no registrations reports 0.
    QCOMPARE(reg.GetIntfInvokeOptions(kProbe).toInt(), expected);
}

void TestSoapRegistry::soapAction_data()
{
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("expected");
    // Rows show that every %operationName% is substituted and that the match is case-sensitive,
    // e.g. "%operationName%#%operationName%" with Ping becomes "Ping#Ping". An unknown interface
    // yields an empty string.
    QTest::newRow("placeholder") << true << "http://a/IProbe/%operationName%"
                                 << "Ping"
                                 << "http://a/IProbe/Ping";
    QTest::newRow("placeholder twice") << true << "%operationName%#%operationName%"
                                       << "Ping"
                                       << "Ping#Ping";
    QTest::newRow("no placeholder") << true << "http://a/fixed"
                                    << "Ping"
                                    << "http://a/fixed";
    QTest::newRow("placeholder of another case kept") << true << "http://a/%OPERATIONNAME%"
                                                      << "Ping"
                                                      << "http://a/%OPERATIONNAME%";
    QTest::newRow("unknown interface") << false << ""
                                       << "Ping"
                                       << "";
}

void TestSoapRegistry::soapAction()
{
    QFETCH(const bool, registered);
    QFETCH(const QString, pattern);
    QFETCH(const QString, operation);
    QFETCH(const QString, expected);
    TInvokableClassRegistry reg;
    if (registered)
        reg.RegisterDefaultSOAPAction(InterfaceIdOf<IProbe>(), pattern);
    QCOMPARE(reg.GetActionURIOfIntf(kProbe, operation), expected);
    // Substitution happens at lookup only; the stored DefaultSOAPAction keeps the raw pattern.
    if (registered)
        QCOMPARE(reg.GetInterface(kProbe)->DefaultSOAPAction, pattern); // the pattern is kept
}

// Only Op/p1 is mapped (to "p"). Any other method, any other parameter, or a different case of the
// method name returns the internal name unchanged.
void TestSoapRegistry::externalParamNames_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("internal");
    QTest::addColumn<QString>("expected");
    QTest::newRow("registered") << "Op"
                                << "p1"
                                << "p";
    QTest::newRow("other method") << "Other"
                                  << "p1"
                                  << "p1";
    QTest::newRow("other parameter") << "Op"
                                     << "p2"
                                     << "p2";
    QTest::newRow("method name is case-sensitive") << "op"
                                                   << "p1"
                                                   << "p1";
}

void TestSoapRegistry::externalParamNames()
{
    QFETCH(const QString, method);
    QFETCH(const QString, internal);
    QFETCH(const QString, expected);
    TInvokableClassRegistry reg;
    reg.RegisterExternalParamName(InterfaceIdOf<IProbe>(), QStringLiteral("Op"),
                                  QStringLiteral("p1"), QStringLiteral("p"));
    QCOMPARE(reg.GetParamExternalName(kProbe, method, internal), expected);
    // A GUID that was never registered also falls back to the internal name.
    QCOMPARE(reg.GetParamExternalName(QUuid::createUuid(), method, internal), internal);
}

void TestSoapRegistry::remotableClasses()
{
    TRemotableTypeRegistry reg;
    QVERIFY(!reg.Find<TProbeMessage>());
    // The short overload leaves ExtName empty, IsScalar false and MultiRefOpt at ocDefault, as
    // checked below.
    reg.RegisterXSClass<TProbeMessage>(QStringLiteral("urn:a"), QStringLiteral("Probe"));
    reg.RegisterXSClass<TOtherMessage>(QStringLiteral("urn:a"), QStringLiteral("Other"),
                                       QStringLiteral("OtherExt"), true,
                                       TObjMultiOptions::ocNoMultiRef);
    reg.RegisterSerializeOptions<TProbeMessage>(xoLiteralParam | xoInlineArrays);
    // Unlike invoke options, a second call overwrites: xoInlineArrays is gone afterwards.
    reg.RegisterSerializeOptions<TProbeMessage>(xoLiteralParam); // replaces

    const auto probe = reg.Find<TProbeMessage>();
    QVERIFY(probe);
    QCOMPARE(probe->URI, QStringLiteral("urn:a"));
    QCOMPARE(probe->Name, QStringLiteral("Probe"));
    QVERIFY(probe->ExtName.isEmpty());
    QVERIFY(!probe->IsScalar);
    QVERIFY(probe->MultiRefOpt == TObjMultiOptions::ocDefault);
    QCOMPARE(probe->SerializationOptions, TSerializationOptions(xoLiteralParam));

    // FindXSType looks up by URI and name together and returns the entry holding the class's
    // typeid.
    const auto other = reg.FindXSType(QStringLiteral("urn:a"), QStringLiteral("Other"));
    QVERIFY(other);
    QVERIFY(other->Type == typeid(TOtherMessage));
    QCOMPARE(other->ExtName, QStringLiteral("OtherExt"));
    QVERIFY(other->IsScalar);
    QVERIFY(other->MultiRefOpt == TObjMultiOptions::ocNoMultiRef);
    QVERIFY(!other->SerializationOptions);

    // Both parts must match, and the name comparison is case-sensitive.
    QVERIFY(!reg.FindXSType(QStringLiteral("urn:b"), QStringLiteral("Probe")));
    QVERIFY(!reg.FindXSType(QStringLiteral("urn:a"), QStringLiteral("probe")));

    // Moving a class to another XML type leaves no trace under the old one.
    reg.RegisterXSClass<TProbeMessage>(QStringLiteral("urn:b"), QStringLiteral("Probe2"));
    // The old URI/name key no longer resolves after the class moves.
    QVERIFY(!reg.FindXSType(QStringLiteral("urn:a"), QStringLiteral("Probe")));
    QVERIFY(reg.FindXSType(QStringLiteral("urn:b"), QStringLiteral("Probe2"))->Type ==
            typeid(TProbeMessage));
    // Serialization options survive moving the class to a new XML type, whereas re-registering an
    // interface dropped its fields.
    QCOMPARE(reg.Find<TProbeMessage>()->SerializationOptions,
             TSerializationOptions(xoLiteralParam));
}

// Options registered before the class exist are kept and show up once the class gets its XML type.
void TestSoapRegistry::serializeOptionsBeforeClass()
{
    TRemotableTypeRegistry reg;
    reg.RegisterSerializeOptions<TProbeMessage>(xoLiteralParam);
    // Options alone make no XML type: nothing answers for an empty name.
    QVERIFY(!reg.FindXSType(QString(), QString()));
    reg.RegisterXSClass<TProbeMessage>(QStringLiteral("urn:a"), QStringLiteral("Probe"));
    const auto e = reg.FindXSType(QStringLiteral("urn:a"), QStringLiteral("Probe"));
    QVERIFY(e);
    // The options set before registration are present on the new entry.
    QCOMPARE(e->SerializationOptions, TSerializationOptions(xoLiteralParam));
}

// Eight threads each register 50 fresh interfaces (400 in total) and repeatedly move TProbeMessage
// to new XML names, with reads mixed in, to check that both registries tolerate concurrent writers
// and readers.
void TestSoapRegistry::concurrentRegistration()
{
    TInvokableClassRegistry inv;
    TRemotableTypeRegistry rem;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 50;
    // Each thread appends only to its own element, so the ids vector needs no lock.
    std::vector<QList<QUuid>> ids(kThreads);
    {
        // The jthreads join when this block ends, so every check below sees all registrations
        // finished.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    const TInterfaceId id{QUuid::createUuid(),
                                          QStringLiteral("I%1_%2").arg(t).arg(i)};
                    ids[t].append(id.Guid);
                    inv.RegisterInterface(id, QStringLiteral("urn:%1").arg(t));
                    inv.RegisterInvokeOptions(id, ioDocument);
                    inv.RegisterInvokeOptions(id, ioLiteral);
                    (void)inv.GetActionURIOfIntf(ids[t].front(), QStringLiteral("Op"));
                    // Every thread moves the same class to different names, so its final XML type
                    // depends on timing; only its existence is checked at the end.
                    rem.RegisterXSClass<TProbeMessage>(QStringLiteral("urn:%1").arg(t),
                                                       QStringLiteral("P%1").arg(i));
                    (void)rem.Find<TProbeMessage>();
                }
            });
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        QCOMPARE(ids[t].size(), kPerThread);
        for (const QUuid& g : ids[t]) {
            // Every GUID must keep its own thread's namespace and both OR-ed invoke options.
            QCOMPARE(inv.GetNamespaceByGUID(g), QStringLiteral("urn:%1").arg(t));
            QCOMPARE(inv.GetIntfInvokeOptions(g), ioDocument | ioLiteral);
        }
    }
    QVERIFY(rem.Find<TProbeMessage>());
}

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSoapRegistry)
#include "tst_soapregistry.moc"
