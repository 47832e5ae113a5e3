/*
 * Tests the RPC value model and its binary codec. Value holds one of null, Boolean, Integer,
 * Float, DateTime, Text, Bytes, Record, Array or Exception, and Record keeps its fields in order
 * under case-insensitive names. Encode and Decode convert to and from a versioned byte stream.
 * Decode throws ProtocolError on each malformed input tested, and both directions enforce
 * MaxDepth, MaxValues and MaxMessageBytes. The wire tests pin the exact bytes, and the round trip
 * tests require that decoding and re-encoding reproduce both the value and the bytes.
 */
#include "platform/rpc/Codec.h"
#include "platform/rpc/ProtocolError.h"
#include "platform/rpc/Value.h"

#include <QTest>
#include <cmath>
#include <limits>

using namespace cvl::rpc;

// Lets Value travel through QTest data columns.
Q_DECLARE_METATYPE(cvl::rpc::Value)

namespace {

QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// Wraps the integer 7 in `depth` one-element arrays, so depth 0 is the bare integer.
Value Nested(int depth)
{
    Value v = Value::Integer(7);
    for (int i = 0; i < depth; ++i) {
        Array a;
        a.Add(std::move(v));
        v = Value(std::move(a));
    }
    return v;
}

// `depth` arrays, one inside the other, around a null, as the wire has it.
QByteArray NestedWire(int depth)
{
    // Version byte, then per level the array tag 08 with a big-endian count of 1, then the null
    // tag 00: NestedWire(2) is 01 0800000001 0800000001 00.
    QByteArray wire = Hex("01");
    for (int i = 0; i < depth; ++i)
        wire += Hex("0800000001");
    return wire + Hex("00");
}

// The record a sign-in answer looks like, with every kind in it.
Value SampleRecord()
{
    Record r;
    r.SetBoolean(QStringLiteral("LoginVerified"), true);
    r.SetInteger(QStringLiteral("Count"), -42);
    r.SetFloat(QStringLiteral("Ratio"), 0.1);
    // A day count in the Delphi scheme whose fraction .75 is 18:00.
    r.SetDateTime(QStringLiteral("LocalTime"), 46000.75);
    // Non-ASCII text, including one character outside the BMP that UTF-8 stores in four bytes.
    r.SetString(QStringLiteral("ClientCaption"),
                QStringLiteral("Praxis M\u00fcller \u20ac \U0001F600"));
    // The explicit length 3 keeps the embedded zero byte.
    r.SetBytes(QStringLiteral("Blob"), QByteArray("\x00\xff\x10", 3));
    r.SetNull(QStringLiteral("Nothing"));
    r.SetException(QStringLiteral("Problem"), QStringLiteral("Server failed"));
    Array& files = r.NewArray(QStringLiteral("Files"));
    files.Add(Value::Text(QStringLiteral("a.exe")));
    files.Add(Value::Integer(1024));
    Record& inner = r.NewRecord(QStringLiteral("Inner"));
    // A non-ASCII field name with an empty text value.
    inner.SetString(QStringLiteral("\u00c4rger"), QString());
    return Value(std::move(r));
}

} // namespace

class TestRpcCodec : public QObject
{
    Q_OBJECT

private slots:
    void recordFieldsIgnoreCase()
    {
        Record r;
        r.SetBoolean(QStringLiteral("LoginVerified"), false);
        r.SetString(QStringLiteral("Error"), QStringLiteral("x"));
        // The same name in another case overwrites the value instead of adding a field.
        r.SetBoolean(QStringLiteral("LOGINVERIFIED"), true);
        QCOMPARE(r.Count(), 2);
        QCOMPARE(r.FieldName(0), QStringLiteral("LoginVerified")); // first spelling and place kept
        QVERIFY(r.asBoolean(QStringLiteral("loginverified")));
        QVERIFY(r.Has(QStringLiteral("error")));
        QVERIFY(r.Remove(QStringLiteral("ERROR")));
        QVERIFY(!r.Has(QStringLiteral("Error")));
        // An empty field name is refused with ProtocolError.
        QVERIFY_THROWS_EXCEPTION(ProtocolError, r.SetBoolean(QString(), true));
    }

