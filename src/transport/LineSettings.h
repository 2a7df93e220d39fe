#pragma once

// Line settings of a transaction and the frame timing that follows from them.

#include <QString>
#include <optional>

namespace transport {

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

    bool operator==(const LineSettings &) const = default;

    // Bits on the wire for one byte: start, 8 data, parity if any, stop bits.
    int bitsPerChar() const;
    // Time of n characters on the wire, in microseconds.
    qint64 wireTimeUs(qint64 chars) const;
    // Silence that ends a frame at these settings (rtu::gapUs).
    qint64 t35Us() const;
    // "9600 8N1"
    QString describe() const;
    // Library baud code and mode bits; the code is -1 when the library has no such rate.
    int baudCode() const;
    int modeBits() const;
};

QString parityName(Parity parity); // "none", "odd", ...
std::optional<Parity> parseParity(const QString &text);

} // namespace transport
