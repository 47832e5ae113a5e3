/*
 * Data-driven tests for the BinaryTransfer SOAP message classes and their registration. Classes()
 * builds one static table of ClassCase rows, each with a factory, the class's published property
 * list and PropertyCase entries that reach each property through its getter, setter and specified
 * flag. Data functions emit integer indices into that table, so every slot fetches a row, creates
 * a fresh object and checks its initial state, setter side effects or registry entries.
 * initTestCase must run before the registry checks: it asserts the interface is not yet registered
 * and then registers the types twice.
 */
#include "launcher/BinaryTransfer.h"
#include "platform/soap/RemotableTypeRegistry.h"

#include <QTest>
#include <QUrl>
#include <functional>
#include <memory>
#include <span>
#include <typeindex>
#include <vector>

using namespace cvl;
using cvl::soap::TRemotable;

namespace {

// One published property, reached through the message's own accessors.
struct PropertyCase
{
    // Row name in QtTest output and the name the published list must carry for this property.
    const char* Name;
    // True once the setter has been called, even with an empty value.
    std::function<bool(const TRemotable&)> Specified;
    std::function<bool(const TRemotable&)> IsEmpty;
    // Stores the captured non-empty sample; SetEmpty stores a default-constructed value instead.
    std::function<void(TRemotable&)> SetNonEmpty;
    std::function<void(TRemotable&)> SetEmpty;
};

struct ClassCase
{
    const char* Name;
    // Key for looking the class up in the remotable type registry.
    std::type_index Type;
    std::function<std::unique_ptr<TRemotable>()> Create;
    std::vector<PropertyCase> Properties;
    // The class's static published-property table, compared entry by entry with Properties.
    std::span<const soap::TPublishedProperty> Published;
};

// Binds member pointers of C into type-erased lambdas. Each lambda captures the pointers and
// sample by value, so the table outlives the locals in Classes(). The static_cast assumes the
// object came from the same ClassCase's Create, and V must provide isEmpty() and a default
// constructor.
template <class C, class V>
PropertyCase Property(const char* name, const V& (C::*get)() const, void (C::*set)(const V&),
                      bool (C::*specified)() const, V sample)
{
    // SetEmpty passes V(), which the tests expect to read back as empty while still counting as
    // specified.
    return {name, [=](const TRemotable& o) { return (static_cast<const C&>(o).*specified)(); },
            [=](const TRemotable& o) { return (static_cast<const C&>(o).*get)().isEmpty(); },
            [=](TRemotable& o) { (static_cast<C&>(o).*set)(sample); },
            [=](TRemotable& o) { (static_cast<C&>(o).*set)(V()); }};
}

// typeid(C) and C::Published tie the row to the registry entry and published list of exactly this
// class.
template <class C> ClassCase Class(const char* name, std::vector<PropertyCase> properties)
{
    return {name, typeid(C), [] { return std::make_unique<C>(); }, std::move(properties),
            C::Published};
}

// The table is built once on first call and shared by every data function, so row indices stay
// stable across slots.
const std::vector<ClassCase>& Classes()
{
    using B = soap::TByteDynArray;
    // Any non-empty samples serve; they are copied into each lambda.
    const QString text = QStringLiteral("x");
    const B bytes("\x00\x01", 2);
    // Table order fixes the row indices used by every data function. It holds eight properties in
    // all: one each for four classes and two each for BinaryDownloadResponse and BinaryUpload.
    static const std::vector<ClassCase> classes{
        Class<Echostring>("Echostring", {Property("stringValue", &Echostring::stringValue,
                                                  &Echostring::SetstringValue,
                                                  &Echostring::stringValue_Specified, text)}),
        Class<EchostringResponse>(
            "EchostringResponse",
            {Property("EchostringResult", &EchostringResponse::EchostringResult,
                      &EchostringResponse::SetEchostringResult,
                      &EchostringResponse::EchostringResult_Specified, text)}),
        Class<BinaryDownload>("BinaryDownload",
                              {Property("param", &BinaryDownload::param, &BinaryDownload::Setparam,
                                        &BinaryDownload::param_Specified, text)}),
        Class<BinaryDownloadResponse>(
            "BinaryDownloadResponse",
            {Property("BinaryDownloadResult", &BinaryDownloadResponse::BinaryDownloadResult,
                      &BinaryDownloadResponse::SetBinaryDownloadResult,
                      &BinaryDownloadResponse::BinaryDownloadResult_Specified, bytes),
             Property("results", &BinaryDownloadResponse::results,
                      &BinaryDownloadResponse::Setresults,
                      &BinaryDownloadResponse::results_Specified, text)}),
        Class<BinaryUpload>("BinaryUpload",
                            {Property("param", &BinaryUpload::param, &BinaryUpload::Setparam,
                                      &BinaryUpload::param_Specified, text),
                             Property("data", &BinaryUpload::data, &BinaryUpload::Setdata,
                                      &BinaryUpload::data_Specified, bytes)}),
        Class<BinaryUploadResponse>(
            "BinaryUploadResponse",
            {Property("BinaryUploadResult", &BinaryUploadResponse::BinaryUploadResult,
                      &BinaryUploadResponse::SetBinaryUploadResult,
                      &BinaryUploadResponse::BinaryUploadResult_Specified, text)}),
    };
    return classes;
}

const QUuid kBinaryTransfer = QUuid::fromString(u"{F37740F0-D97B-3D5D-B772-6E17219F7645}");

// Text form of the namespace declared with the types, used for URL, action and registry
// comparisons.
QString Namespace()
{
    return kBinaryTransferNamespace.toString();
}

} // namespace

