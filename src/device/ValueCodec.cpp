/*
 * Turns typed text into 16-bit register words and turns words back into text. scaled splits a
 * decimal into its sign, the digits moved left by a scale, and the digits that fall off.
 * parseRounded rounds those dropped digits half to even and checks a range. The encode functions
 * add each register kind's range and message, and encodeText chooses among them by Encoding. The
 * formatting helpers write bytes as hexadecimal, tenths as decimals, and a low byte as an
 * indicator colour.
 */
#include "device/ValueCodec.h"

#include "device/RegisterMap.h"

#include "cliutil/Unicode.h"

#include <algorithm>
#include <cstdlib>

namespace device {

namespace {

// 18 decimal digits stay below 2^63, so neither strtoll nor the rounding increment can overflow.
constexpr int kMaxDigits = 18; // keeps every intermediate inside 64 bits

Encoded rangeError(std::int64_t min, std::int64_t max)
{
    return {0, Encoded::Problem::Range,
            "must be a number from " + std::to_string(min) + " to " + std::to_string(max)};
}

Encoded word(std::int64_t value)
{
    // Negative values wrap as two's complement: -1 gives 0xFFFF and -128 gives 0xFF80.
    return {static_cast<std::uint16_t>(value & 0xFFFF), Encoded::Problem::None, {}};
}

std::string_view trimmed(std::string_view s)
{
    return cliutil::trimmedBlanks(s);
}

std::string lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return out;
}

} // namespace

std::string Encoded::errorFor(std::string_view name) const
{
    // A Choice problem gets a colon and any other problem a blank: "led: expected on or off",
    // "offset must be a number from ...".
    return std::string(name) + (problem == Problem::Choice ? ": " : " ") + error;
}

namespace {

// A decimal number moved scaleDigits places to the left: its whole part (the magnitude, without
// sign) and the digits that fall off behind it.
struct Scaled
{
    bool negative = false;
    std::int64_t magnitude = 0;
    std::string dropped;
};

// Accepts one optional sign, then digits with at most one point, with blanks allowed only around
// the number. An exponent, a second point, or no digit at all ("-", ".") gives empty. With scale
// 1, "12.345" becomes magnitude 123 with "45" dropped, and "2" becomes 20 with nothing dropped.
std::optional<Scaled> scaled(std::string_view text, int scaleDigits)
{
    const std::string_view t = trimmed(text);
    std::size_t i = 0;
    Scaled s;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        s.negative = t[i] == '-';
        ++i;
    }
    std::string intDigits;
    std::string fracDigits;
    bool seenPoint = false;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9')
            (seenPoint ? fracDigits : intDigits) += c;
        else if (c == '.' && !seenPoint)
            seenPoint = true;
        else
            return std::nullopt;
    }
    if (intDigits.empty() && fracDigits.empty())
        return std::nullopt;

    // Move the decimal point scaleDigits places to the right.
    const std::size_t shift =
        std::min<std::size_t>(static_cast<std::size_t>(scaleDigits), fracDigits.size());
    intDigits += fracDigits.substr(0, shift);
    intDigits.append(static_cast<std::size_t>(scaleDigits) - shift, '0');
    s.dropped = fracDigits.substr(shift);

    // Leading zeros do not count towards the size limit.
    const std::size_t nz = std::min(intDigits.find_first_not_of('0'), intDigits.size());
    intDigits.erase(0, nz);
    // Only the significant digits are limited, so "0000000000000000000001" is still 1.
    if (intDigits.size() > kMaxDigits)
        return std::nullopt;
    // All digits zero, as in "0.0", leaves nothing and means 0.
    s.magnitude = intDigits.empty() ? 0 : std::strtoll(intDigits.c_str(), nullptr, 10);
    return s;
}

} // namespace

