#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace cvl::rpc {

// The kinds of value a remote call carries. The numbers are the codec's tag bytes: never renumber.
enum class ValueType : std::uint8_t
{
    Null = 0,
    Boolean = 1,
    Integer = 2,  // signed 64-bit
    Float = 3,    // IEEE double
    DateTime = 4, // Delphi TDateTime: days since 1899-12-30 as a double, local wall clock, no zone
    Text = 5,     // UTF-8 on the wire
    Bytes = 6,
    Record = 7, // ordered named fields, names compared without regard to case
    Array = 8,
    Exception = 9, // an error sent back by the server: its text
};

// The pack's own names of the value kinds, as callers of the suite spell them.
inline constexpr ValueType rtc_Null = ValueType::Null;
inline constexpr ValueType rtc_Boolean = ValueType::Boolean;
inline constexpr ValueType rtc_Integer = ValueType::Integer;
inline constexpr ValueType rtc_Float = ValueType::Float;
inline constexpr ValueType rtc_DateTime = ValueType::DateTime;
inline constexpr ValueType rtc_Text = ValueType::Text;
inline constexpr ValueType rtc_ByteStream = ValueType::Bytes;
inline constexpr ValueType rtc_Record = ValueType::Record;
inline constexpr ValueType rtc_Array = ValueType::Array;
inline constexpr ValueType rtc_Exception = ValueType::Exception;

// "Boolean", "Text", ...: used in error messages.
QString TypeName(ValueType type);

// Delphi TDateTime <-> QDateTime. The day count carries the local wall-clock date and time (no
// zone), as the suite's clocks do; milliseconds are kept, finer parts rounded. An invalid
// QDateTime gives 0; a day count that is not finite or outside years 1..9999 gives an invalid
// QDateTime.
double ToDelphiDateTime(const QDateTime& dateTime);
QDateTime FromDelphiDateTime(double days);

class Record;
class Array;
namespace detail {
struct RecordBuilder;
}

// One value of any kind, with value semantics (copies are deep). Reading a value as a kind it does
// not hold throws ProtocolError naming both kinds, except that null reads as the kind's empty
// value (false, 0, "", empty record or array) and an integer also reads as a float.
class Value
{
public:
    Value() noexcept; // null
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    // Implicit from a record or array so that they nest without ceremony.
    Value(Record record);
    Value(Array array);

    static Value Null() { return Value(); }
    static Value Boolean(bool value);
    static Value Integer(std::int64_t value);
    static Value Float(double value);
    static Value DateTime(double delphiDays);
    static Value DateTime(const QDateTime& dateTime);
    static Value Text(const QString& value);
    static Value Bytes(const QByteArray& value);
    static Value Exception(const QString& message);

    ValueType isType() const { return type_; }
    bool isNull() const { return type_ == ValueType::Null; }

    bool asBoolean() const;
    std::int64_t asInteger() const;
    double asFloat() const;
    double asDateTime() const;
    QDateTime asQDateTime() const;
    QString asString() const; // text only; an exception value is read with asException
    QString asText() const { return asString(); }
    QByteArray asBytes() const;
    QString asException() const;
    // Converting readers, for answers whose senders are not strict about kinds. toText: null is
    // "", a text as it is, a Boolean "True" or "False", a number in decimal, a date and time in
    // ISO form, bytes as UTF-8, an exception its message. toBoolean: null is false, a Boolean as
    // it is, a number true unless 0, a text (or bytes, or an exception's message) true when it
    // reads "True", "T", "Yes" or "Y" in any case or a non-zero integer, false otherwise. Only a
    // record or an array has no such reading: ProtocolError.
    QString toText() const;
    bool toBoolean() const;
    // A null value reads as an empty record / array (a shared empty one).
    const Record& asRecord() const;
    const Array& asArray() const;
    // Writable access: a null value becomes an empty record / array first.
    Record& asRecord();
    Array& asArray();

    // Deep comparison; floats and date-times compare by their bits (so NaN equals itself).
    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }

