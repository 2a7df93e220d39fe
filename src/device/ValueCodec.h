#pragma once

// How typed values become register words and how words are shown. Shared by the window, the
// command-line tool, the virtual module's tests and the fuzzers. Standard C++; text is UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace device {

// How a value is written: what follows the register address in a write request.
enum class Encoding
{
    None,         // not written from a value (read-only, or the request is complete as it stands)
    Position,     // the position of an entry of a list, one byte behind a 00
    OnOff,        // on/off (1/0), as the window's pair of fixed buttons sends it
    Value16,      // the signed 16-bit value of the text
    Tenths,       // ten times the text's number as a signed 16-bit value
    Address,      // a module's new station address, 1 to 247
    RestartGuard, // the restart guard value
    ResetGuard    // the reset guard value
};

// Result of turning a typed value into a word: the word, or what is accepted ("must be a number
// from -32768 to 32767", "expected on or off"), which the caller puts behind the name of the
// field.
struct Encoded
{
    enum class Problem
    {
        None,
        Range,
        Choice
    };
    std::uint16_t word = 0;
    Problem problem = Problem::None;
    std::string error; // empty on success

    bool ok() const { return problem == Problem::None; }
    // The error as a sentence about a named value: "offset must be a number from ...",
    // "parity: expected one of NONE, ODD, EVEN".
    std::string errorFor(std::string_view name) const;
};

// The text without the blanks around it: ASCII white space and the Unicode spaces (no-break,
// ideographic, ...), as what people type or paste may carry.
std::string_view trimmedText(std::string_view text);

// The text of a field as a decimal number (optional sign, digits, optional fraction; blanks around
// it ignored) times 10^scaleDigits, rounded to a whole number, halves to the even neighbour.
// Exact decimal arithmetic: "0.25" at scale 1 is 2.5 -> 2. Empty when the text is no such number
// or the result lies outside [min, max].
std::optional<std::int64_t> parseRounded(std::string_view text, int scaleDigits, std::int64_t min,
                                         std::int64_t max);

// The two numbers (times 10^scaleDigits, lower first) between which the text's number lies when it
// has digits beyond scaleDigits places that are not all zero: "0.25" at scale 1 gives {2, 3},
// "-1.25" gives {-13, -12}. Empty when the number is exact at that scale, or no number.
std::optional<std::pair<std::int64_t, std::int64_t>> neighbours(std::string_view text,
                                                                int scaleDigits);

// Station address prefix: the rounded number, 0 (broadcast) to 247 ("31" -> 31).
Encoded encodeStation(std::string_view text);
// Signed 16-bit value as its word ("300" -> 0x012C, "-1" -> 0xFFFF).
Encoded encodeValue16(std::string_view text);
// Tenths: the number times 10, rounded, as a signed 16-bit value ("-1.5" -> 0xFFF1).
Encoded encodeTenths(std::string_view text);
// New station address of a module: the rounded number, 1 to 247.
Encoded encodeAddress(std::string_view text);
// The one place where typed text becomes a word: Value16, Tenths and Address as above, OnOff from
// "on"/"off"/"1"/"0". Other encodings take no text and give an error.
Encoded encodeText(Encoding encoding, std::string_view text);

// Hexadecimal text as the window's requests carry it: "2C", "01 2C".
std::string hexByte(std::uint8_t value);
std::string hexWord(std::uint16_t value);

// Decoded readings.
// Temperature (and offset) text of a signed tenths value: 253 -> "25.3", 250 -> "25", -5 -> "-0.5".
std::string tenthsText(std::int16_t value);
// Temperature text: "Err" for the sensor error value, tenthsText otherwise.
std::string temperatureText(std::int16_t value);
// Indicator colour as 0x00BBGGRR of the register's low byte times 255 (1 -> red, 0 -> black).
std::uint32_t indicatorColor(std::uint8_t lowByte);

} // namespace device