// Ties round to the even magnitude in the same way for both signs: with scale 1, "0.25" gives 2
// and "0.35" gives 4, while "0.251" gives 3 because a later dropped digit is nonzero. The range is
// checked after the sign is applied.
std::optional<std::int64_t> parseRounded(std::string_view text, int scaleDigits, std::int64_t min,
                                         std::int64_t max)
{
    const std::optional<Scaled> s = scaled(text, scaleDigits);
    if (!s)
        return std::nullopt;
    std::int64_t magnitude = s->magnitude;
    // Round half to even on the dropped digits.
    if (!s->dropped.empty()) {
        const int first = s->dropped[0] - '0';
        const bool restNonZero = s->dropped.find_first_not_of('0', 1) != std::string::npos;
        if (first > 5 || (first == 5 && (restNonZero || (magnitude % 2) == 1)))
            ++magnitude;
    }
    const std::int64_t value = s->negative ? -magnitude : magnitude;
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

// Gives the two scaled integers on either side of a value that does not fit the scale, without
// regard to any range: "1.25" with scale 1 gives (12, 13) and "-1.25" gives (-13, -12). Empty when
// nothing nonzero was dropped or the text does not parse.
std::optional<std::pair<std::int64_t, std::int64_t>> neighbours(std::string_view text,
                                                                int scaleDigits)
{
    const std::optional<Scaled> s = scaled(text, scaleDigits);
    if (!s || s->dropped.find_first_not_of('0') == std::string::npos)
        return std::nullopt;
    const std::int64_t toZero = s->negative ? -s->magnitude : s->magnitude;
    return s->negative ? std::pair{toZero - 1, toZero} : std::pair{toZero, toZero + 1};
}

// A station outside 0..247 is refused rather than cut to its low byte: 256 would become the
// broadcast 00, which every module on the bus obeys.
Encoded encodeStation(std::string_view text)
{
    // Rounds like the other encoders, so "3.6" gives station 4.
    const auto v = parseRounded(text, 0, kBroadcastStation, kLastStation);
    return v ? word(*v) : rangeError(kBroadcastStation, kLastStation);
}

Encoded encodeValue16(std::string_view text)
{
    // A signed 16-bit range, sent as two's complement by word; the register's own limits are not
    // applied here.
    const auto v = parseRounded(text, 0, -32768, 32767);
    return v ? word(*v) : rangeError(-32768, 32767);
}

Encoded encodeTenths(std::string_view text)
{
    // Scale 1: "-12.8" gives -128, sent as 0xFF80, and "1.25" rounds to 12.
    const auto v = parseRounded(text, 1, -32768, 32767);
    return v ? word(*v)
             : Encoded{0, Encoded::Problem::Range, "must be a number from -3276.8 to 3276.7"};
}

// A module's own address is never the broadcast, and a larger number would wrap (65536 sent
// 00 00, 256 sent 01 00).
Encoded encodeAddress(std::string_view text)
{
    const auto v = parseRounded(text, 0, kFirstStation, kLastStation);
    return v ? word(*v) : rangeError(kFirstStation, kLastStation);
}

Encoded encodeText(Encoding encoding, std::string_view text)
{
    switch (encoding) {
    case Encoding::Value16:
        return encodeValue16(text);
    case Encoding::Tenths:
        return encodeTenths(text);
    case Encoding::Address:
        return encodeAddress(text);
    case Encoding::OnOff: {
        // Case and surrounding blanks are ignored, so " ON " gives 1.
        const std::string t = lower(trimmed(text));
        if (t == "on" || t == "1")
            return word(1);
        if (t == "off" || t == "0")
            return word(0);
        return {0, Encoded::Problem::Choice, "expected on or off"};
    }
    case Encoding::None:
    case Encoding::Position:
    case Encoding::RestartGuard:
    case Encoding::ResetGuard:
        // List positions are resolved by parseValue before reaching here; these encodings take no
        // text.
        break;
    }
    return {0, Encoded::Problem::Choice, "takes no typed value"};
}

std::string hexByte(std::uint8_t value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    // Always two upper-case digits: 10 gives "0A".
    return {digits[value >> 4], digits[value & 0x0F]};
}

std::string hexWord(std::uint16_t value)
{
    // High byte first with a blank between, so 0x01F4 gives "01 F4".
    return hexByte(static_cast<std::uint8_t>(value >> 8)) + ' ' +
           hexByte(static_cast<std::uint8_t>(value & 0xFF));
}

std::string tenthsText(std::int16_t value)
{
    // Division truncates towards zero, so the sign is written separately: -5 gives "-0.5", -128
    // gives "-12.8", and 250 gives "25".
    const int v = value;
    const int whole = v / 10;
    const int tenth = v % 10;
    if (tenth == 0)
        return std::to_string(whole);
    return (v < 0 ? "-" : "") + std::to_string(std::abs(whole)) + '.' +
           std::to_string(std::abs(tenth));
}

std::string temperatureText(std::int16_t value)
{
    return value == kSensorError ? "Err" : tenthsText(value);
}

std::uint32_t indicatorColor(std::uint8_t lowByte)
{
    // 0 stays 0 and 1 gives 0x000000FF; any nonzero byte gives a nonzero colour.
    return static_cast<std::uint32_t>(lowByte) * 255U;
}

std::string_view trimmedText(std::string_view text)
{
    return trimmed(text);
}

} // namespace device