    void absentFieldsReadEmpty()
    {
        // The sign-in answer leaves fields out; they read as false, empty text, 0.
        const Record r;
        QCOMPARE(r.asBoolean(QStringLiteral("LockedOut")), false);
        QCOMPARE(r.asString(QStringLiteral("Error")), QString());
        QCOMPARE(r.asInteger(QStringLiteral("Port")), 0);
        QCOMPARE(r.asRecord(QStringLiteral("Inner")).Count(), 0);
        QVERIFY(r.Get(QStringLiteral("Nope")).isNull());
    }

    // A sign-in answer from a server less strict about kinds: each field read by its converting
    // reader after a trip through the codec.
    void convertingReaders_data()
    {
        QTest::addColumn<Value>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("boolean");
        // Absent means the field is never set, since Set only runs for non-null values.
        QTest::newRow("absent") << Value() << "" << false;
        QTest::newRow("integer port") << Value::Integer(9020) << "9020" << true;
        // A nonzero integer reads as true and zero as false.
        QTest::newRow("integer 0") << Value::Integer(0) << "0" << false;
        QTest::newRow("text True") << Value::Text("True") << "True" << true;
        // For the Boolean, text is trimmed and its case ignored, but toText returns it untouched.
        QTest::newRow("text true blanks") << Value::Text(" true ") << " true " << true;
        QTest::newRow("text 1") << Value::Text("1") << "1" << true;
        QTest::newRow("text Y") << Value::Text("y") << "y" << true;
        QTest::newRow("text False") << Value::Text("False") << "False" << false;
        QTest::newRow("text 0") << Value::Text("0") << "0" << false;
        QTest::newRow("text other") << Value::Text("maybe") << "maybe" << false;
        QTest::newRow("Boolean true") << Value::Boolean(true) << "True" << true;
        QTest::newRow("Boolean false") << Value::Boolean(false) << "False" << false;
        QTest::newRow("float") << Value::Float(2.5) << "2.5" << true;
        // Bytes read as their text, and this one counts as true.
        QTest::newRow("bytes") << Value::Bytes("9021") << "9021" << true;
    }
    void convertingReaders()
    {
        QFETCH(Value, value);
        QFETCH(QString, text);
        QFETCH(bool, boolean);
        Record sent;
        if (!value.isNull())
            sent.Set(QStringLiteral("Field"), value);
        // Encoded and decoded first, so the readers act on what comes back from the wire; the
        // Boolean is read through a lower-case name.
        const Value received = Decode(Encode(Value(sent)));
        QCOMPARE(received.asRecord().toText(u"Field"), text);
        QCOMPARE(received.asRecord().toBoolean(u"field"), boolean);
    }

    void compositesHaveNoText()
    {
        Record r;
        r.NewRecord(QStringLiteral("Port"));
        try {
            r.toText(u"Port");
            QFAIL("no exception");
        } catch (const ProtocolError& e) {
            // The message names both the field and the kind.
            QCOMPARE(e.Message(),
                     QStringLiteral("Field \"Port\": A value of type Record has no text"));
        }
        QVERIFY_THROWS_EXCEPTION(ProtocolError, r.toBoolean(u"Port"));
    }

