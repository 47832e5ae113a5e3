#pragma once

#include "platform/soap/Remotable.h"

#include <QString>
#include <concepts>
#include <mutex>
#include <optional>
#include <typeindex>
#include <vector>

namespace cvl::soap {

// Whether objects of a class may be sent once and referred to (SOAP encoding's multi-ref).
enum class TObjMultiOptions
{
    ocDefault,
    ocMultiRef,
    ocNoMultiRef,
};

struct TRemotableEntry
{
    std::type_index Type;
    QString URI{};     // XML namespace
    QString Name{};    // XML type name
    QString ExtName{}; // external class name
    bool IsScalar = false;
    TObjMultiOptions MultiRefOpt = TObjMultiOptions::ocDefault;
    TSerializationOptions SerializationOptions{};
};

// The remotable classes and the XML types they stand for. Registering again replaces the earlier
// value, so a second registration run changes nothing. Every member may be called from any thread.
class TRemotableTypeRegistry
{
public:
    template <class T>
    requires std::derived_from<T, TRemotable>
    void RegisterXSClass(const QString& URI, const QString& Name, const QString& ExtName = {},
                         bool IsScalar = false,
                         TObjMultiOptions MultiRefOpt = TObjMultiOptions::ocDefault)
    {
        RegisterXSClass(typeid(T), URI, Name, ExtName, IsScalar, MultiRefOpt);
    }

    // Replaces the options registered so far.
    template <class T>
    requires std::derived_from<T, TRemotable>
    void RegisterSerializeOptions(TSerializationOptions Options)
    {
        RegisterSerializeOptions(typeid(T), Options);
    }

    template <class T> std::optional<TRemotableEntry> Find() const { return Find(typeid(T)); }
    std::optional<TRemotableEntry> Find(std::type_index Type) const;
    // The class registered for an XML type.
    std::optional<TRemotableEntry> FindXSType(const QString& URI, const QString& Name) const;

    void RegisterXSClass(std::type_index Type, const QString& URI, const QString& Name,
                         const QString& ExtName, bool IsScalar, TObjMultiOptions MultiRefOpt);
    void RegisterSerializeOptions(std::type_index Type, TSerializationOptions Options);

private:
    TRemotableEntry& Entry(std::type_index Type);

    mutable std::mutex lock_;
    std::vector<TRemotableEntry> entries_;
};

// The process's registry.
TRemotableTypeRegistry& RemTypeRegistry();

} // namespace cvl::soap
