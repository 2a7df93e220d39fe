/*
 * Frames Modbus TCP. wrap() puts the six-byte MBAP header before an RTU frame's bytes without
 * their CRC. parse() reads the front of a stream and reports one of three states: a whole ADU,
 * more bytes needed, or bytes no ADU can start with.
 */
#include "rtu/Mbap.h"

#include <algorithm>

namespace mbap {

rtu::Frame wrap(std::uint16_t transaction, std::span<const std::uint8_t> unitAndPdu)
{
    const std::size_t length = unitAndPdu.size();
    // Bytes 2 and 3, the protocol identifier, stay zero from the vector's initialisation.
    rtu::Frame adu(6 + length);
    adu[0] = static_cast<std::uint8_t>(transaction >> 8);
    adu[1] = static_cast<std::uint8_t>(transaction & 0xFF);
    // A read request's unit, function, address and count make 6, so the header says 00 06 and the
    // ADU has 12 bytes.
    adu[4] = static_cast<std::uint8_t>(length >> 8);
    adu[5] = static_cast<std::uint8_t>(length & 0xFF);
    std::copy(unitAndPdu.begin(), unitAndPdu.end(), adu.begin() + 6);
    return adu;
}

Adu parse(std::span<const std::uint8_t> bytes)
{
    Adu a;
    if (bytes.size() < 6)
        return a;
    const std::uint16_t protocol = rtu::wordAt(bytes, 2);
    const std::size_t length = rtu::wordAt(bytes, 4);
    // A unit identifier and a function code at least.
    if (protocol != 0 || length < 2 || length > kMaxLength) {
        a.state = Adu::State::Bad;
        return a;
    }
    if (bytes.size() < 6 + length)
        return a;
    a.state = Adu::State::Whole;
    a.transaction = rtu::wordAt(bytes, 0);
    a.size = 6 + length;
    // Points into the caller's bytes and is valid only while they are.
    a.unitAndPdu = bytes.subspan(6, length);
    return a;
}

} // namespace mbap