    void wrongKindsAreReportedClearly_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("message");
        QTest::newRow("text as Boolean")
            << QStringLiteral("ClientCaption")
            << QStringLiteral(
                   "Field \"ClientCaption\": Expected a value of type Boolean, got Text");
        QTest::newRow("Boolean as Boolean is fine") << QStringLiteral("LoginVerified") << QString();
    }
    void wrongKindsAreReportedClearly()
    {
        QFETCH(QString, field);
        QFETCH(QString, message);
        const Value v = SampleRecord();
        try {
            // asBoolean does not convert: a Text field throws, while a Boolean field returns and
            // message stays empty.
            v.asRecord().asBoolean(field);
            QVERIFY(message.isEmpty());
        } catch (const ProtocolError& e) {
            QCOMPARE(e.Message(), message);
        }
    }

    void valueKindRules()
    {
        QVERIFY_THROWS_EXCEPTION(ProtocolError, Value::Text(QStringLiteral("1")).asInteger());
        QVERIFY_THROWS_EXCEPTION(ProtocolError, Value::Exception(QStringLiteral("e")).asString());
        QVERIFY_THROWS_EXCEPTION(ProtocolError, Value::Float(1).asInteger());
        QVERIFY_THROWS_EXCEPTION(ProtocolError, Value::Boolean(true).asRecord());
        // Integer widens to float; the reverse throws.
        QCOMPARE(Value::Integer(3).asFloat(), 3.0);
        QCOMPARE(Value::Exception(QStringLiteral("boom")).isType(), rtc_Exception);
        // Equality tells -0.0 from 0.0, and a Float from a DateTime holding the same number.
        QVERIFY(Value::Float(0.0) != Value::Float(-0.0));
        QVERIFY(Value::Float(1) != Value::DateTime(1));
        Value v;
        v.asRecord().SetInteger(QStringLiteral("a"), 1); // null becomes a record on writing
        QCOMPARE(v.isType(), rtc_Record);
        const Value copy = v;
        v.asRecord().SetInteger(QStringLiteral("a"), 2);
        QCOMPARE(copy.asRecord().asInteger(QStringLiteral("a")), 1); // copies are deep
        // Require throws for a missing field, unlike the reading accessors, which return empty
        // values.
        QVERIFY_THROWS_EXCEPTION(ProtocolError, copy.asRecord().Require(QStringLiteral("b")));
        // At on an empty array throws rather than reading out of bounds.
        QVERIFY_THROWS_EXCEPTION(ProtocolError, Array().At(0));
    }

    void delphiDateTime_data()
    {
        QTest::addColumn<QDateTime>("dateTime");
        QTest::addColumn<double>("days");
        // Day 0 is 1899-12-30 at midnight, and 1900-01-01 is two days later.
        QTest::newRow("epoch") << QDateTime(QDate(1899, 12, 30), QTime(0, 0)) << 0.0;
        QTest::newRow("1900-01-01") << QDateTime(QDate(1900, 1, 1), QTime(0, 0)) << 2.0;
        QTest::newRow("2000-01-01 noon") << QDateTime(QDate(2000, 1, 1), QTime(12, 0)) << 36526.5;
        // For negative values the integer part counts days back and the fraction is the time of
        // day without a sign, so -1.25 is the day before the epoch at 06:00.
        QTest::newRow("before epoch, 6 am") << QDateTime(QDate(1899, 12, 29), QTime(6, 0)) << -1.25;
        QTest::newRow("milliseconds") << QDateTime(QDate(2026, 12, 17), QTime(3, 45, 12, 345))
                                      << 46373.0 + (3 * 3600 + 45 * 60 + 12.345) / 86400.0;
    }
    void delphiDateTime()
    {
        QFETCH(QDateTime, dateTime);
        QFETCH(double, days);
        // The tolerance of 1e-9 days is below one millisecond, which is about 1.16e-8 days.
        QVERIFY(std::fabs(ToDelphiDateTime(dateTime) - days) < 1e-9);
        QCOMPARE(FromDelphiDateTime(days), dateTime);
        QCOMPARE(Value::DateTime(dateTime).asQDateTime(), dateTime);
    }

    void delphiDateTimeOutOfRange()
    {
        // NaN, a huge day count and a date before year 1 give an invalid QDateTime, and an invalid
        // QDateTime converts to 0.
        QVERIFY(!FromDelphiDateTime(std::numeric_limits<double>::quiet_NaN()).isValid());
        QVERIFY(!FromDelphiDateTime(1e300).isValid());
        QVERIFY(!FromDelphiDateTime(-700000).isValid()); // before year 1
        QCOMPARE(ToDelphiDateTime(QDateTime()), 0.0);
    }

    void roundTrip_data()
    {
        QTest::addColumn<Value>("value");
        QTest::newRow("null") << Value();
        QTest::newRow("false") << Value::Boolean(false);
        QTest::newRow("true") << Value::Boolean(true);
        QTest::newRow("integer 0") << Value::Integer(0);
        QTest::newRow("integer -1") << Value::Integer(-1);
        // The int64 extremes check that all 64 bits survive.
        QTest::newRow("integer min") << Value::Integer(std::numeric_limits<std::int64_t>::min());
        QTest::newRow("integer max") << Value::Integer(std::numeric_limits<std::int64_t>::max());
        QTest::newRow("float") << Value::Float(3.141592653589793);
        QTest::newRow("float -0") << Value::Float(-0.0);
        QTest::newRow("float NaN") << Value::Float(std::numeric_limits<double>::quiet_NaN());
        QTest::newRow("float -inf") << Value::Float(-std::numeric_limits<double>::infinity());
        QTest::newRow("float denormal") << Value::Float(std::numeric_limits<double>::denorm_min());
        QTest::newRow("date-time") << Value::DateTime(46373.15625);
        QTest::newRow("date-time before epoch") << Value::DateTime(-1.25);
        QTest::newRow("text empty") << Value::Text(QString());
        QTest::newRow("text unicode")
            << Value::Text(QStringLiteral("\u00e9\u4e2d\U0001F600 \u20ac"));
        // A leading NUL character must not cut the text short.
        QTest::newRow("text with NUL") << Value::Text(QString(QChar(0)) + QStringLiteral("a"));
        QTest::newRow("bytes empty") << Value::Bytes(QByteArray());
        QTest::newRow("bytes binary") << Value::Bytes(QByteArray("\x00\x01\xfe\xff", 4));
        QTest::newRow("exception") << Value::Exception(QStringLiteral("Access violation at 0x00"));
        QTest::newRow("exception empty") << Value::Exception(QString());
        QTest::newRow("record empty") << Value(Record());
        QTest::newRow("array empty") << Value(Array());
        QTest::newRow("record of every kind") << SampleRecord();
        Array a;
        a.Add(SampleRecord());
        a.Add(Value());
        a.Add(Nested(3));
        QTest::newRow("array of mixed") << Value(std::move(a));
        // MaxDepth arrays deep is still accepted; one level more is refused in encodeLimits and
        // malformed.
        QTest::newRow("nested to the limit") << Nested(MaxDepth);
    }
    void roundTrip()
    {
        QFETCH(Value, value);
        const QByteArray wire = Encode(value);
        // Two checks: the value survives, and its bytes encode the same way a second time.
        QCOMPARE(Decode(wire), value);
        QCOMPARE(Encode(Decode(wire)), wire);
    }

    void recordOrderSurvives()
    {
        const Value v = SampleRecord();
        const Value decoded = Decode(Encode(v));
        const Record& back = decoded.asRecord();
        QCOMPARE(back.Count(), v.asRecord().Count());
        for (int i = 0; i < back.Count(); ++i)
            QCOMPARE(back.FieldName(i), v.asRecord().FieldName(i));
    }

    // The exact bytes: the format is a contract with the director server.
    void wireFormat_data()
    {
        QTest::addColumn<Value>("value");
        QTest::addColumn<QByteArray>("wire");
        // Each message starts with version byte 01, followed by the value's tag: 00 for null, 01
        // for Boolean, 02 for Integer and so on up to 09 for Exception.
        QTest::newRow("null") << Value() << Hex("0100");
        QTest::newRow("true") << Value::Boolean(true) << Hex("010101");
        // Integer and float payloads are eight bytes, big-endian: -2 is fffffffffffffffe, and 1.0
        // is the IEEE bit pattern 3ff0000000000000.
        QTest::newRow("integer -2") << Value::Integer(-2) << Hex("0102fffffffffffffffe");
        QTest::newRow("float 1.0") << Value::Float(1.0) << Hex("01033ff0000000000000");
        QTest::newRow("date-time 2.0") << Value::DateTime(2.0) << Hex("01044000000000000000");
        QTest::newRow("text \u00e9")
            << Value::Text(QStringLiteral("\u00e9")) << Hex("010500000002c3a9");
        QTest::newRow("bytes") << Value::Bytes(QByteArray("\x7f", 1)) << Hex("0106000000017f");
        Record r;
        r.SetBoolean(QStringLiteral("Ok"), false);
        // A record is its count, then for each field a length-prefixed name without a tag,
        // followed by the field's tagged value.
        QTest::newRow("record") << Value(r)
                                << Hex("01070000000100000002"
                                       "4f6b"
                                       "0100");
        Array a;
        a.Add(Value());
        // An array is its count followed by tagged values.
        QTest::newRow("array") << Value(a) << Hex("01080000000100");
        QTest::newRow("exception")
            << Value::Exception(QStringLiteral("E")) << Hex("01090000000145");
    }
    void wireFormat()
    {
        QFETCH(Value, value);
        QFETCH(QByteArray, wire);
        QCOMPARE(Encode(value).toHex(), wire.toHex());
        QCOMPARE(Decode(wire), value);
    }

    void malformed_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("empty");
        QTest::newRow("version only") << Hex("01") << QStringLiteral("truncated");
        // Only version 1 is accepted.
        QTest::newRow("version 0")
            << Hex("0000") << QStringLiteral("Unsupported message version 0");
        QTest::newRow("version 2")
            << Hex("0200") << QStringLiteral("Unsupported message version 2");
        QTest::newRow("tag 10") << Hex("010a") << QStringLiteral("unknown value tag 10");
        QTest::newRow("tag 255") << Hex("01ff") << QStringLiteral("unknown value tag 255");
        // The Boolean byte must be 0 or 1.
        QTest::newRow("Boolean 2") << Hex("010102") << QStringLiteral("Boolean byte 2");
        // Only seven of the eight integer bytes are present.
        QTest::newRow("integer short") << Hex("010200000000000000") << QStringLiteral("truncated");
        QTest::newRow("float short") << Hex("0103") << QStringLiteral("truncated");
        QTest::newRow("text length short") << Hex("0105000000") << QStringLiteral("truncated");
        QTest::newRow("text past end")
            << Hex("01050000000341") << QStringLiteral("runs past the end");
        // A length of ffffffff with one byte left is reported as running past the end.
        QTest::newRow("text huge length")
            << Hex("0105ffffffff41") << QStringLiteral("runs past the end");
        QTest::newRow("bytes huge length")
            << Hex("0106fffffff0") << QStringLiteral("runs past the end");
        QTest::newRow("text bad UTF-8")
            << Hex("010500000002c328") << QStringLiteral("not valid UTF-8");
        // Overlong and surrogate encodings are refused, not only broken sequences.
        QTest::newRow("text overlong UTF-8")
            << Hex("010500000002c080") << QStringLiteral("not valid UTF-8");
        QTest::newRow("text lone surrogate")
            << Hex("010500000003eda080") << QStringLiteral("not valid UTF-8");
        // A count that the remaining bytes could never hold is reported as running past the end.
        QTest::newRow("record huge count")
            << Hex("0107ffffffff") << QStringLiteral("runs past the end");
        QTest::newRow("array huge count")
            << Hex("0108ffffffff00") << QStringLiteral("runs past the end");
        QTest::newRow("array short") << Hex("010800000002"
                                            "0101")
                                     << QStringLiteral("truncated");
        // A field name of length zero.
        QTest::newRow("record empty name") << Hex("010700000001"
                                                  "00000000"
                                                  "0000")
                                           << QStringLiteral("empty field name");
        // The second name clashes with the first under the case-insensitive rule, and the error
        // quotes the second spelling.
        QTest::newRow("record name twice") << Hex("010700000002"
                                                  "0000000161"
                                                  "00"
                                                  "0000000141"
                                                  "00")
                                           << QStringLiteral("field \"A\" twice");
        QTest::newRow("record value missing") << Hex("010700000001"
                                                     "0000000161")
                                              << QStringLiteral("runs past the end");
        QTest::newRow("record second field missing") << Hex("010700000002"
                                                            "00000003616161"
                                                            "00"
                                                            "0000000162")
                                                     << QStringLiteral("truncated");
        // The message includes the number of bytes left after a complete value.
        QTest::newRow("trailing byte")
            << Hex("010000") << QStringLiteral("1 bytes after the value");
        QTest::newRow("two values")
            << Hex("0101010101") << QStringLiteral("2 bytes after the value");
        QTest::newRow("nested too deep")
            << NestedWire(MaxDepth + 1) << QStringLiteral("nested more than");
        // Reaching exactly MaxDepth is fine; the error is only about the byte left over.
        QTest::newRow("nested to the limit, then garbage")
            << NestedWire(MaxDepth) + Hex("00") << QStringLiteral("bytes after the value");
    }
    void malformed()
    {
        QFETCH(QByteArray, wire);
        QFETCH(QString, message);
        try {
            const Value v = Decode(wire);
            QFAIL(qPrintable(QStringLiteral("decoded to type %1").arg(TypeName(v.isType()))));
        } catch (const ProtocolError& e) {
            QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
        }
    }

    void everyTruncationIsRefused()
    {
        // Every strict prefix of a valid encoding, including the empty one, must throw.
        const QByteArray wire = Encode(SampleRecord());
        for (qsizetype n = 0; n < wire.size(); ++n)
            QVERIFY_THROWS_EXCEPTION(ProtocolError, Decode(wire.first(n)));
    }

    void deepNestingIsRefusedBeforeTheStackRunsOut()
    {
        // A million nested arrays would overflow the stack of a naive reader.
        QVERIFY_THROWS_EXCEPTION(ProtocolError, Decode(NestedWire(1'000'000)));
    }

    void wideRecord()
    {
        // As many fields as the limit allows: decoding stays linear, and a name repeated in
        // another case at the very end is still caught.
        const auto wideWire = [](qsizetype fields, const QByteArray& extraName) {
            QByteArray wire = Hex("0107");
            const auto putU32 = [&wire](qsizetype n) {
                for (int shift = 24; shift >= 0; shift -= 8)
                    wire.append(static_cast<char>((n >> shift) & 0xff));
            };
            // The count is big-endian; each field is a name with a null value, so the record and
            // its fields make fields + 1 values.
            putU32(fields + (extraName.isEmpty() ? 0 : 1));
            for (qsizetype i = 0; i < fields; ++i) {
                const QByteArray name = "f" + QByteArray::number(i);
                putU32(name.size());
                wire += name + Hex("00");
            }
            if (!extraName.isEmpty()) {
                putU32(extraName.size());
                wire += extraName + Hex("00");
            }
            return wire;
        };
        // MaxValues - 2 fields plus the record make MaxValues - 1 values; adding F7 reaches
        // exactly MaxValues, so only the duplicate name can cause the refusal.
        const QByteArray wire = wideWire(MaxValues - 2, QByteArray());
        const Value wide = Decode(wire);
        QCOMPARE(wide.asRecord().Count(), MaxValues - 2);
        // Looked up in upper case, so the case-insensitive lookup also holds on a record this
        // wide.
        QVERIFY(wide.asRecord().Has(QStringLiteral("F99997")));
        QCOMPARE(Encode(wide), wire);
        const QByteArray twice = wideWire(MaxValues - 2, "F7");
        try {
            Decode(twice);
            QFAIL("accepted");
        } catch (const ProtocolError& e) {
            QVERIFY2(e.Message().contains(QStringLiteral("field \"F7\" twice")),
                     qPrintable(e.Message()));
        }
    }

    void encodeLimits()
    {
        QVERIFY_THROWS_EXCEPTION(ProtocolError, Encode(Nested(MaxDepth + 1)));
        // Bytes of MaxMessageBytes, plus the version, tag and length, exceed the limit.
        QVERIFY_THROWS_EXCEPTION(ProtocolError,
                                 Encode(Value::Bytes(QByteArray(MaxMessageBytes, 'x'))));
        Array many;
        for (qsizetype i = 0; i < MaxValues; ++i)
            many.Add(Value());
        // MaxValues nulls plus the array come to MaxValues + 1 values; one null fewer is accepted
        // below.
        QVERIFY_THROWS_EXCEPTION(ProtocolError,
                                 Encode(Value(many))); // the array itself is one more
        many.Clear();
        for (qsizetype i = 0; i + 1 < MaxValues; ++i)
            many.Add(Value());
        QCOMPARE(Decode(Encode(Value(many))).asArray().Count(), MaxValues - 1);
    }

    void oversizedInputIsRefused()
    {
        QByteArray wire = Hex("0106");
        wire += Hex("01000000"); // 16 MiB of bytes: the whole message is then over the limit
        wire += QByteArray(MaxMessageBytes, 'x');
        try {
            Decode(wire);
            QFAIL("accepted");
        } catch (const ProtocolError& e) {
            QVERIFY2(e.Message().contains(QStringLiteral("over the limit")),
                     qPrintable(e.Message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestRpcCodec)
#include "tst_rpc_codec.moc"
