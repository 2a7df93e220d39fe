/*
 * Builds and writes JSON values. Object keeps its members in a key-sorted vector, so lookups are
 * binary searches and output comes out in key order. Value is a tagged holder whose arrays and
 * objects sit behind shared const pointers. appendCompact walks a Value recursively: it writes
 * scalars directly, strings through appendQuoted and doubles through number. number chooses plain
 * or exponent notation from the shortest scientific digits of std::to_chars, and appendQuoted
 * escapes control characters and replaces bytes that do not decode as UTF-8.
 */
#include "cliutil/Json.h"
#include "cliutil/Unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace cliutil::json {

Object::Object(std::initializer_list<std::pair<std::string, Value>> members)
{
    // Goes through insert, so a key repeated in the list keeps its last value, and the order given
    // does not matter.
    for (const auto &[key, value] : members)
        insert(key, value);
}

void Object::insert(std::string key, Value value)
{
    // lower_bound finds the first member not less than key. An equal key there is replaced;
    // otherwise inserting at that spot keeps the vector sorted, at the cost of shifting the later
    // members.
    const auto at =
        std::lower_bound(m_members.begin(), m_members.end(), key,
                         [](const auto &member, const std::string &k) { return member.first < k; });
    if (at != m_members.end() && at->first == key)
        at->second = std::move(value);
    else
        m_members.emplace(at, std::move(key), std::move(value));
}

const Value *Object::find(std::string_view key) const
{
    // Uses the same ordering as insert; the binary search depends on members staying sorted.
    const auto at =
        std::lower_bound(m_members.begin(), m_members.end(), key,
                         [](const auto &member, std::string_view k) { return member.first < k; });
    return at != m_members.end() && at->first == key ? &at->second : nullptr;
}

std::size_t Object::size() const
{
    return m_members.size();
}

bool Object::empty() const
{
    return m_members.empty();
}

bool Object::contains(std::string_view key) const
{
    return find(key) != nullptr;
}

Value::Value(Array items)
    : m_type(Type::ArrayValue), m_array(std::make_shared<const Array>(std::move(items)))
{}

Value::Value(Object members)
    : m_type(Type::ObjectValue), m_object(std::make_shared<const Object>(std::move(members)))
{}

const Array &Value::toArray() const
{
    static const Array none;
    // A static empty array lets any non-array value still return a reference.
    return m_array ? *m_array : none;
}

const Object &Value::toObject() const
{
    static const Object none;
    return m_object ? *m_object : none;
}

std::string number(double d)
{
    if (!std::isfinite(d))
        return "null"; // JSON has no infinity or NaN
    // A whole number that a double holds exactly is written as one: 100000, not 1e+05.
    if (constexpr double exact = 9007199254740992.0; std::trunc(d) == d && std::abs(d) <= exact)
        return std::to_string(static_cast<std::int64_t>(d));
    // The shortest digits that read back exactly, and where the decimal point goes.
    char buffer[64];
    // With a format and no precision, to_chars gives the shortest digits that read back to d. For
    // example, 25.3 becomes "2.53e+01".
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific).ptr;
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const bool negative = text.front() == '-';
    const std::size_t e = text.find('e');
    std::string digits;
    // Strips the sign and the point: "2.53e+01" gives digits "253" and exponent 1, so point is 2.
    for (char ch : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
        if (ch != '.')
            digits += ch;
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    const int digitCount = static_cast<int>(digits.size());
    const int point = exponent + 1; // digits before the decimal point

    // "%g"-like choice between 25.3 and 2.53e+01: the shorter one, plain on a tie. The
    // exponent form costs "e+" and at least two exponent digits; a single digit has no point.
    int bias = 4;
    if (digitCount <= point && digitCount > 1)
        ++bias; // the plain form needs no point, the exponent form does
    else if (digitCount == 1 && point <= 0)
        --bias; // the exponent form needs no point, the plain form does
    // When point lies between 1 and digitCount, the plain form is always taken: 25.3 has point 2
    // and 3 digits. For 1e-05, point is -4 and bias 3; 1-(-4)=5 exceeds 3, so it is written in
    // exponent form. For 0.001, point is -2 and 3 <= 3, so it stays plain.
    const bool plain = point <= 0            ? 1 - point <= bias
                       : point <= digitCount ? 0 <= bias
                                             : point <= digitCount + bias;
    std::string out = negative ? "-" : "";
    if (plain) {
        if (point <= 0) {
            out += "0.";
            // For 0.001 this writes "0.", then two zeros (-point), then "1".
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point >= digitCount) {
            out += digits;
            // Zeros fill the gap up to the point; the choice above allows at most bias of them.
            out.append(static_cast<std::size_t>(point - digitCount), '0');
        } else {
            out += digits.substr(0, static_cast<std::size_t>(point));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(point));
        }
        return out;
    }
    // Exponent form puts the first digit, then the rest after a point, and always at least two
    // exponent digits: "1e-05", not "1e-5".
    out += digits[0];
    if (digitCount > 1)
        out += '.' + digits.substr(1);
    const int shown = point - 1;
    out += shown < 0 ? "e-" : "e+";
    const int magnitude = std::abs(shown);
    if (magnitude < 10)
        out += '0';
    out += std::to_string(magnitude);
    return out;
}