class TestBinaryTransfer : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before any test slot, so every registry check sees the registered state.
    void initTestCase();
    void freshMessage_data();
    void freshMessage();
    void settingMarksOnlyItsProperty_data();
    void settingMarksOnlyItsProperty();
    void interfaceRegistered();
    void operations_data();
    void operations();
    void messageClassesRegistered_data();
    void messageClassesRegistered();
};

void TestBinaryTransfer::initTestCase()
{
    // Fails if anything registered the interface before this test did.
    QVERIFY(!soap::InvRegistry().HasRegInterface(kBinaryTransfer));
    RegisterBinaryTransferTypes();
    RegisterBinaryTransferTypes(); // a second run must leave the same state
}

void TestBinaryTransfer::freshMessage_data()
{
    // One row per class, named after it; messageClassesRegistered_data reuses these rows.
    QTest::addColumn<int>("classIndex");
    for (int i = 0; i < int(Classes().size()); ++i)
        QTest::newRow(Classes()[i].Name) << i;
}

void TestBinaryTransfer::freshMessage()
{
    QFETCH(const int, classIndex);
    const ClassCase& c = Classes()[classIndex];
    const auto object = c.Create();
    // A fresh message already carries literal-parameter serialization.
    QCOMPARE(object->SerializationOptions(), soap::TSerializationOptions(soap::xoLiteralParam));
    for (const PropertyCase& p : c.Properties) {
        // No property is specified or holds a value on construction.
        QVERIFY2(!p.Specified(*object), p.Name);
        QVERIFY2(p.IsEmpty(*object), p.Name);
    }
    // The published list is in the property order above, each optional and nillable.
    QCOMPARE(c.Published.size(), c.Properties.size());
    // Published entries must follow the PropertyCase order by name, e.g. BinaryUpload lists param
    // then data.
    for (std::size_t i = 0; i < c.Published.size(); ++i) {
        QCOMPARE(c.Published[i].Name, c.Properties[i].Name);
        QCOMPARE(c.Published[i].ElementFlags, soap::IS_OPTN | soap::IS_NLBL);
    }
}

void TestBinaryTransfer::settingMarksOnlyItsProperty_data()
{
    QTest::addColumn<int>("classIndex");
    QTest::addColumn<int>("propertyIndex");
    QTest::addColumn<bool>("emptyValue");
    // Two rows per property, empty and non-empty, giving 16 rows for the eight properties.
    for (int i = 0; i < int(Classes().size()); ++i) {
        const ClassCase& c = Classes()[i];
        for (int j = 0; j < int(c.Properties.size()); ++j) {
            for (const bool empty : {true, false}) {
                QTest::addRow("%s.%s %s", c.Name, c.Properties[j].Name,
                              empty ? "empty" : "non-empty")
                    << i << j << empty;
            }
        }
    }
}

