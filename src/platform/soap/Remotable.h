#pragma once

#include <QByteArray>
#include <QFlags>

namespace cvl::soap {

// How the run time writes and reads an object of a remotable class.
enum TSerializationOption
{
    xoHolderClass = 0x01,       // wraps one value and stands for it
    xoArrayClass = 0x02,        // wraps an array and stands for it
    xoInlineArrays = 0x04,      // array members are written without an enclosing element
    xoLiteralParam = 0x08,      // the object is itself the literal parameter element
    xoAttributeClass = 0x10,    // written as an attribute
    xoSimpleTypeWrapper = 0x20, // wraps one simple-typed value
};
Q_DECLARE_FLAGS(TSerializationOptions, TSerializationOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TSerializationOptions)

// Element flags of a published property.
enum TElementFlag
{
    IS_OPTN = 0x01, // optional: minOccurs="0"
    IS_UNBD = 0x02, // unbounded: maxOccurs="unbounded"
    IS_NLBL = 0x04, // nillable
    IS_UNQL = 0x08, // unqualified
    IS_ATTR = 0x10, // an attribute, not an element
};

// A property as the run time sees it; a remotable class lists its own in published order.
struct TPublishedProperty
{
    const char* Name;
    int ElementFlags;
};

// The dynamic byte array; written as XML Schema base64Binary.
using TByteDynArray = QByteArray;

// Base of every class whose objects travel as SOAP message parts.
class TRemotable
{
public:
    TRemotable() = default;
    TRemotable(const TRemotable&) = default;
    TRemotable& operator=(const TRemotable&) = default;
    virtual ~TRemotable();

    TSerializationOptions SerializationOptions() const { return serializationOptions_; }
    void SetSerializationOptions(TSerializationOptions Value) { serializationOptions_ = Value; }

protected:
    // For classes whose objects always travel with the same options.
    explicit TRemotable(TSerializationOptions Options) : serializationOptions_(Options) {}

private:
    TSerializationOptions serializationOptions_;
};

} // namespace cvl::soap