private:
    [[noreturn]] void WrongType(ValueType wanted) const;

    ValueType type_ = ValueType::Null;
    bool boolean_ = false;
    std::int64_t integer_ = 0;
    double float_ = 0; // Float and DateTime
    QString text_;     // Text and Exception
    QByteArray bytes_;
    std::unique_ptr<Record> record_;
    std::unique_ptr<Array> array_;
};

// Ordered named fields. Names are compared without regard to case (Unicode simple case folding);
// setting a field that exists (in any case) replaces its value in place and keeps the first
// spelling. Empty names are refused. A field that is absent reads as null, hence as false, 0, ""
// and so on; a field of the wrong kind throws ProtocolError naming the field.
class Record
{
public:
    struct Field
    {
        QString name;
        Value value;
        bool operator==(const Field& other) const = default;
    };

    int Count() const { return static_cast<int>(fields_.size()); }
    bool isEmpty() const { return fields_.empty(); }
    const std::vector<Field>& Fields() const { return fields_; }
    const QString& FieldName(int index) const
    {
        return fields_.at(static_cast<std::size_t>(index)).name;
    }
    const Value& FieldValue(int index) const
    {
        return fields_.at(static_cast<std::size_t>(index)).value;
    }

    bool Has(QStringView name) const { return Find(name) != nullptr; }
    const Value* Find(QStringView name) const;
    Value* Find(QStringView name);
    // The field's value; a shared null value when absent.
    const Value& Get(QStringView name) const;
    const Value& operator[](QStringView name) const { return Get(name); }
    // The field's value; throws ProtocolError "Field "<name>" is missing" when absent.
    const Value& Require(QStringView name) const;

    Value& Set(const QString& name, Value value);
    bool Remove(QStringView name);
    void Clear() { fields_.clear(); }

    bool asBoolean(QStringView name) const;
    std::int64_t asInteger(QStringView name) const;
    double asFloat(QStringView name) const;
    double asDateTime(QStringView name) const;
    QDateTime asQDateTime(QStringView name) const;
    QString asString(QStringView name) const;
    QString asText(QStringView name) const { return asString(name); }
    QByteArray asBytes(QStringView name) const;
    QString asException(QStringView name) const;
    // The converting readers of Value for a field; an absent field reads as "" / false.
    QString toText(QStringView name) const;
    bool toBoolean(QStringView name) const;
    const Record& asRecord(QStringView name) const;
    const Array& asArray(QStringView name) const;

    void SetNull(const QString& name) { Set(name, Value()); }
    void SetBoolean(const QString& name, bool value) { Set(name, Value::Boolean(value)); }
    void SetInteger(const QString& name, std::int64_t value) { Set(name, Value::Integer(value)); }
    void SetFloat(const QString& name, double value) { Set(name, Value::Float(value)); }
    void SetDateTime(const QString& name, double delphiDays)
    {
        Set(name, Value::DateTime(delphiDays));
    }
    void SetDateTime(const QString& name, const QDateTime& value)
    {
        Set(name, Value::DateTime(value));
    }
    void SetString(const QString& name, const QString& value) { Set(name, Value::Text(value)); }
    void SetText(const QString& name, const QString& value) { Set(name, Value::Text(value)); }
    void SetBytes(const QString& name, const QByteArray& value) { Set(name, Value::Bytes(value)); }
    void SetException(const QString& name, const QString& value)
    {
        Set(name, Value::Exception(value));
    }
    // Puts an empty record / array under the name (replacing what was there) and returns it.
    Record& NewRecord(const QString& name);
    Array& NewArray(const QString& name);

    bool operator==(const Record& other) const = default;

private:
    friend struct detail::RecordBuilder; // the decoder appends fields it has already checked
    std::vector<Field> fields_;
};

// An ordered list of values.
class Array
{
public:
    int Count() const { return static_cast<int>(items_.size()); }
    bool isEmpty() const { return items_.empty(); }
    const std::vector<Value>& Items() const { return items_; }
    // Throws ProtocolError for an index out of range.
    const Value& At(int index) const;
    Value& At(int index);
    const Value& operator[](int index) const { return At(index); }
    Value& Add(Value value);
    void Clear() { items_.clear(); }

    bool operator==(const Array& other) const = default;

private:
    std::vector<Value> items_;
};

} // namespace cvl::rpc