void TestBinaryTransfer::settingMarksOnlyItsProperty()
{
    QFETCH(const int, classIndex);
    QFETCH(const int, propertyIndex);
    QFETCH(const bool, emptyValue);
    const ClassCase& c = Classes()[classIndex];
    const PropertyCase& set = c.Properties[propertyIndex];
    const auto object = c.Create();
    if (emptyValue)
        set.SetEmpty(*object);
    else
        set.SetNonEmpty(*object);
    // Setting marks the property specified whether the value is empty or not.
    QVERIFY(set.Specified(*object));
    QCOMPARE(set.IsEmpty(*object), emptyValue);
    // Compared by address because both references point into the same Properties vector.
    for (const PropertyCase& other : c.Properties) {
        if (&other != &set)
            QVERIFY2(!other.Specified(*object), other.Name);
    }
    // Clearing a value again keeps it specified: an empty value is still sent.
    set.SetEmpty(*object);
    QVERIFY(set.Specified(*object));
    QVERIFY(set.IsEmpty(*object));
    // Setting values leaves the class's serialization options unchanged.
    QCOMPARE(object->SerializationOptions(), soap::TSerializationOptions(soap::xoLiteralParam));
}

void TestBinaryTransfer::interfaceRegistered()
{
    // Strict parsing rejects a malformed namespace instead of repairing it.
    const QUrl ns(Namespace(), QUrl::StrictMode);
    QVERIFY(ns.isValid());
    QCOMPARE(ns.scheme(), QStringLiteral("http"));
    QVERIFY(!ns.host().isEmpty());
    // The trailing slash matters because the action URIs below append "IBinaryTransfer/..."
    // directly to the namespace.
    QVERIFY(Namespace().endsWith(u'/'));

    const auto e = soap::InvRegistry().GetInterface(kBinaryTransfer);
    QVERIFY(e);
    QCOMPARE(e->Id.Name, QStringLiteral("IBinaryTransfer"));
    QCOMPARE(e->Namespace, Namespace());
    QCOMPARE(e->WSDLEncoding, QStringLiteral("utf-8"));
    QVERIFY(e->Documentation.isEmpty());
    QVERIFY(e->ExternalName.isEmpty());
    QCOMPARE(e->InvokeOptions, soap::ioDocument | soap::ioLiteral);
    // %operationName% is a placeholder; operations() checks its resolved form per operation.
    QCOMPARE(e->DefaultSOAPAction, Namespace() + QStringLiteral("IBinaryTransfer/%operationName%"));
    QCOMPARE(e->ExternalParamNames.size(), 3);
}

void TestBinaryTransfer::operations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("Echostring") << "Echostring";
    QTest::newRow("BinaryDownload") << "BinaryDownload";
    QTest::newRow("BinaryUpload") << "BinaryUpload";
}

void TestBinaryTransfer::operations()
{
    QFETCH(const QString, operation);
    const soap::TInvokableClassRegistry& reg = soap::InvRegistry();
    // For BinaryUpload the expected action is Namespace() + "IBinaryTransfer/BinaryUpload".
    QCOMPARE(reg.GetActionURIOfIntf(kBinaryTransfer, operation),
             Namespace() + QStringLiteral("IBinaryTransfer/") + operation);
    // The internal parameter name "parameters1" maps to the external "parameters" for every
    // operation row.
    QCOMPARE(reg.GetParamExternalName(kBinaryTransfer, operation, QStringLiteral("parameters1")),
             QStringLiteral("parameters"));
}

void TestBinaryTransfer::messageClassesRegistered_data()
{
    freshMessage_data();
}

void TestBinaryTransfer::messageClassesRegistered()
{
    QFETCH(const int, classIndex);
    const ClassCase& c = Classes()[classIndex];
    const soap::TRemotableTypeRegistry& reg = soap::RemTypeRegistry();
    // Found by C++ type, then by namespace and class name below; both must lead to the same type.
    const auto e = reg.Find(c.Type);
    QVERIFY(e);
    QCOMPARE(e->URI, Namespace());
    QCOMPARE(e->Name, QLatin1String(c.Name));
    QVERIFY(e->ExtName.isEmpty());
    QVERIFY(!e->IsScalar);
    QVERIFY(e->MultiRefOpt == soap::TObjMultiOptions::ocDefault);
    QCOMPARE(e->SerializationOptions, soap::TSerializationOptions(soap::xoLiteralParam));
    const auto byName = reg.FindXSType(Namespace(), QLatin1String(c.Name));
    QVERIFY(byName);
    QVERIFY(byName->Type == c.Type);
}

QTEST_GUILESS_MAIN(TestBinaryTransfer)
#include "tst_binarytransfer.moc"
