/*
 * Encodes a value tree into bytes and decodes it back: a version byte, then each value as a tag
 * byte (its ValueType) followed by its data. Fixed-size numbers are 8 bytes big-endian, while
 * texts, byte strings and field names carry a 4-byte length, and records and arrays a 4-byte count
 * before their members. Writer and Reader enforce the same limits on size, value count, nesting
 * depth and field-name length, and every breach or malformed input throws ProtocolError.
 */
#include "platform/rpc/Codec.h"

#include "platform/rpc/BigEndian.h"
#include "platform/rpc/ProtocolError.h"

#include <QSet>
#include <QStringDecoder>
#include <bit>

namespace cvl::rpc {

namespace detail {

// Adds a field straight to the record's field list; the decoder has already checked the name for
// emptiness, length and case-blind duplicates.
struct RecordBuilder
{
    static void Append(Record& record, QString name, Value value)
    {
        record.fields_.push_back(Record::Field{std::move(name), std::move(value)});
    }
};

} // namespace detail

namespace {

class Writer
{
public:
    QByteArray out;

    void Byte(std::uint8_t b) { out.append(static_cast<char>(b)); }
    void U32(std::uint32_t v) { PutBigEndian(out, v, 4); }
    void U64(std::uint64_t v) { PutBigEndian(out, v, 8); }
    // Example: "abc" is written as 00 00 00 03 followed by its three bytes.
    void Blob(QByteArrayView bytes)
    {
        CheckRoom(4 + bytes.size());
        U32(static_cast<std::uint32_t>(bytes.size()));
        out.append(bytes);
    }
    // Compares against the room left instead of adding to the size, so a huge `more` cannot
    // overflow.
    void CheckRoom(qsizetype more) const
    {
        if (more > MaxMessageBytes - out.size())
            throw ProtocolError(QStringLiteral("The value is too large to send (over %1 bytes)")
                                    .arg(MaxMessageBytes));
    }

    void WriteValue(const rpc::Value& v, int depth)
    {
        // Every value counts, nested ones included, so the limit bounds the whole tree.
        if (++values_ > MaxValues)
            throw ProtocolError(
                QStringLiteral("The value holds more than %1 values").arg(MaxValues));
        CheckRoom(1);
        Byte(static_cast<std::uint8_t>(v.isType()));
        switch (v.isType()) {
        case ValueType::Null:
            break;
        case ValueType::Boolean:
            CheckRoom(1);
            Byte(v.asBoolean() ? 1 : 0);
            break;
        case ValueType::Integer:
            CheckRoom(8);
            // The cast keeps the two's-complement bits; the reader casts them back, so negative
            // numbers survive.
            U64(static_cast<std::uint64_t>(v.asInteger()));
            break;
        case ValueType::Float:
            CheckRoom(8);
            U64(std::bit_cast<std::uint64_t>(v.asFloat()));
            break;
        case ValueType::DateTime:
            CheckRoom(8);
            // A DateTime travels as the same 8-byte bit pattern as a Float.
            U64(std::bit_cast<std::uint64_t>(v.asDateTime()));
            break;
        case ValueType::Text:
            Blob(v.asString().toUtf8());
            break;
        case ValueType::Exception:
            Blob(v.asException().toUtf8());
            break;
        case ValueType::Bytes:
            Blob(v.asBytes());
            break;
        case ValueType::Record: {
            Nest(depth);
            const Record& r = v.asRecord();
            CheckRoom(4);
            U32(static_cast<std::uint32_t>(r.Count()));
            for (const Record::Field& f : r.Fields()) {
                const QByteArray name = f.name.toUtf8();
                // The reader refuses the same names, so they are refused before sending.
                if (name.isEmpty() || name.size() > MaxNameBytes)
                    throw ProtocolError(QStringLiteral("Field name \"%1\" is empty or too long")
                                            .arg(f.name.left(40)));
                Blob(name);
                WriteValue(f.value, depth + 1);
            }
            break;
        }
        case ValueType::Array: {
            Nest(depth);
            const Array& a = v.asArray();
            CheckRoom(4);
            U32(static_cast<std::uint32_t>(a.Count()));
            for (const rpc::Value& item : a.Items())
                WriteValue(item, depth + 1);
            break;
        }
        }
    }

private:
    // The top value is depth 0 and each member is one deeper, so containers may sit only at depths
    // below MaxDepth.
    static void Nest(int depth)
    {
        if (depth >= MaxDepth)
            throw ProtocolError(
                QStringLiteral("The value is nested more than %1 deep").arg(MaxDepth));
    }

