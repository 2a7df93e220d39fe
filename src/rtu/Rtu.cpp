/*
 * Builds and checks Modbus RTU frames. Each frame is a station, a function and big-endian words,
 * then the CRC16 of everything before it, low byte first. exceptionName() looks codes up in a
 * table, and replyLength() tells a reader how many bytes a request's reply has. charTimeUs() and
 * gapUs() turn a rate into wire times.
 */
#include "rtu/Rtu.h"

namespace rtu {

namespace {

struct ExceptionRow
{
    std::uint8_t code;
    const char *name;
    bool own; // sent by a simple slave such as the TMX27K
};

// clang-format off
const ExceptionRow kExceptions[] = {
    {0x01, "illegal function",                 true},
    {0x02, "illegal data address",             true},
    {0x03, "illegal data value",               true},
    {0x04, "server device failure",            true},
    {0x05, "acknowledge",                      false},
    {0x06, "server device busy",               true},
    {0x08, "memory parity error",              false},
    {0x0A, "gateway path unavailable",         false},
    {0x0B, "gateway target failed to respond", false},
};
// clang-format on

void appendWord(Frame &frame, std::uint16_t word)
{
    // Words go high byte first, unlike the CRC below.
    frame.push_back(static_cast<std::uint8_t>(word >> 8));
    frame.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

void appendCrc(Frame &frame)
{
    const std::uint16_t crc = crc16(frame);
    // The CRC goes low byte first, the order crcOk() checks.
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

// Eight bytes: station, function, address, a word (a read's count or a write's value) and the CRC.
Frame addressed(std::uint8_t station, std::uint8_t function, std::uint16_t address,
                std::uint16_t word)
{
    Frame frame{station, function};
    appendWord(frame, address);
    appendWord(frame, word);
    appendCrc(frame);
    return frame;
}

} // namespace

const char *exceptionName(std::uint8_t code, bool ownOnly)
{
    // An unknown code gives nullptr; with ownOnly, so does a listed code that is not the slave's
    // own, such as 0x05.
    for (const ExceptionRow &row : kExceptions)
        if (row.code == code)
            return !ownOnly || row.own ? row.name : nullptr;
    return nullptr;
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes)
{
    // Each byte is xored into the low byte, then shifted right eight times, xoring 0xA001 whenever
    // a 1 falls out; "123456789" gives 0x4B37.
    std::uint32_t reg = 0xFFFF;
    for (const std::uint8_t b : bytes) {
        reg ^= b;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1U) ? ((reg >> 1) ^ 0xA001U) : (reg >> 1);
    }
    return static_cast<std::uint16_t>(reg);
}

Frame withCrc(std::span<const std::uint8_t> bytes)
{
    Frame frame(bytes.begin(), bytes.end());
    appendCrc(frame);
    return frame;
}

bool crcOk(std::span<const std::uint8_t> frame)
{
    // A station byte and the two CRC bytes at least.
    if (frame.size() < 3)
        return false;
    const std::uint16_t crc = crc16(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

Frame readRequest(std::uint8_t station, std::uint16_t address, std::uint16_t count)
{
    return addressed(station, function::ReadHolding, address, count);
}

Frame writeRequest(std::uint8_t station, std::uint16_t address, std::uint16_t value)
{
    return addressed(station, function::WriteSingle, address, value);
}

Frame writeEcho(std::uint8_t station, std::uint16_t address, std::uint16_t value)
{
    return writeRequest(station, address, value);
}

Frame readReply(std::uint8_t station, std::span<const std::uint16_t> words)
{
    // Twice the words: three words give 6 and an 11-byte frame.
    Frame frame{station, function::ReadHolding, static_cast<std::uint8_t>(2 * words.size())};
    for (const std::uint16_t w : words)
        appendWord(frame, w);
    appendCrc(frame);
    return frame;
}

Frame readReply(std::uint8_t station, std::initializer_list<std::uint16_t> words)
{
    return readReply(station, std::span<const std::uint16_t>(words.begin(), words.size()));
}

Frame exceptionReply(std::uint8_t station, std::uint8_t function, std::uint8_t code)
{
    return withCrc(Frame{station, static_cast<std::uint8_t>(function | kExceptionBit), code});
}

std::size_t replyLength(std::span<const std::uint8_t> request)
{
    // Shorter than six bytes, a request holds no count to size a read reply.
    if (request.size() < 6)
        return 0;
    switch (request[1]) {
    case function::ReadHolding:
        // The count is at bytes 4 and 5: a count of 2 expects 5 + 4 = 9 bytes.
        return kReadReplyOverhead + 2 * std::size_t{wordAt(request, 4)};
    case function::WriteSingle:
        return kWriteLength;
    default:
        return 0;
    }
}

long long charTimeUs(int baud, int bitsPerChar, long long chars)
{
    if (baud <= 0)
        return 0;
    // At 9600 bit/s and 11 bits, one character is 11,000,000 / 9600 = 1145.8, rounded up to 1146
    // us.
    return (chars * bitsPerChar * 1000000 + baud - 1) / baud;
}

long long gapUs(int baud, int bitsPerChar)
{
    if (baud > 19200)
        return 1750;
    if (baud <= 0)
        return 0;
    // 35 x bits x 100000 is 3.5 characters in microseconds times the rate: at 9600 and 11 bits,
    // 38,500,000 / 9600 gives 4011 us; at 19200, 2006 us.
    return (35LL * bitsPerChar * 100000 + baud - 1) / baud;
}

} // namespace rtu
