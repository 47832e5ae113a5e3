/*
 * Implements the dynamic Value used for call parameters and results. Record (fields found by
 * case-insensitive name) and Array (an indexed list) nest inside a Value through owned pointers.
 * The typed readers treat Null as the empty form of any type and throw ProtocolError on any other
 * mismatch; Record's readers add the field's name to that error. Date-times are stored as day
 * counts from 30 December 1899, with the time of day as the fraction, and converted to and from
 * QDateTime here. Copying deep-copies nested records and arrays, and moving leaves the source
 * Null.
 */
#include "platform/rpc/Value.h"

#include "platform/rpc/ProtocolError.h"

#include <QTimeZone>
#include <bit>
#include <cmath>

namespace cvl::rpc {

namespace {

// These shared constants let the const readers return a reference for a Null value or an absent
// field without allocating.
const Value& SharedNull()
{
    static const Value null;
    return null;
}

const Record& SharedEmptyRecord()
{
    static const Record empty;
    return empty;
}

const Array& SharedEmptyArray()
{
    static const Array empty;
    return empty;
}

const QDate& DelphiEpoch()
{
    static const QDate epoch(1899, 12, 30);
    return epoch;
}

// Milliseconds in one day.
constexpr double MsPerDay = 86'400'000.0;

// Runs a typed read of a field, naming the field when the kind is wrong.
template <typename F> auto ReadField(QStringView name, const Value& value, F read)
{
    // Only ProtocolError is rewrapped. For example, reading Text from field "n" as an integer
    // gives: Field "n": Expected a value of type Integer, got Text.
    try {
        return read(value);
    } catch (const ProtocolError& e) {
        throw ProtocolError(QStringLiteral("Field \"%1\": %2").arg(name, e.Message()));
    }
}

} // namespace

QString TypeName(ValueType type)
{
    switch (type) {
    case ValueType::Null:
        return QStringLiteral("Null");
    case ValueType::Boolean:
        return QStringLiteral("Boolean");
    case ValueType::Integer:
        return QStringLiteral("Integer");
    case ValueType::Float:
        return QStringLiteral("Float");
    case ValueType::DateTime:
        return QStringLiteral("DateTime");
    case ValueType::Text:
        return QStringLiteral("Text");
    case ValueType::Bytes:
        return QStringLiteral("Bytes");
    case ValueType::Record:
        return QStringLiteral("Record");
    case ValueType::Array:
        return QStringLiteral("Array");
    case ValueType::Exception:
        return QStringLiteral("Exception");
    }
    return QStringLiteral("Unknown");
}

double ToDelphiDateTime(const QDateTime& dateTime)
{
    // An invalid date-time maps to 0, which is the epoch itself.
    if (!dateTime.isValid())
        return 0;
    // For 31 December 1899 12:00: days 1, fraction 0.5, result 1.5. For 29 December 1899 06:00:
    // days -1, fraction 0.25, result -1.25.
    const qint64 days = DelphiEpoch().daysTo(dateTime.date());
    const double fraction = dateTime.time().msecsSinceStartOfDay() / MsPerDay;
    // Before the epoch Delphi keeps the time of day as a positive fraction of a negative count.
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

QDateTime FromDelphiDateTime(double days)
{
    // NaN, infinity and counts beyond ±3,000,000 days give an invalid QDateTime before any
    // conversion to an integer.
    if (!std::isfinite(days) || std::fabs(days) > 3'000'000)
        return {};
    double whole = std::trunc(days);
    // The fraction is taken as a magnitude, matching the sign rule of ToDelphiDateTime: -1.25
    // gives whole -1 and 21,600,000 ms (06:00).
    double ms = std::round(std::fabs(days - whole) * MsPerDay);
    // Rounding can reach a full day. 0.9999999999 gives 86,400,000 ms, so the date moves one day
    // further from the epoch and the time becomes midnight.
    if (ms >= MsPerDay) {
        ms -= MsPerDay;
        whole += days >= 0 ? 1 : -1;
    }
    const QDate date = DelphiEpoch().addDays(static_cast<qint64>(whole));
    // Only years 1 to 9999 are accepted.
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return {};
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

Value::Value() noexcept = default;
Value::~Value() = default;

// Copies every member whatever the type, and deep-copies a nested record or array, so the copy
// shares no nested data with the original.
Value::Value(const Value& other)
    : type_(other.type_), boolean_(other.boolean_), integer_(other.integer_), float_(other.float_),
      text_(other.text_), bytes_(other.bytes_),
      record_(other.record_ ? std::make_unique<Record>(*other.record_) : nullptr),
      array_(other.array_ ? std::make_unique<Array>(*other.array_) : nullptr)
{
}

Value::Value(Value&& other) noexcept
    : type_(other.type_), boolean_(other.boolean_), integer_(other.integer_), float_(other.float_),
      text_(std::move(other.text_)), bytes_(std::move(other.bytes_)),
      record_(std::move(other.record_)), array_(std::move(other.array_))
{
    // The source is set to Null, so it no longer claims a type whose data has moved out.
    other.type_ = ValueType::Null;
}

Value& Value::operator=(const Value& other)
{
    if (this != &other) {
        // Copy first, then move: if the deep copy throws, this value stays unchanged.
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept
{
    if (this != &other) {
        type_ = other.type_;
        boolean_ = other.boolean_;
        integer_ = other.integer_;
        float_ = other.float_;
        text_ = std::move(other.text_);
        bytes_ = std::move(other.bytes_);
        record_ = std::move(other.record_);
        array_ = std::move(other.array_);
        other.type_ = ValueType::Null;
    }
    return *this;
}

Value::Value(Record record)
    : type_(ValueType::Record), record_(std::make_unique<Record>(std::move(record)))
{
}

Value::Value(Array array)
    : type_(ValueType::Array), array_(std::make_unique<Array>(std::move(array)))
{
}

Value Value::Boolean(bool value)
{
    Value v;
    v.type_ = ValueType::Boolean;
    v.boolean_ = value;
    return v;
}

Value Value::Integer(std::int64_t value)
{
    Value v;
    v.type_ = ValueType::Integer;
    v.integer_ = value;
    return v;
}

Value Value::Float(double value)
{
    Value v;
    v.type_ = ValueType::Float;
    v.float_ = value;
    return v;
}

Value Value::DateTime(double delphiDays)
{
    Value v;
    v.type_ = ValueType::DateTime;
    v.float_ = delphiDays;
    return v;
}

Value Value::DateTime(const QDateTime& dateTime)
{
    return DateTime(ToDelphiDateTime(dateTime));
}

Value Value::Text(const QString& value)
{
    Value v;
    v.type_ = ValueType::Text;
    v.text_ = value;
    return v;
}

Value Value::Bytes(const QByteArray& value)
{
    Value v;
    v.type_ = ValueType::Bytes;
    v.bytes_ = value;
    return v;
}

Value Value::Exception(const QString& message)
{
    Value v;
    v.type_ = ValueType::Exception;
    v.text_ = message;
    return v;
}

// Always throws, so a typed reader reaches its return only when the type matched.
void Value::WrongType(ValueType wanted) const
{
    throw ProtocolError(QStringLiteral("Expected a value of type %1, got %2")
                            .arg(TypeName(wanted), TypeName(type_)));
}

bool Value::asBoolean() const
{
    if (type_ == ValueType::Null)
        return false;
    if (type_ != ValueType::Boolean)
        WrongType(ValueType::Boolean);
    return boolean_;
}

std::int64_t Value::asInteger() const
{
    if (type_ == ValueType::Null)
        return 0;
    if (type_ != ValueType::Integer)
        WrongType(ValueType::Integer);
    return integer_;
}

double Value::asFloat() const
{
    if (type_ == ValueType::Null)
        return 0;
    // An Integer is widened to double, so an integer is accepted where a float is expected;
    // asInteger does not accept a Float.
    if (type_ == ValueType::Integer)
        return static_cast<double>(integer_);
    if (type_ != ValueType::Float)
        WrongType(ValueType::Float);
    return float_;
}

double Value::asDateTime() const
{
    if (type_ == ValueType::Null)
        return 0;
    if (type_ != ValueType::DateTime)
        WrongType(ValueType::DateTime);
    return float_;
}

QDateTime Value::asQDateTime() const
{
    if (type_ == ValueType::Null)
        return {};
    // A DateTime outside the range that FromDelphiDateTime accepts gives an invalid QDateTime
    // instead of throwing.
    return FromDelphiDateTime(asDateTime());
}

QString Value::asString() const
{
    if (type_ == ValueType::Null)
        return {};
    if (type_ != ValueType::Text)
        WrongType(ValueType::Text);
    return text_;
}

QString Value::toText() const
{
    switch (type_) {
    case ValueType::Null:
        return {};
    case ValueType::Boolean:
        return boolean_ ? QStringLiteral("True") : QStringLiteral("False");
    case ValueType::Integer:
        return QString::number(integer_);
    case ValueType::Float:
        // Fifteen significant digits, so 0.1 prints as 0.1 rather than its full binary expansion.
        return QString::number(float_, 'g', 15);
    case ValueType::DateTime:
        return asQDateTime().toString(Qt::ISODate);
    case ValueType::Text:
    case ValueType::Exception:
        return text_;
    case ValueType::Bytes:
        return QString::fromUtf8(bytes_);
    case ValueType::Record:
    case ValueType::Array:
        break;
    }
    // Record and Array have no text form and land here.
    throw ProtocolError(QStringLiteral("A value of type %1 has no text").arg(TypeName(type_)));
}

bool Value::toBoolean() const
{
    switch (type_) {
    case ValueType::Null:
        return false;
    case ValueType::Boolean:
        return boolean_;
    case ValueType::Integer:
        return integer_ != 0;
    case ValueType::Float:
    case ValueType::DateTime:
        return float_ != 0;
    default:
        break;
    }
    // Text, Bytes and Exception are judged by their trimmed text. "yes", " t " and "12" give true,
    // while "0", "no" and "1.5" give false; a Record or Array throws from toText.
    const QString text = toText().trimmed();
    for (const char* yes : {"True", "T", "Yes", "Y"}) {
        if (text.compare(QLatin1String(yes), Qt::CaseInsensitive) == 0)
            return true;
    }
    bool isNumber = false;
    const qlonglong number = text.toLongLong(&isNumber);
    return isNumber && number != 0;
}

QByteArray Value::asBytes() const
{
    if (type_ == ValueType::Null)
        return {};
    if (type_ != ValueType::Bytes)
        WrongType(ValueType::Bytes);
    return bytes_;
}

QString Value::asException() const
{
    if (type_ == ValueType::Null)
        return {};
    if (type_ != ValueType::Exception)
        WrongType(ValueType::Exception);
    return text_;
}

const Record& Value::asRecord() const
{
    if (type_ == ValueType::Null)
        return SharedEmptyRecord();
    if (type_ != ValueType::Record)
        WrongType(ValueType::Record);
    return *record_;
}

const Array& Value::asArray() const
{
    if (type_ == ValueType::Null)
        return SharedEmptyArray();
    if (type_ != ValueType::Array)
        WrongType(ValueType::Array);
    return *array_;
}

// Unlike the const form, this turns a Null value into an empty record in place, so a caller can
// fill it; any other type still throws.
Record& Value::asRecord()
{
    if (type_ == ValueType::Null) {
        type_ = ValueType::Record;
        record_ = std::make_unique<Record>();
    }
    if (type_ != ValueType::Record)
        WrongType(ValueType::Record);
    return *record_;
}

Array& Value::asArray()
{
    if (type_ == ValueType::Null) {
        type_ = ValueType::Array;
        array_ = std::make_unique<Array>();
    }
    if (type_ != ValueType::Array)
        WrongType(ValueType::Array);
    return *array_;
}

bool Value::operator==(const Value& other) const
{
    if (type_ != other.type_)
        return false;
    switch (type_) {
    case ValueType::Null:
        return true;
    case ValueType::Boolean:
        return boolean_ == other.boolean_;
    case ValueType::Integer:
        return integer_ == other.integer_;
    case ValueType::Float:
    case ValueType::DateTime:
        // Floats and date-times compare by bit pattern, so a NaN equals an identical NaN, while
        // 0.0 and -0.0 differ.
        return std::bit_cast<std::uint64_t>(float_) == std::bit_cast<std::uint64_t>(other.float_);
    case ValueType::Text:
    case ValueType::Exception:
        return text_ == other.text_;
    case ValueType::Bytes:
        return bytes_ == other.bytes_;
    case ValueType::Record:
        // Nested records and arrays are compared by content, not by pointer.
        return *record_ == *other.record_;
    case ValueType::Array:
        return *array_ == *other.array_;
    }
    return false;
}

// A linear search that returns the first field whose name matches without regard to case; Set
// never adds a second field under a matching name.
const Value* Record::Find(QStringView name) const
{
    for (const Field& f : fields_) {
        if (QStringView(f.name).compare(name, Qt::CaseInsensitive) == 0)
            return &f.value;
    }
    return nullptr;
}

Value* Record::Find(QStringView name)
{
    return const_cast<Value*>(std::as_const(*this).Find(name));
}

const Value& Record::Get(QStringView name) const
{
    const Value* v = Find(name);
    // An absent field reads as the shared Null, so the typed readers return their type's empty
    // value for it.
    return v ? *v : SharedNull();
}

const Value& Record::Require(QStringView name) const
{
    const Value* v = Find(name);
    if (!v)
        throw ProtocolError(QStringLiteral("Field \"%1\" is missing").arg(name));
    return *v;
}

Value& Record::Set(const QString& name, Value value)
{
    if (name.isEmpty())
        throw ProtocolError("A record field needs a name");
    // Setting an existing name replaces its value in place and keeps the field's position and
    // first spelling: setting "ID" after "id" keeps the name "id".
    if (Value* existing = Find(name)) {
        *existing = std::move(value);
        return *existing;
    }
    fields_.push_back(Field{name, std::move(value)});
    return fields_.back().value;
}

bool Record::Remove(QStringView name)
{
    for (auto it = fields_.begin(); it != fields_.end(); ++it) {
        if (QStringView(it->name).compare(name, Qt::CaseInsensitive) == 0) {
            fields_.erase(it);
            return true;
        }
    }
    return false;
}

bool Record::asBoolean(QStringView name) const
{
    return ReadField(name, Get(name), [](const Value& v) { return v.asBoolean(); });
}

std::int64_t Record::asInteger(QStringView name) const
{
    return ReadField(name, Get(name), [](const Value& v) { return v.asInteger(); });
}

double Record::asFloat(QStringView name) const
{
    return ReadField(name, Get(name), [](const Value& v) { return v.asFloat(); });
}

double Record::asDateTime(QStringView name) const
{
    return ReadField(name, Get(name), [](const Value& v) { return v.asDateTime(); });
}

QDateTime Record::asQDateTime(QStringView name) const
{
    return ReadField(name, Get(name), [](const Value& v) { return v.asQDateTime(); });
}

QString Record::asString(QStringView name) const
{
    return ReadField(name, Get(name), [](const Value& v) { return v.asString(); });
}

QString Record::toText(QStringView name) const
{
    return ReadField(name, Get(name), [](const Value& v) { return v.toText(); });
}

bool Record::toBoolean(QStringView name) const
{
    return ReadField(name, Get(name), [](const Value& v) { return v.toBoolean(); });
}

QByteArray Record::asBytes(QStringView name) const
{
    return ReadField(name, Get(name), [](const Value& v) { return v.asBytes(); });
}

QString Record::asException(QStringView name) const
{
    return ReadField(name, Get(name), [](const Value& v) { return v.asException(); });
}

const Record& Record::asRecord(QStringView name) const
{
    // The lambda returns a pointer because ReadField's auto return type would otherwise turn the
    // reference into a copy of the record.
    return *ReadField(name, Get(name), [](const Value& v) { return &v.asRecord(); });
}

const Array& Record::asArray(QStringView name) const
{
    return *ReadField(name, Get(name), [](const Value& v) { return &v.asArray(); });
}

Record& Record::NewRecord(const QString& name)
{
    // Set replaces any field of that name with an empty record; asRecord on the stored value then
    // returns that record for filling.
    return Set(name, Value(Record())).asRecord();
}

Array& Record::NewArray(const QString& name)
{
    return Set(name, Value(Array())).asArray();
}

const Value& Array::At(int index) const
{
    // A negative or past-the-end index throws ProtocolError instead of reading out of range.
    if (index < 0 || index >= Count())
        throw ProtocolError(
            QStringLiteral("Array index %1 out of range (count %2)").arg(index).arg(Count()));
    return items_[static_cast<std::size_t>(index)];
}

Value& Array::At(int index)
{
    return const_cast<Value&>(std::as_const(*this).At(index));
}

Value& Array::Add(Value value)
{
    items_.push_back(std::move(value));
    return items_.back();
}

} // namespace cvl::rpc