    qsizetype values_ = 0;
};

// True when the item was new, told by the change of size, so one lookup serves both the test and
// the insert.
bool Insert(QSet<QString>& set, const QString& item)
{
    const auto before = set.size();
    set.insert(item);
    return set.size() != before;
}

// Reads a message from the front, checking each length against the bytes left before reading, so a
// short or lying message throws instead of reading past the end.
class Reader
{
public:
    explicit Reader(QByteArrayView data) : data_(data) {}

    bool AtEnd() const { return pos_ == data_.size(); }
    qsizetype Left() const { return data_.size() - pos_; }

    std::uint8_t Byte()
    {
        Need(1);
        return static_cast<std::uint8_t>(data_[pos_++]);
    }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Fixed(4)); }
    std::uint64_t U64() { return Fixed(8); }
    // The view points into the message data and is valid only as long as that data.
    QByteArrayView Blob(const char* what)
    {
        const std::uint32_t length = U32();
        if (length > static_cast<std::uint64_t>(Left()))
            throw ProtocolError(
                QStringLiteral("Malformed message: %1 of %2 bytes runs past the end")
                    .arg(QString::fromLatin1(what))
                    .arg(length));
        QByteArrayView bytes = data_.sliced(pos_, length);
        pos_ += length;
        return bytes;
    }
    QString Utf8(const char* what)
    {
        const QByteArrayView bytes = Blob(what);
        // Stateless, so each blob is checked on its own; hasError catches invalid or cut-off
        // sequences.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(bytes);
        if (decoder.hasError())
            throw ProtocolError(QStringLiteral("Malformed message: %1 is not valid UTF-8")
                                    .arg(QString::fromLatin1(what)));
        return text;
    }

