/*
 * Implements the frame codec on byte spans and standard strings. The CRC pair bounds the count
 * with checkCount and then delegates to rtu::crc16 and rtu::crcOk over the counted prefix.
 * GetHEXString and GetByteArrForHexString convert between bytes and delimiter-separated
 * hexadecimal text, and initArr_Long reads comma-separated 32-bit integers. Malformed input is
 * reported by throwing CodecError with a message naming the part that was wrong.
 */
#include "codec/Codec.h"

#include <charconv>

namespace codec {

namespace {

void checkCount(std::span<const std::uint8_t> data, long long count)
{
    // Only an excess count is rejected; a zero or negative count passes and is treated by the
    // callers as covering no bytes.
    if (count > static_cast<long long>(data.size()))
        throw CodecError("byte count " + std::to_string(count) + " exceeds the array of " +
                         std::to_string(data.size()) + " bytes");
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::uint8_t hexPart(std::string_view part, std::size_t index)
{
    if (part.empty())
        throw CodecError("empty part " + std::to_string(index) + " in hexadecimal frame text");
    // Digits accumulate one at a time and the part is rejected as soon as it passes 255, so "0FF"
    // gives 255 while "100" throws; any number of leading zeros is taken.
    unsigned value = 0;
    for (const char c : part) {
        const int digit = hexDigit(c);
        if (digit < 0)
            throw CodecError("part '" + std::string(part) + "' is not hexadecimal");
        value = value * 16 + static_cast<unsigned>(digit);
        if (value > 255)
            throw CodecError("part '" + std::string(part) + "' exceeds 255");
    }
    return static_cast<std::uint8_t>(value);
}

std::int32_t decimalPart(std::string_view part)
{
    // A leading '+' is accepted as a sign, as long as digits follow it; blanks are not.
    std::string_view digits = part;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    std::int32_t value = 0;
    const char *end = digits.data() + digits.size();
    // After a '+' is stripped the digits may not start with '-', which rejects "+-5"; a part
    // without '+' keeps its own '-' for from_chars.
    const bool signOk = digits.size() == part.size() || (!digits.empty() && digits.front() != '-');
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, 10);
    // from_chars range-checks std::int32_t, so "2147483648" throws, and a lone "+" leaves no
    // digits and fails through ec.
    if (part.empty() || !signOk || ec != std::errc() || ptr != end)
        throw CodecError("part '" + std::string(part) + "' is not a 32-bit decimal integer");
    return value;
}

} // namespace

void GetCRC(std::span<const std::uint8_t> data, long long count, std::uint8_t &crcL,
            std::uint8_t &crcH)
{
    checkCount(data, count);
    // Computed completely before either output is written: callers may pass elements of data.
    const std::uint16_t reg =
        count > 0 ? rtu::crc16(data.first(static_cast<std::size_t>(count))) : 0xFFFF;
    // The low byte comes first, the order CheckCRC expects the two CRC bytes in at the end of a
    // frame.
    crcL = static_cast<std::uint8_t>(reg & 0xFF);
    crcH = static_cast<std::uint8_t>(reg >> 8);
}

bool CheckCRC(std::span<const std::uint8_t> data, long long count)
{
    checkCount(data, count);
    // At least one byte plus the two CRC bytes are needed, so a count below 3 is false without
    // computing anything.
    return count >= 3 && rtu::crcOk(data.first(static_cast<std::size_t>(count)));
}

std::string GetHEXString(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

rtu::Frame GetByteArrForHexString(std::string_view text, std::string_view delimiter)
{
    // Only the space character is trimmed; tabs and line breaks stay and make a part invalid.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        throw CodecError("empty hexadecimal frame text");
    // The earlier npos check guarantees find_last_not_of finds a character, so the trimmed text
    // has length at least 1.
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    if (delimiter.empty())
        throw CodecError("empty delimiter");

    rtu::Frame bytes;
    for (std::size_t start = 0, index = 0;; ++index) {
        // When no delimiter remains, at is npos, at - start wraps, and substr clamps to the end,
        // so the last part runs to the end of the text. "0A 1B" with " " gives 0A and 1B; a
        // trailing delimiter leaves an empty last part that hexPart rejects.
        const auto at = text.find(delimiter, start);
        bytes.push_back(hexPart(text.substr(start, at - start), index));
        if (at == std::string_view::npos)
            break;
        start = at + delimiter.size();
    }
    return bytes;
}

std::vector<std::int32_t> initArr_Long(std::string_view text)
{
    std::vector<std::int32_t> values;
    for (std::size_t start = 0;;) {
        // Empty text yields one empty part, which decimalPart rejects, and so does ",5" or "5,".
        const auto at = text.find(',', start);
        values.push_back(decimalPart(text.substr(start, at - start)));
        if (at == std::string_view::npos)
            break;
        start = at + 1;
    }
    return values;
}

void byte_to_Integer(float &Nums, std::uint8_t a, std::uint8_t B)
{
    // a is the high byte: a = 0xFF, B = 0xFE gives 65534, which is above 32767 and becomes -2.
    int value = a * 256 + B;
    if (value > 32767)
        value -= 65536;
    Nums = static_cast<float>(value);
}

} // namespace codec
