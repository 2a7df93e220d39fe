#pragma once

// How values are written into requests and read out of replies. Shared by the window, the
// command-line tool, the virtual module's tests and the fuzzers.

#include <QByteArray>
#include <QString>
#include <optional>

namespace device {

// Result of turning a field's text into request bytes: either the hexadecimal text of the bytes
// ("01 2C") or the accepted range ("must be a number from -32768 to 32767"), which the caller
// puts behind the name of the field.
struct Encoded
{
    QString hex;
    QString error; // empty on success
    bool ok() const { return error.isEmpty(); }
};

// The text of a field as a decimal number (optional sign, digits, optional fraction; blanks around
// it ignored) times 10^scaleDigits, rounded to a whole number, halves to the even neighbour.
// Exact decimal arithmetic: "0.25" at scale 1 is 2.5 -> 2. Empty when the text is no such number
// or the result lies outside [min, max].
std::optional<qint64> parseRounded(const QString &text, int scaleDigits, qint64 min, qint64 max);

// Station address prefix: the rounded number, 0 (broadcast) to 247, as two hex digits ("31" ->
// "1F").
Encoded encodeStation(const QString &text);
// Signed 16-bit value, high then low byte ("300" -> "01 2C", "-1" -> "FF FF").
Encoded encodeValue16(const QString &text);
// Tenths: the number times 10, rounded, as a signed 16-bit value ("-1.5" -> "FF F1").
Encoded encodeTenths(const QString &text);
// New station address of a module: the rounded number, 1 to 247, as a 16-bit value ("31" -> "00
// 1F").
Encoded encodeAddress(const QString &text);
// A list position as one hex byte ("5" -> "05"); position must be 0..255.
QString encodePosition(int position);
// A 16-bit constant as "HH LL".
QString encodeWord(quint16 value);

// Decoded readings.
// Temperature (and offset) text of a signed tenths value: 253 -> "25.3", 250 -> "25", -5 -> "-0.5".
QString tenthsText(qint16 value);
// Temperature text: "Err" for the sensor error value, tenthsText otherwise.
QString temperatureText(qint16 value);
// Indicator colour as 0x00BBGGRR of the register's low byte times 255 (1 -> red, 0 -> black).
quint32 indicatorColor(quint8 lowByte);

} // namespace device
