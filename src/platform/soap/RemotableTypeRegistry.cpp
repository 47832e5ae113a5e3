/*
 * Keeps the registry as a vector of entries that is searched in order by type_index, and every
 * public member holds the mutex for the whole call. Both register calls go through Entry, which
 * finds or appends the record for a type, so a type's XML names and its serialization options land
 * in the same record whichever call comes first. Lookups return a copy of the entry, so a caller
 * never holds a reference into the vector after the lock is let go.
 */
#include "platform/soap/RemotableTypeRegistry.h"

#include <algorithm>

namespace cvl::soap {

// The caller must already hold lock_. The reference it returns is good only until the next
// emplace_back, which may move the vector's storage.
TRemotableEntry& TRemotableTypeRegistry::Entry(std::type_index Type)
{
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const TRemotableEntry& e) { return e.Type == Type; });
    return it != entries_.end() ? *it : entries_.emplace_back(TRemotableEntry{Type});
}

void TRemotableTypeRegistry::RegisterXSClass(std::type_index Type, const QString& URI,
                                             const QString& Name, const QString& ExtName,
                                             bool IsScalar, TObjMultiOptions MultiRefOpt)
{
    const std::lock_guard lock(lock_);
    TRemotableEntry& e = Entry(Type);
    e.URI = URI;
    e.Name = Name;
    e.ExtName = ExtName;
    e.IsScalar = IsScalar;
    e.MultiRefOpt = MultiRefOpt;
}

void TRemotableTypeRegistry::RegisterSerializeOptions(std::type_index Type,
                                                      TSerializationOptions Options)
{
    const std::lock_guard lock(lock_);
    Entry(Type).SerializationOptions = Options;
}

std::optional<TRemotableEntry> TRemotableTypeRegistry::Find(std::type_index Type) const
{
    const std::lock_guard lock(lock_);
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const TRemotableEntry& e) { return e.Type == Type; });
    // A copy is returned because the element could be moved by a later registration once the lock
    // is released.
    return it == entries_.end() ? std::nullopt : std::optional(*it);
}

std::optional<TRemotableEntry> TRemotableTypeRegistry::FindXSType(const QString& URI,
                                                                  const QString& Name) const
{
    const std::lock_guard lock(lock_);
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const TRemotableEntry& e) {
        // A type registered only through RegisterSerializeOptions has an empty Name and never
        // matches. When two types register the same URI and Name, the one registered first is
        // found.
        return !e.Name.isEmpty() && e.URI == URI && e.Name == Name;
    });
    return it == entries_.end() ? std::nullopt : std::optional(*it);
}

TRemotableTypeRegistry& RemTypeRegistry()
{
    // A function-local static is built once, on first call, and its initialization is thread-safe
    // in C++11 and later.
    static TRemotableTypeRegistry registry;
    return registry;
}

} // namespace cvl::soap
