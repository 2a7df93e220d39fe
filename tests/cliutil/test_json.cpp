// The JSON writer against QJsonDocument::Compact, which wrote --json before: every value is
// built once in ours, turned into the Qt value of the same type, and both texts must be equal.

#include "cliutil/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

using cliutil::json::Array;
using cliutil::json::Object;
using cliutil::json::Value;

namespace {

// Rebuilds a value as the Qt value of the same kind, recursing through arrays and objects, so Qt
// writes from exactly the data ours wrote.
QJsonValue toQt(const Value &v)
{
    switch (v.type()) {
    case Value::Type::NullValue:
        return QJsonValue(QJsonValue::Null);
    case Value::Type::BoolValue:
        return v.toBool();
    case Value::Type::IntegerValue:
        return static_cast<qint64>(v.toInteger());
    case Value::Type::DoubleValue:
        return v.toDouble();
    case Value::Type::StringValue:
        // The length is passed explicitly, so a string with an embedded NUL, like "nul \0 inside",
        // reaches Qt whole.
        return QString::fromUtf8(v.toString().data(), static_cast<qsizetype>(v.toString().size()));
    case Value::Type::ArrayValue: {
        QJsonArray a;
        for (const Value &item : v.toArray())
            a.append(toQt(item));
        return a;
    }
    case Value::Type::ObjectValue: {
        QJsonObject o;
        // Objects are rebuilt member by member from ours, after ours has already merged any
        // repeated key.
        for (const auto &[key, member] : v.toObject().members())
            o.insert(QString::fromStdString(key), toQt(member));
        return o;
    }
    }
    // Reached only if type() returns a value outside the enumeration; it yields Qt's null.
    return {};
}

// Qt writes only arrays and objects as documents: a lone value is compared inside an array.
std::string qtCompact(const Value &v)
{
    // A scalar goes into a one-element array, since Qt writes documents only of objects and
    // arrays.
    const QJsonValue q = toQt(v);
    const QJsonDocument d = q.isObject()  ? QJsonDocument(q.toObject())
                            : q.isArray() ? QJsonDocument(q.toArray())
                                          : QJsonDocument(QJsonArray{q});
    return d.toJson(QJsonDocument::Compact).toStdString();
}

void expectSame(const Value &v)
{
    // Ours wraps a scalar in an array the same way. Both texts are then "[...]", and the scalar's
    // own text is compared exactly.
    const bool alone = v.type() != Value::Type::ObjectValue && v.type() != Value::Type::ArrayValue;
    const std::string ours = cliutil::json::compact(alone ? Value(Array{v}) : v);
    EXPECT_EQ(ours, qtCompact(v));
}

} // namespace

TEST(Json, NumbersAsQt)
{
    // The table covers signed zero, sums that are not exact in binary such as 0.2 + 0.1, values
    // from 5e-324 up to the largest double, both sides of 2^53, where whole numbers stop being
    // exact, and infinities and NaN, which JSON has no number for. Ours must write whatever Qt
    // writes for each.
    const double max = std::numeric_limits<double>::max();
    const double table[] = {25.3,
                            -0.5,
                            25,
                            0,
                            -0.0,
                            0.1,
                            0.2 + 0.1,
                            1.0 / 3,
                            -2048,
                            3276.7,
                            -3276.8,
                            12.345,
                            99999,
                            100000,
                            123456,
                            1e15,
                            1e16,
                            1e17,
                            123456789012.0,
                            1e21,
                            1.5e300,
                            1e-4,
                            1e-5,
                            0.000123,
                            1.25e-7,
                            5e-324,
                            max,
                            -max,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            9007199254740992.0,
                            9007199254740993.0,
                            9007199254740994.0,
                            9.1e15,
                            -9.1e15,
                            1e18,
                            9.3e18,
                            1.8e19,
                            1e10,
                            12345678901.5,
                            0.5e-3};
    // SCOPED_TRACE prints the failing value itself.
    for (const double d : table) {
        SCOPED_TRACE(d);
        expectSame(Value(d));
    }
    // Random bit patterns: every exponent, every digit count.
    std::mt19937_64 random(27);
    // Fixed seed 27, so a failure reported with its index repeats on every run. The
    // thermometer-sized value works like this: random() % 200000 is 0..199999, minus 100000 gives
    // -100000..99999, and dividing by 100 gives -1000.00 to 999.99 in steps of 0.01.
    for (int i = 0; i < 20000; ++i) {
        // Reinterpreting 64 random bits yields subnormals, infinities and NaNs as well as ordinary
        // numbers of every exponent.
        const double d = std::bit_cast<double>(random());
        SCOPED_TRACE(i);
        expectSame(Value(d));
        // Numbers of a thermometer's size, in tenths and hundredths.
        expectSame(Value(static_cast<double>(static_cast<int>(random() % 200000) - 100000) / 100));
    }
}

