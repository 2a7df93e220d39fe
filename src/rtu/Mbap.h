#pragma once

// Modbus TCP's frame (ADU): the MBAP header (transaction identifier, protocol identifier 0, the
// length of what follows), the unit identifier and the PDU. No CRC: TCP checks the bytes. The
// unit identifier stands where an RTU frame has its station: a gateway forwards the request to
// that station on its serial line; a device reached directly over TCP answers 255 (or 0).

#include "rtu/Rtu.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace mbap {

// Transaction (2), protocol (2), length (2) and unit (1).
inline constexpr std::size_t kHeaderLength = 7;
// Unit identifier and the longest PDU (253 bytes).
inline constexpr std::size_t kMaxLength = 254;
inline constexpr std::size_t kMaxAdu = 6 + kMaxLength;
// Modbus TCP's registered port.
inline constexpr int kPort = 502;

// The ADU of `unitAndPdu` (an RTU frame's bytes without its CRC).
rtu::Frame wrap(std::uint16_t transaction, std::span<const std::uint8_t> unitAndPdu);

// What the front of a byte stream holds.
struct Adu
{
    enum class State
    {
        NeedMore, // not yet a whole ADU
        Whole,
        Bad // no ADU: another protocol, or a length no ADU has
    } state = State::NeedMore;
    std::uint16_t transaction = 0;
    std::size_t size = 0;                       // of the whole ADU (Whole)
    std::span<const std::uint8_t> unitAndPdu{}; // inside the bytes given (Whole)
};
Adu parse(std::span<const std::uint8_t> bytes);

} // namespace mbap
