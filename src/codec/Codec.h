#pragma once

// Frame codec: hexadecimal frame text <-> bytes, CRC-16/MODBUS, and two small conversions.
// Stateless free functions; the window and the auto-detect object expose them under the same names.

#include "rtu/Rtu.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <stdexcept>

namespace codec {

// Raised for input outside what the functions accept (empty or malformed hex text, a count larger
// than the array, ...). The message says what was wrong.
class CodecError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// CRC-16/MODBUS (reflected polynomial 0xA001, initial 0xFFFF, no final xor) over the first Nums
// bytes of Data. Nums <= 0 covers nothing and gives FF FF. Throws CodecError if Nums > Data.size().
void GetCRC(const QByteArray &Data, qint16 Nums, quint8 &crcL, quint8 &crcH);

// True when Nums >= 3 and the bytes at Nums-2 (low) and Nums-1 (high) are the CRC of the bytes
// before them. Bytes behind Nums-1 are ignored. Throws CodecError if Nums > Data.size().
bool CheckCRC(const QByteArray &Data, qint16 Nums);

// "00 0A FF": two upper-case digits a byte, single spaces between, empty text for no bytes.
QString GetHEXString(const QByteArray &bData);

// Splits the text (spaces trimmed at both ends) at every Delimiter and reads each part as a
// hexadecimal byte. Throws CodecError on empty text, empty parts, non-hex parts or parts > 255.
QByteArray GetByteArrForHexString(const QString &inHexString, const QString &Delimiter);

// Splits at every comma and reads each part as a signed 32-bit decimal integer.
// Throws CodecError on an empty or non-decimal part or a value outside 32 bits.
QVector<qint32> initArr_Long(const QString &sArr);

// Signed 16-bit reading from a high byte a and a low byte B, delivered as a float.
void byte_to_Integer(float &Nums, quint8 a, quint8 B);

// Convenience used throughout: the request bytes followed by their CRC, low byte first.
QByteArray withCrc(const QByteArray &request);

// The protocol's byte vectors (rtu::Frame) and Qt's byte arrays, for callers that still hold
// frames as QByteArray.
QByteArray toByteArray(std::span<const std::uint8_t> bytes);
std::span<const std::uint8_t> bytesOf(const QByteArray &bytes);

} // namespace codec
