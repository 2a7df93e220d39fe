#pragma once

// JSON for the command line's --json output: objects, arrays, strings, numbers, booleans and
// null, written compactly and byte for byte as the tool's first versions wrote them with
// QJsonDocument::Compact, which scripts already parse: keys in sorted order, whole numbers
// without a fraction, other numbers in their shortest exact form ("25.3", "1e-05"), infinities
// and NaN as null, control characters escaped and all other text as UTF-8.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cliutil::json {

class Value;

// Members kept sorted by key; inserting a key again replaces its value.
class Object
{
public:
    Object() = default;
    Object(std::initializer_list<std::pair<std::string, Value>> members);
    void insert(std::string key, Value value);
    bool contains(std::string_view key) const;
    const Value *find(std::string_view key) const;
    // Defined where Value is complete (clang instantiates the member pair here already).
    std::size_t size() const;
    bool empty() const;
    const std::vector<std::pair<std::string, Value>> &members() const { return m_members; }

private:
    std::vector<std::pair<std::string, Value>> m_members;
};

using Array = std::vector<Value>;

class Value
{
public:
    enum class Type
    {
        NullValue,
        BoolValue,
        IntegerValue,
        DoubleValue,
        StringValue,
        ArrayValue,
        ObjectValue
    };

    Value() = default;
    Value(std::nullptr_t) {}
    // Only a real bool is a boolean: a pointer or a number never turns into one.
    template <typename T>
    requires std::same_as<T, bool> Value(T b) : m_type(Type::BoolValue), m_bool(b) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T n)
        : m_type(Type::IntegerValue), m_integer(static_cast<std::int64_t>(n))
    {}
    Value(double d) : m_type(Type::DoubleValue), m_double(d) {}
    Value(const char *text) : m_type(Type::StringValue), m_string(text) {}
    Value(std::string_view text) : m_type(Type::StringValue), m_string(text) {}
    Value(std::string text) : m_type(Type::StringValue), m_string(std::move(text)) {}
    Value(Array items);
    Value(Object members);

    Type type() const { return m_type; }
    bool toBool() const { return m_bool; }
    std::int64_t toInteger() const { return m_integer; }
    double toDouble() const
    {
        return m_type == Type::IntegerValue ? static_cast<double>(m_integer) : m_double;
    }
    const std::string &toString() const { return m_string; }
    const Array &toArray() const;
    const Object &toObject() const;

private:
    Type m_type = Type::NullValue;
    bool m_bool = false;
    std::int64_t m_integer = 0;
    double m_double = 0;
    std::string m_string;
    // Shared and never changed: a value holds values, and copies of a value cost little.
    std::shared_ptr<const Array> m_array;
    std::shared_ptr<const Object> m_object;
};

// The value written compactly, without a line end.
std::string compact(const Value &value);
void appendCompact(std::string &out, const Value &value);

// Pieces, for text that is not JSON as a whole.
// The number as JSON writes it: shortest form that reads back exactly, null when not finite.
std::string number(double d);
// The text between double quotes, escaped; bytes that are not UTF-8 become U+FFFD.
std::string quoted(std::string_view text);

} // namespace cliutil::json