    rpc::Value ReadValue(int depth)
    {
        if (++values_ > MaxValues)
            throw ProtocolError(QStringLiteral("Message holds more than %1 values").arg(MaxValues));
        const std::uint8_t tag = Byte();
        switch (tag) {
        case static_cast<std::uint8_t>(ValueType::Null):
            return {};
        case static_cast<std::uint8_t>(ValueType::Boolean): {
            const std::uint8_t b = Byte();
            // Only 0 and 1 are accepted, so each Boolean has one encoding.
            if (b > 1)
                throw ProtocolError(QStringLiteral("Malformed message: Boolean byte %1").arg(b));
            return rpc::Value::Boolean(b == 1);
        }
        case static_cast<std::uint8_t>(ValueType::Integer):
            return rpc::Value::Integer(static_cast<std::int64_t>(U64()));
        case static_cast<std::uint8_t>(ValueType::Float):
            return rpc::Value::Float(std::bit_cast<double>(U64()));
        case static_cast<std::uint8_t>(ValueType::DateTime):
            return rpc::Value::DateTime(std::bit_cast<double>(U64()));
        case static_cast<std::uint8_t>(ValueType::Text):
            return rpc::Value::Text(Utf8("text"));
        case static_cast<std::uint8_t>(ValueType::Exception):
            return rpc::Value::Exception(Utf8("exception text"));
        case static_cast<std::uint8_t>(ValueType::Bytes):
            return rpc::Value::Bytes(Blob("byte string").toByteArray());
        case static_cast<std::uint8_t>(ValueType::Record): {
            Nest(depth);
            // Example: with 60 bytes left a record may claim at most 10 fields. A larger count
            // throws before anything is allocated.
            const std::uint32_t count = U32();
            // Each field takes at least a name length, one name byte and a tag.
            if (count > static_cast<std::uint64_t>(Left() / 6))
                throw ProtocolError(
                    QStringLiteral("Malformed message: record of %1 fields runs past the end")
                        .arg(count));
            Record r;
            // Names seen, case-folded: a linear search per field would make a wide record cost
            // quadratic time.
            QSet<QString> seen;
            for (std::uint32_t i = 0; i < count; ++i) {
                const QString name = Utf8("field name");
                if (name.isEmpty())
                    throw ProtocolError("Malformed message: empty field name");
                if (name.toUtf8().size() > MaxNameBytes)
                    throw ProtocolError(
                        QStringLiteral("Malformed message: field name over %1 bytes")
                            .arg(MaxNameBytes));
                // Case-folded, so "Name" and "NAME" count as the same field.
                if (!Insert(seen, name.toCaseFolded()))
                    throw ProtocolError(
                        QStringLiteral("Malformed message: field \"%1\" twice").arg(name));
                detail::RecordBuilder::Append(r, name, ReadValue(depth + 1));
            }
            return rpc::Value(std::move(r));
        }
        case static_cast<std::uint8_t>(ValueType::Array): {
            Nest(depth);
            const std::uint32_t count = U32();
            // Each value takes at least its tag byte, so the count cannot exceed the bytes left.
            if (count > static_cast<std::uint64_t>(Left()))
                throw ProtocolError(
                    QStringLiteral("Malformed message: array of %1 values runs past the end")
                        .arg(count));
            Array a;
            for (std::uint32_t i = 0; i < count; ++i)
                a.Add(ReadValue(depth + 1));
            return rpc::Value(std::move(a));
        }
        default:
            throw ProtocolError(QStringLiteral("Malformed message: unknown value tag %1").arg(tag));
        }
    }

private:
    std::uint64_t Fixed(int bytes)
    {
        Need(bytes);
        const std::uint64_t v = GetBigEndian(data_, pos_, bytes);
        pos_ += bytes;
        return v;
    }
    void Need(qsizetype n) const
    {
        if (Left() < n)
            throw ProtocolError("Malformed message: truncated");
    }
    static void Nest(int depth)
    {
        if (depth >= MaxDepth)
            throw ProtocolError(
                QStringLiteral("Malformed message: nested more than %1 deep").arg(MaxDepth));
    }

    QByteArrayView data_;
    qsizetype pos_ = 0;
    qsizetype values_ = 0;
};

} // namespace

// The version byte comes first, so Decode can refuse other layouts before reading any value.
QByteArray Encode(const Value& value)
{
    Writer w;
    w.Byte(CodecVersion);
    w.WriteValue(value, 0);
    return w.out;
}

Value Decode(QByteArrayView data)
{
    // The size limit is checked before any parsing.
    if (data.size() > MaxMessageBytes)
        throw ProtocolError(QStringLiteral("Message of %1 bytes is over the limit of %2")
                                .arg(data.size())
                                .arg(MaxMessageBytes));
    Reader r(data);
    if (r.AtEnd())
        throw ProtocolError("Malformed message: empty");
    const std::uint8_t version = r.Byte();
    if (version != CodecVersion)
        throw ProtocolError(QStringLiteral("Unsupported message version %1 (expected %2)")
                                .arg(version)
                                .arg(CodecVersion));
    Value value = r.ReadValue(0);
    // Bytes after the one value make the whole message invalid.
    if (!r.AtEnd())
        throw ProtocolError(
            QStringLiteral("Malformed message: %1 bytes after the value").arg(r.Left()));
    return value;
}

} // namespace cvl::rpc
