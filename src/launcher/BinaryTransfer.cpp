/*
 * Registers the binary-transfer interface and its six request and response classes with the SOAP
 * registries. This lets calls be turned into document/literal messages under the service's
 * namespace.
 */
#include "launcher/BinaryTransfer.h"

#include "platform/soap/RemotableTypeRegistry.h"

namespace cvl {

namespace {

// Registers each message class's element name and its literal-parameter option together, so no
// class is registered without that option.
template <class T> void RegisterMessageClass(const QString& ns, const QString& name)
{
    soap::RemTypeRegistry().RegisterXSClass<T>(ns, name);
    soap::RemTypeRegistry().RegisterSerializeOptions<T>(soap::xoLiteralParam);
}

} // namespace

void RegisterBinaryTransferTypes()
{
    const soap::TInterfaceId intf = soap::InterfaceIdOf<IBinaryTransfer>();
    const QString ns = kBinaryTransferNamespace.toString();
    soap::TInvokableClassRegistry& inv = soap::InvRegistry();
    inv.RegisterInterface(intf, ns, QStringLiteral("utf-8"), QString(), QString());
    // Each action is the namespace followed by IBinaryTransfer/ and the operation's name; for
    // Echostring it ends in IBinaryTransfer/Echostring.
    inv.RegisterDefaultSOAPAction(intf, ns + QLatin1String("IBinaryTransfer/%operationName%"));
    inv.RegisterInvokeOptions(intf, soap::ioDocument);
    inv.RegisterInvokeOptions(intf, soap::ioLiteral);
    for (const char* operation : {"Echostring", "BinaryDownload", "BinaryUpload"}) {
        // All three operations pair parameters1 with parameters, the argument name that the
        // interface declares.
        inv.RegisterExternalParamName(intf, QLatin1String(operation), QStringLiteral("parameters1"),
                                      QStringLiteral("parameters"));
    }

    RegisterMessageClass<Echostring>(ns, QStringLiteral("Echostring"));
    RegisterMessageClass<EchostringResponse>(ns, QStringLiteral("EchostringResponse"));
    RegisterMessageClass<BinaryDownload>(ns, QStringLiteral("BinaryDownload"));
    RegisterMessageClass<BinaryDownloadResponse>(ns, QStringLiteral("BinaryDownloadResponse"));
    RegisterMessageClass<BinaryUpload>(ns, QStringLiteral("BinaryUpload"));
    RegisterMessageClass<BinaryUploadResponse>(ns, QStringLiteral("BinaryUploadResponse"));
}

} // namespace cvl
