#pragma once

// The Modbus RTU protocol as the TMX27K speaks it, in one place: function and exception codes with
// their names, the longest frame, builders of every frame the tools send or answer with (CRC
// appended), the length of the reply a request expects, and the character and frame-gap times at
// a rate. Standard C++ only, so that every program and library can share it.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace rtu {

using Frame = std::vector<std::uint8_t>;

namespace function {
inline constexpr std::uint8_t ReadHolding = 0x03; // read holding registers
inline constexpr std::uint8_t WriteSingle = 0x06; // write one register
} // namespace function

// A reply's function byte with this bit set is an exception reply.
inline constexpr std::uint8_t kExceptionBit = 0x80;

namespace exception {
inline constexpr std::uint8_t IllegalFunction = 0x01;
inline constexpr std::uint8_t IllegalAddress = 0x02;
inline constexpr std::uint8_t IllegalValue = 0x03;
inline constexpr std::uint8_t DeviceFailure = 0x04;
} // namespace exception

// The longest Modbus RTU frame (ADU): station 1 + PDU 253 + CRC 2 = 256 bytes. A read reply's
// byte count could claim 255 data bytes (a 260-byte frame), but no valid reply carries more than
// 125 registers (250 bytes), so anything longer than 256 bytes is not a frame and need not be
// kept or checked.
inline constexpr std::size_t kMaxFrame = 256;

// Station, function, code, CRC.
inline constexpr std::size_t kExceptionReplyLength = 5;
// Station, function, byte count, CRC: what a read reply carries besides its data bytes.
inline constexpr std::size_t kReadReplyOverhead = 5;
// Station, function, address, value, CRC: a write request and its echo.
inline constexpr std::size_t kWriteLength = 8;
// The most registers one read may ask for.
inline constexpr std::uint16_t kMaxReadCount = 125;

// The standard name of an exception code ("illegal data address"), or nullptr for a code without
// one. `ownOnly` limits the names to the codes a simple slave such as the TMX27K sends (01, 02,
// 03, 04 and 06): 05, 08, 0A and 0B belong to long-running commands, file records and gateways.
const char *exceptionName(std::uint8_t code, bool ownOnly = false);

// CRC-16/MODBUS (reflected polynomial 0xA001, initial 0xFFFF, no final xor).
std::uint16_t crc16(std::span<const std::uint8_t> bytes);
// The bytes followed by their CRC, low byte first.
Frame withCrc(std::span<const std::uint8_t> bytes);
// True when the frame has at least 3 bytes and its last two are the CRC of the ones before.
bool crcOk(std::span<const std::uint8_t> frame);

Frame readRequest(std::uint8_t station, std::uint16_t address, std::uint16_t count = 1);
Frame writeRequest(std::uint8_t station, std::uint16_t address, std::uint16_t value);
Frame readReply(std::uint8_t station, std::span<const std::uint16_t> words);
Frame readReply(std::uint8_t station, std::initializer_list<std::uint16_t> words);
// A write is answered by repeating it.
Frame writeEcho(std::uint8_t station, std::uint16_t address, std::uint16_t value);
Frame exceptionReply(std::uint8_t station, std::uint8_t function, std::uint8_t code);

// Length of the normal reply to a request (CRC included): 5 + 2 x count for a read, 8 for a
// write; 0 for a request too short to tell or another function. An exception reply always has
// kExceptionReplyLength bytes.
std::size_t replyLength(std::span<const std::uint8_t> request);
// Length of a read reply whose byte-count byte says `byteCount`.
constexpr std::size_t readReplyLength(std::uint8_t byteCount)
{
    return kReadReplyOverhead + byteCount;
}

// The big-endian word at `at`; the caller makes sure both bytes exist.
constexpr std::uint16_t wordAt(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// Time of `chars` characters of `bitsPerChar` bits on the wire, in microseconds, rounded up.
long long charTimeUs(int baud, int bitsPerChar, long long chars = 1);
// Silence that ends a frame: 3.5 characters, rounded up, and a fixed 1750 us above 19200 bit/s,
// as the RTU rules ask so that fast lines do not depend on microsecond timers.
long long gapUs(int baud, int bitsPerChar);

} // namespace rtu
