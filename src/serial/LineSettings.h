#pragma once

// The settings of a serial line (rate, data bits, parity, stop bits) and the frame timing that
// follows from them: one type for the transaction engine, the scan and the virtual module. Parity
// is an enum everywhere; its names ("none", "odd", ...) are read and written only at the edges.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace serial {

enum class Parity
{
    None,
    Odd,
    Even,
    Mark,
    Space
};

struct LineSettings
{
    int baud = 9600;
    Parity parity = Parity::None;
    int stopBits = 1;
    int dataBits = 8;

    bool operator==(const LineSettings &) const = default;

    // Bits on the wire for one character: start, data, parity if any, stop bits.
    int bitsPerChar() const;
    // Time of `chars` characters on the wire, rounded up to the microsecond.
    std::chrono::microseconds wireTime(long long chars) const;
    // Silence that ends a frame at these settings (rtu::gapUs).
    std::chrono::microseconds t35() const;
    // "9600 8N1"
    std::string describe() const;
    // The serial library's baud code (-1 when the library has no such rate) and mode bits.
    int baudCode() const;
    int modeBits() const;
};

// "none", "odd", "even", "mark", "space".
std::string_view parityName(Parity parity);
// The parity of such a name, in any case; empty for anything else.
std::optional<Parity> parseParity(std::string_view text);

} // namespace serial
