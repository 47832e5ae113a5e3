/*
 * Keeps the SOAP call settings of each interface in one registry keyed by interface GUID: the
 * Register calls fill an entry and the Get calls read it. Each public member takes the mutex and
 * then uses Entry, which creates a missing entry, for writes, or Find, which returns null, for
 * reads. Neither helper locks, so they must only run with the lock held. An unregistered GUID
 * reads as empty values, not as an error: an empty string, no options, or the internal parameter
 * name.
 */
#include "platform/soap/InvokableRegistry.h"

#include <algorithm>

namespace cvl::soap {

TInvokableEntry& TInvokableClassRegistry::Entry(const TInterfaceId& Intf)
{
    // A null GUID would make every such interface share one entry; Q_ASSERT checks this only in
    // debug builds.
    Q_ASSERT_X(!Intf.Guid.isNull(), "TInvokableClassRegistry", "interface without a GUID");
    for (TInvokableEntry& e : entries_) {
        if (e.Id.Guid == Intf.Guid) {
            // A repeat registration updates the name and keeps every other field of the entry.
            e.Id.Name = Intf.Name;
            return e;
        }
    }
    // emplace_back may reallocate and move all entries, so a reference from Entry or a pointer
    // from Find must not be kept across a later Entry call.
    TInvokableEntry& e = entries_.emplace_back();
    e.Id = Intf;
    return e;
}

const TInvokableEntry* TInvokableClassRegistry::Find(const QUuid& Guid) const
{
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const TInvokableEntry& e) { return e.Id.Guid == Guid; });
    return it == entries_.end() ? nullptr : &*it;
}

void TInvokableClassRegistry::RegisterInterface(const TInterfaceId& Intf, const QString& Namespace,
                                                const QString& WSDLEncoding, const QString& Doc,
                                                const QString& ExtName)
{
    const std::lock_guard lock(lock_);
    TInvokableEntry& e = Entry(Intf);
    e.Namespace = Namespace;
    e.WSDLEncoding = WSDLEncoding;
    e.Documentation = Doc;
    e.ExternalName = ExtName;
}

void TInvokableClassRegistry::RegisterDefaultSOAPAction(const TInterfaceId& Intf,
                                                        const QString& DefSOAPAction)
{
    const std::lock_guard lock(lock_);
    Entry(Intf).DefaultSOAPAction = DefSOAPAction;
}

void TInvokableClassRegistry::RegisterInvokeOptions(const TInterfaceId& Intf,
                                                    TIntfInvokeOptions Options)
{
    const std::lock_guard lock(lock_);
    // Options are OR-ed and never cleared: ioDocument and then ioLiteral leave 0x03.
    Entry(Intf).InvokeOptions |= Options;
}

void TInvokableClassRegistry::RegisterExternalParamName(const TInterfaceId& Intf,
                                                        const QString& MethodName,
                                                        const QString& InternalName,
                                                        const QString& ExternalName)
{
    const std::lock_guard lock(lock_);
    QList<TExternalParamName>& names = Entry(Intf).ExternalParamNames;
    for (TExternalParamName& n : names) {
        // The entry is keyed by method and internal name together, compared with case sensitivity.
        if (n.MethodName == MethodName && n.InternalName == InternalName) {
            n.ExternalName = ExternalName;
            return;
        }
    }
    names.append({MethodName, InternalName, ExternalName});
}

bool TInvokableClassRegistry::HasRegInterface(const QUuid& Guid) const
{
    const std::lock_guard lock(lock_);
    return Find(Guid) != nullptr;
}

std::optional<TInvokableEntry> TInvokableClassRegistry::GetInterface(const QUuid& Guid) const
{
    const std::lock_guard lock(lock_);
    const TInvokableEntry* e = Find(Guid);
    // Returns a copy so that the caller never reaches into entries_ after the lock is released.
    return e ? std::optional(*e) : std::nullopt;
}

QString TInvokableClassRegistry::GetNamespaceByGUID(const QUuid& Guid) const
{
    const std::lock_guard lock(lock_);
    const TInvokableEntry* e = Find(Guid);
    return e ? e->Namespace : QString();
}

TIntfInvokeOptions TInvokableClassRegistry::GetIntfInvokeOptions(const QUuid& Guid) const
{
    const std::lock_guard lock(lock_);
    const TInvokableEntry* e = Find(Guid);
    return e ? e->InvokeOptions : TIntfInvokeOptions();
}

QString TInvokableClassRegistry::GetActionURIOfIntf(const QUuid& Guid,
                                                    const QString& MethodName) const
{
    const std::lock_guard lock(lock_);
    const TInvokableEntry* e = Find(Guid);
    if (!e)
        return {};
    QString action = e->DefaultSOAPAction;
    // Replaces the placeholder on a copy: "urn:Svc#%operationName%" with "Echo" gives
    // "urn:Svc#Echo". With no default action set, the result is empty.
    return action.replace(QLatin1String("%operationName%"), MethodName);
}

QString TInvokableClassRegistry::GetParamExternalName(const QUuid& Guid, const QString& MethodName,
                                                      const QString& InternalName) const
{
    const std::lock_guard lock(lock_);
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
    // A function-local static is built once, and that first construction is thread-safe.
    static TInvokableClassRegistry registry;
    return registry;
}

} // namespace cvl::soap
