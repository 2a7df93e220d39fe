// The frame codec on arbitrary input: hex frame text, CRC over any count, and the round trip
// between bytes and their hex text.

#include "FuzzCheck.h"

#include "codec/Codec.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace {

// Splits the text at a delimiter; the round trip through GetHEXString must give the bytes back.
void hexText(std::string_view text, std::string_view delimiter)
{
    rtu::Frame bytes;
    try {
        bytes = codec::GetByteArrForHexString(text, delimiter);
    } catch (const codec::CodecError &) {
        return;
    }
    FUZZ_CHECK(!bytes.empty());
    const std::string back = codec::GetHEXString(bytes);
    FUZZ_CHECK(back.size() == bytes.size() * 3 - 1);
    FUZZ_CHECK(codec::GetByteArrForHexString(back, " ") == bytes);
}

void crc(std::span<const std::uint8_t> bytes, long long count)
{
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    const bool beyond = count > static_cast<long long>(bytes.size());
    bool threw = false;
    try {
        codec::GetCRC(bytes, count, lo, hi);
    } catch (const codec::CodecError &) {
        threw = true;
    }
    FUZZ_CHECK(threw == beyond);
    threw = false;
    bool match = false;
    try {
        match = codec::CheckCRC(bytes, count);
    } catch (const codec::CodecError &) {
        threw = true;
    }
    FUZZ_CHECK(threw == beyond);
    if (threw || count < 3)
        return;
    // CheckCRC is exactly "the two bytes at count-2 are GetCRC of what lies before them".
    const auto n = static_cast<std::size_t>(count);
    codec::GetCRC(bytes, count - 2, lo, hi);
    FUZZ_CHECK(match == (bytes[n - 2] == lo && bytes[n - 1] == hi));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 4096 || size < 1)
        return 0;
    // Exactly the input, without a terminator behind it: ASan sees any read past the end.
    const std::span<const std::uint8_t> raw(data, size);

    // The first byte picks what the rest is: frame text at one of three delimiters, or a count
    // (two bytes, low first) and a frame for the CRC functions.
    const std::span<const std::uint8_t> rest = raw.subspan(1);
    static constexpr std::string_view kDelimiters[] = {" ", ",", "::"};
    const int mode = data[0] % 4;
    if (mode < 3) {
        const std::string_view text(reinterpret_cast<const char *>(rest.data()), rest.size());
        hexText(text, kDelimiters[mode]);
        try {
            FUZZ_CHECK(!codec::initArr_Long(text).empty());
        } catch (const codec::CodecError &) {
        }
    } else if (rest.size() >= 2) {
        const auto count = static_cast<std::int16_t>(rest[0] | (rest[1] << 8));
        const std::span<const std::uint8_t> frame = rest.subspan(2);
        const auto end = static_cast<long long>(frame.size());
        // The count from the input, and the counts at the edges of the array.
        for (const long long n : {static_cast<long long>(count), -1LL, 0LL, end - 1, end, end + 1})
            crc(frame, n);
    }

    // Any bytes: hex text and back, and a frame with its own CRC always passes the check.
    FUZZ_CHECK(codec::GetByteArrForHexString(codec::GetHEXString(raw), " ") ==
               rtu::Frame(raw.begin(), raw.end()));
    const rtu::Frame framed = rtu::withCrc(raw);
    FUZZ_CHECK(codec::CheckCRC(framed, static_cast<long long>(framed.size())));
    if (size >= 2) {
        float v = 0;
        codec::byte_to_Integer(v, data[0], data[1]);
        FUZZ_CHECK(v >= -32768.0f && v <= 32767.0f);
    }
    return 0;
}
