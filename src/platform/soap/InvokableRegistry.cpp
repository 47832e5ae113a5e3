#include "platform/soap/InvokableRegistry.h"

#include <algorithm>

namespace cvl::soap {

TInvokableEntry& TInvokableClassRegistry::Entry(const TInterfaceId& Intf)
{
    Q_ASSERT_X(!Intf.Guid.isNull(), "TInvokableClassRegistry", "interface without a GUID");
    for (TInvokableEntry& e : FEntries) {
        if (e.Id.Guid == Intf.Guid) {
            e.Id.Name = Intf.Name;
            return e;
        }
    }
    TInvokableEntry& e = FEntries.emplace_back();
    e.Id = Intf;
    return e;
}

const TInvokableEntry* TInvokableClassRegistry::Find(const QUuid& Guid) const
{
    const auto it = std::find_if(FEntries.begin(), FEntries.end(),
                                 [&](const TInvokableEntry& e) { return e.Id.Guid == Guid; });
    return it == FEntries.end() ? nullptr : &*it;
}

void TInvokableClassRegistry::RegisterInterface(const TInterfaceId& Intf, const QString& Namespace,
                                                const QString& WSDLEncoding, const QString& Doc,
                                                const QString& ExtName)
{
    const std::lock_guard lock(FLock);
    TInvokableEntry& e = Entry(Intf);
    e.Namespace = Namespace;
    e.WSDLEncoding = WSDLEncoding;
    e.Documentation = Doc;
    e.ExternalName = ExtName;
}

void TInvokableClassRegistry::RegisterDefaultSOAPAction(const TInterfaceId& Intf,
                                                        const QString& DefSOAPAction)
{
    const std::lock_guard lock(FLock);
    Entry(Intf).DefaultSOAPAction = DefSOAPAction;
}

void TInvokableClassRegistry::RegisterInvokeOptions(const TInterfaceId& Intf,
                                                    TIntfInvokeOptions Options)
{
    const std::lock_guard lock(FLock);
    Entry(Intf).InvokeOptions |= Options;
}

void TInvokableClassRegistry::RegisterExternalParamName(const TInterfaceId& Intf,
                                                        const QString& MethodName,
                                                        const QString& InternalName,
                                                        const QString& ExternalName)
{
    const std::lock_guard lock(FLock);
    QList<TExternalParamName>& names = Entry(Intf).ExternalParamNames;
    for (TExternalParamName& n : names) {
        if (n.MethodName == MethodName && n.InternalName == InternalName) {
            n.ExternalName = ExternalName;
            return;
        }
    }
    names.append({MethodName, InternalName, ExternalName});
}

bool TInvokableClassRegistry::HasRegInterface(const QUuid& Guid) const
{
    const std::lock_guard lock(FLock);
    return Find(Guid) != nullptr;
}

std::optional<TInvokableEntry> TInvokableClassRegistry::GetInterface(const QUuid& Guid) const
{
    const std::lock_guard lock(FLock);
    const TInvokableEntry* e = Find(Guid);
    return e ? std::optional(*e) : std::nullopt;
}

QString TInvokableClassRegistry::GetNamespaceByGUID(const QUuid& Guid) const
{
    const std::lock_guard lock(FLock);
    const TInvokableEntry* e = Find(Guid);
    return e ? e->Namespace : QString();
}

TIntfInvokeOptions TInvokableClassRegistry::GetIntfInvokeOptions(const QUuid& Guid) const
{
    const std::lock_guard lock(FLock);
    const TInvokableEntry* e = Find(Guid);
    return e ? e->InvokeOptions : TIntfInvokeOptions();
}

QString TInvokableClassRegistry::GetActionURIOfIntf(const QUuid& Guid,
                                                    const QString& MethodName) const
{
    const std::lock_guard lock(FLock);
    const TInvokableEntry* e = Find(Guid);
    if (!e)
        return {};
    QString action = e->DefaultSOAPAction;
    return action.replace(QLatin1String("%operationName%"), MethodName);
}

QString TInvokableClassRegistry::GetParamExternalName(const QUuid& Guid, const QString& MethodName,
                                                      const QString& InternalName) const
{
    const std::lock_guard lock(FLock);
    if (const TInvokableEntry* e = Find(Guid)) {
        for (const TExternalParamName& n : e->ExternalParamNames) {
            if (n.MethodName == MethodName && n.InternalName == InternalName)
                return n.ExternalName;
        }
    }
    return InternalName;
}

TInvokableClassRegistry& InvRegistry()
{
    static TInvokableClassRegistry registry;
    return registry;
}

} // namespace cvl::soap
