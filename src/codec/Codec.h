#pragma once

// Frame codec: hexadecimal frame text <-> bytes, CRC-16/MODBUS over a counted prefix, and two
// small conversions. Stateless free functions in standard C++; the window and the auto-detect
// object reach them under the same names through the Qt overloads in CodecQt.h.

#include "rtu/Rtu.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace codec {

// Raised for input outside what the functions accept (empty or malformed hex text, a count larger
// than the array, ...). The message says what was wrong.
class CodecError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// CRC-16/MODBUS (reflected polynomial 0xA001, initial 0xFFFF, no final xor) over the first `count`
// bytes. count <= 0 covers nothing and gives FF FF. Throws CodecError if count > data.size().
void GetCRC(std::span<const std::uint8_t> data, long long count, std::uint8_t &crcL,
            std::uint8_t &crcH);

// True when count >= 3 and the bytes at count-2 (low) and count-1 (high) are the CRC of the bytes
// before them. Bytes behind count-1 are ignored. Throws CodecError if count > data.size().
bool CheckCRC(std::span<const std::uint8_t> data, long long count);

// "00 0A FF": two upper-case digits a byte, single spaces between, empty text for no bytes.
std::string GetHEXString(std::span<const std::uint8_t> bytes);

// Splits the UTF-8 text (spaces trimmed at both ends) at every delimiter and reads each part as a
// hexadecimal byte. Throws CodecError on empty text, empty parts, non-hex parts or parts > 255.
rtu::Frame GetByteArrForHexString(std::string_view text, std::string_view delimiter);

// Splits at every comma and reads each part as a signed 32-bit decimal integer (an optional sign,
// then digits). Throws CodecError on an empty or non-decimal part or a value outside 32 bits.
std::vector<std::int32_t> initArr_Long(std::string_view text);

// Signed 16-bit reading from a high byte a and a low byte B, delivered as a float.
void byte_to_Integer(float &Nums, std::uint8_t a, std::uint8_t B);

} // namespace codec
