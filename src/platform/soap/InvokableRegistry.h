#pragma once

#include <QFlags>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <concepts>
#include <mutex>
#include <optional>
#include <vector>

namespace cvl::soap {

// Base of every interface the SOAP run time can call. An interface names itself with two
// constants: `static constexpr QStringView IID` (its GUID text) and `InterfaceName`.
class IInvokable
{
public:
    virtual ~IInvokable() = default;
};

// An interface as the registry knows it: by its GUID; the name is kept for messages and look-ups.
struct TInterfaceId
{
    QUuid Guid;
    QString Name;
};

template <class I>
requires std::derived_from<I, IInvokable> TInterfaceId InterfaceIdOf()
{
    return {QUuid::fromString(I::IID), I::InterfaceName.toString()};
}

// How the operations of an interface are put into messages.
enum TIntfInvokeOption
{
    ioDocument = 0x01, // document style (otherwise RPC style)
    ioLiteral = 0x02,  // literal use (otherwise SOAP encoding)
    ioSOAP12 = 0x04,   // SOAP 1.2 envelopes
};
Q_DECLARE_FLAGS(TIntfInvokeOptions, TIntfInvokeOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TIntfInvokeOptions)

// The name a parameter of one operation has on the wire.
struct TExternalParamName
{
    QString MethodName;
    QString InternalName;
    QString ExternalName;
};

struct TInvokableEntry
{
    TInterfaceId Id;
    QString Namespace;
    QString WSDLEncoding;
    QString Documentation;
    QString ExternalName;
    QString DefaultSOAPAction; // may hold "%operationName%"
    TIntfInvokeOptions InvokeOptions;
    QList<TExternalParamName> ExternalParamNames;
};

// The interfaces the SOAP run time can call and how it calls them. Registering again replaces the
// earlier value (options accumulate), so a second registration run changes nothing. Every member
// may be called from any thread.
class TInvokableClassRegistry
{
public:
    void RegisterInterface(const TInterfaceId& Intf, const QString& Namespace = {},
                           const QString& WSDLEncoding = {}, const QString& Doc = {},
                           const QString& ExtName = {});
    void RegisterDefaultSOAPAction(const TInterfaceId& Intf, const QString& DefSOAPAction);
    // Adds to the options registered so far.
    void RegisterInvokeOptions(const TInterfaceId& Intf, TIntfInvokeOptions Options);
    void RegisterExternalParamName(const TInterfaceId& Intf, const QString& MethodName,
                                   const QString& InternalName, const QString& ExternalName);

    bool HasRegInterface(const QUuid& Guid) const;
    std::optional<TInvokableEntry> GetInterface(const QUuid& Guid) const;
    QString GetNamespaceByGUID(const QUuid& Guid) const;
    TIntfInvokeOptions GetIntfInvokeOptions(const QUuid& Guid) const;
    // The SOAP action of one operation: the default action with "%operationName%" replaced.
    QString GetActionURIOfIntf(const QUuid& Guid, const QString& MethodName) const;
    // The registered external name, else the internal name itself.
    QString GetParamExternalName(const QUuid& Guid, const QString& MethodName,
                                 const QString& InternalName) const;

private:
    TInvokableEntry& Entry(const TInterfaceId& Intf);
    const TInvokableEntry* Find(const QUuid& Guid) const;

    mutable std::mutex lock_;
    std::vector<TInvokableEntry> entries_;
};

// The process's registry.
TInvokableClassRegistry& InvRegistry();

} // namespace cvl::soap