TEST(Json, IntegersAndOtherScalarsAsQt)
{
    // The integer cases include the 64-bit extremes. std::uint8_t{200} must come out as the number
    // 200, and Value() is compared as whatever type it reports.
    const Value table[] = {Value(0),
                           Value(-1),
                           Value(247),
                           Value(std::uint8_t{200}),
                           Value(std::numeric_limits<std::int64_t>::max()),
                           Value(std::numeric_limits<std::int64_t>::min()),
                           Value(true),
                           Value(false),
                           Value(nullptr),
                           Value()};
    for (const Value &v : table)
        expectSame(v);
}

TEST(Json, StringsAsQt)
{
    // Bytes 1 to 127 cover every ASCII control and printable character except NUL, which has its
    // own case. Each must be escaped, or left alone, exactly as Qt does.
    std::string everyByte;
    for (int b = 1; b < 128; ++b)
        everyByte += static_cast<char>(b);
    // The last five strings are not valid UTF-8, so ours must replace their bytes in the same
    // places and as many times as Qt does.
    const std::string table[] = {
        "",
        "COM1",
        "quote \" backslash \\ slash /",
        std::string("nul \0 inside", 12),
        everyByte,
        "\x7f delete",
        "端口不支持此波特率",     // three-byte UTF-8
        "°C ±0.3 Grüße",          // two-byte
        "\xF0\x9F\x8C\xA1 emoji", // four-byte
        "cut \xE7\xAB",           // a sequence cut short
        "lone \x80 continuation and \xFF",
        "overlong \xC0\xAF and \xE0\x80\xAF",
        "surrogate \xED\xA0\x80 coded",
        "past U+10FFFF \xF4\x90\x80\x80",
    };
    for (const std::string &s : table) {
        SCOPED_TRACE(s);
        expectSame(Value(s));
        // The same string is checked again as an object key, so keys must be escaped exactly as
        // values are.
        expectSame(Value(Object{{s, 1}})); // as a key too
    }
}

TEST(Json, ObjectsAndArraysAsQt)
{
    // Keys in sorted order whatever the order of insertion; a repeated key keeps the last value.
    Object values{{"temperature", "25.3"}, {"baud", "9600"}, {"address", "1"}, {"Zeta", 0}};
    // insert on an existing key replaces the value: baud becomes 19200 and the size stays 4.
    values.insert("baud", "19200");
    // Nests empty containers, a mixed array, and an object whose keys are given out of order
    // inside an array.
    const Value nested(Object{
        {"port", "COM1"},
        {"station", std::uint8_t{1}},
        {"values", values},
        {"problems", Array{"offset: wrote 1.5, read 1.0", "led"}},
        {"empty", Object{}},
        {"none", Array{}},
        {"mixed", Array{1, 2.5, true, nullptr, Array{Object{{"b", 1}, {"a", 2}}}}},
        {"roundTripMs", 12.345},
        {"verified", false},
    });
    expectSame(nested);
    // "b" is given twice: the last value, 2, is kept, and "a" is written before "b" whatever the
    // insertion order.
    EXPECT_EQ(cliutil::json::compact(Object{{"b", 1}, {"a", 1}, {"b", 2}}), "{\"a\":1,\"b\":2}");
    EXPECT_EQ(values.size(), 4u);
    // Asserted, so the next line never dereferences a null pointer.
    ASSERT_NE(values.find("baud"), nullptr);
    EXPECT_EQ(values.find("baud")->toString(), "19200");
    EXPECT_FALSE(values.contains("parity"));
}

// What the tool prints, spelled out once so that a reader sees the format.
TEST(Json, TheToolsLines)
{
    EXPECT_EQ(cliutil::json::compact(Object{{"frame", "01 03 00 00 00 01 84 0A"}}),
              "{\"frame\":\"01 03 00 00 00 01 84 0A\"}");
    EXPECT_EQ(cliutil::json::compact(Object{
                  {"port", "COM1"}, {"station", 0}, {"values", Object{{"temperature", "25.3"}}}}),
              "{\"port\":\"COM1\",\"station\":0,\"values\":{\"temperature\":\"25.3\"}}");
    EXPECT_EQ(cliutil::json::number(-0.5), "-0.5");
    EXPECT_EQ(cliutil::json::quoted("a\tb\x01"), "\"a\\tb\\u0001\"");
}