namespace {

void appendQuoted(std::string &out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto ch = static_cast<unsigned char>(text[i]);
        if (ch >= 0x80) {
            // A sequence that decodes is copied whole, using the decoded length, so valid
            // multi-byte text passes unchanged.
            if (const cliutil::Decoded d = cliutil::decodeCharacter(text, i); d.valid) {
                const std::size_t n = d.length;
                out.append(text.substr(i, n));
                i += n;
            } else {
                out += "\xEF\xBF\xBD"; // U+FFFD in place of a byte that is not UTF-8
                // Only one byte is consumed, so the next byte gets its own chance to start a
                // sequence.
                ++i;
            }
            continue;
        }
        ++i;
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (ch < 0x20) {
                out += "\\u00";
                out += kHex[ch >> 4];
                out += kHex[ch & 0xF];
            } else {
                out += static_cast<char>(ch);
            }
        }
    }
    out += '"';
}

} // namespace

std::string quoted(std::string_view text)
{
    std::string out;
    appendQuoted(out, text);
    return out;
}

void appendCompact(std::string &out, const Value &value)
{
    // Recursion depth follows the value's nesting.
    switch (value.type()) {
    case Value::Type::NullValue:
        out += "null";
        break;
    case Value::Type::BoolValue:
        out += value.toBool() ? "true" : "false";
        break;
    case Value::Type::IntegerValue:
        // Integers are written from the int64 directly rather than through number, so values
        // beyond 2^53 keep every digit.
        out += std::to_string(value.toInteger());
        break;
    case Value::Type::DoubleValue:
        out += number(value.toDouble());
        break;
    case Value::Type::StringValue:
        appendQuoted(out, value.toString());
        break;
    case Value::Type::ArrayValue: {
        out += '[';
        bool first = true;
        // Commas go only between items, so an empty array gives "[]" and an empty object "{}".
        for (const Value &item : value.toArray()) {
            if (!first)
                out += ',';
            first = false;
            appendCompact(out, item);
        }
        out += ']';
        break;
    }
    case Value::Type::ObjectValue: {
        out += '{';
        bool first = true;
        // Members come out in the Object's sorted key order.
        for (const auto &[key, member] : value.toObject().members()) {
            if (!first)
                out += ',';
            first = false;
            appendQuoted(out, key);
            out += ':';
            appendCompact(out, member);
        }
        out += '}';
        break;
    }
    }
}

std::string compact(const Value &value)
{
    std::string out;
    appendCompact(out, value);
    return out;
}

} // namespace cliutil::json
