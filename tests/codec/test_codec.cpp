/*
 * Tests the byte-level codec functions on plain byte vectors: CRC computation and checking over
 * the first Nums bytes of a frame, conversion between byte arrays and space-separated hex text,
 * parsing of comma-separated 32-bit integers, and reading two bytes as a signed 16-bit value.
 * Known Modbus frames pin the CRC byte order, with the low byte placed first. Malformed text and
 * counts beyond the array are expected to throw CodecError, while the zero and negative counts
 * tried yield the initial CRC 0xFFFF.
 */
#include "codec/Codec.h"

#include <gtest/gtest.h>

#include <limits>

using namespace codec;

namespace {

rtu::Frame bytes(std::initializer_list<int> values)
{
    rtu::Frame out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// Copies the characters byte for byte, giving the frame that the standard CRC check value is
// defined over.
rtu::Frame ascii(std::string_view text)
{
    return rtu::Frame(text.begin(), text.end());
}

} // namespace

TEST(Crc, PublishedCheckValueOfAsciiDigits)
{
    std::uint8_t lo = 0, hi = 0;
    GetCRC(ascii("123456789"), 9, lo, hi);
    // GetCRC writes the low and high CRC bytes to separate outputs; putting hi in the upper eight
    // bits rebuilds the 16-bit value to compare.
    EXPECT_EQ((hi << 8) | lo, 0x4B37);
}

struct FrameCase
{
    const char *request;
    const char *frame; // as produced by independent masters (mbpoll, pymodbus)
};

class KnownFrames : public ::testing::TestWithParam<FrameCase>
{
};

TEST_P(KnownFrames, CrcIsAppendedLowByteFirstAndChecksOut)
{
    const rtu::Frame request = GetByteArrForHexString(GetParam().request, " ");
    // withCrc appends two bytes, and the expected text shows them low byte first: for the first
    // case the CRC 0x0A84 becomes 84 0A. CheckCRC over the full size must then accept the frame.
    const rtu::Frame frame = rtu::withCrc(request);
    EXPECT_EQ(GetHEXString(frame), GetParam().frame);
    EXPECT_TRUE(CheckCRC(frame, static_cast<long long>(frame.size())));
}

// The first three cases are requests and the last is a read reply carrying one register; each
// expected frame ends with its two CRC bytes.
INSTANTIATE_TEST_SUITE_P(
    Modbus, KnownFrames,
    ::testing::Values(FrameCase{"01 03 00 00 00 01", "01 03 00 00 00 01 84 0A"},
                      FrameCase{"00 03 00 00 00 05", "00 03 00 00 00 05 84 18"},
                      FrameCase{"01 06 00 02 00 1E", "01 06 00 02 00 1E A8 02"},
                      FrameCase{"01 03 02 00 FD", "01 03 02 00 FD 79 C5"}));

TEST(Crc, OutputsMayBeElementsBehindTheCoveredBytes)
{
    rtu::Frame frame = bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0, 0});
    // The outputs alias elements 6 and 7 of the vector being read; since only the first six bytes
    // are covered, the CRC must still come out right.
    GetCRC(frame, 6, frame[6], frame[7]);
    EXPECT_EQ(GetHEXString(frame), "01 03 00 00 00 01 84 0A");
}

TEST(Crc, NothingCoveredGivesFFFF)
{
    // No bytes are covered, so the result is the CRC's starting value; the empty array shows no
    // byte is needed in that case.
    for (long long nums : {0LL, -1LL, -32768LL}) {
        std::uint8_t lo = 0, hi = 0;
        GetCRC({}, nums, lo, hi);
        EXPECT_EQ(lo, 0xFF);
        EXPECT_EQ(hi, 0xFF);
    }
}

TEST(Crc, CheckRejectsSwappedShortAndLooksOnlyAtNums)
{
    const rtu::Frame good = bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A});
    const rtu::Frame swapped = bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x0A, 0x84});
    // A swapped CRC must fail, confirming the check expects the low byte at Nums-2 and the high
    // byte at Nums-1.
    EXPECT_FALSE(CheckCRC(swapped, 8));
    EXPECT_FALSE(CheckCRC(good, 2));
    EXPECT_FALSE(CheckCRC(good, 0));

    // Three bytes: the CRC of the first byte alone.
    const rtu::Frame one = rtu::withCrc(bytes({0x42}));
    EXPECT_TRUE(CheckCRC(one, 3));

    // A longer array: only the first Nums bytes count, the CRC sits at Nums-2 and Nums-1.
    rtu::Frame longer = good;
    longer.insert(longer.end(), {0x55, 0x66, 0x77});
    EXPECT_TRUE(CheckCRC(longer, 8));
    // With Nums 11 the check takes 66 77 as the CRC of the first nine bytes, which does not match.
    EXPECT_FALSE(CheckCRC(longer, 11));
}

TEST(Crc, CountBeyondTheArrayIsAnError)
{
    std::uint8_t lo = 0, hi = 0;
    // Counts past the array's size throw rather than reading outside it, in GetCRC and CheckCRC
    // alike.
    EXPECT_THROW(GetCRC(bytes({1, 2}), 3, lo, hi), CodecError);
    EXPECT_THROW(CheckCRC(bytes({1, 2, 3}), 4), CodecError);
}

TEST(HexText, BytesToText)
{
    // Each byte becomes two uppercase hex digits joined by single spaces, with no trailing space;
    // 10 becomes 0A, and an empty array gives empty text.
    EXPECT_EQ(GetHEXString(bytes({0, 10, 255})), "00 0A FF");
    EXPECT_EQ(GetHEXString(bytes({7})), "07");
    EXPECT_EQ(GetHEXString({}), "");
}

TEST(HexText, TextToBytesTrimsSpacesAndAcceptsShortAndPaddedParts)
{
    EXPECT_EQ(GetByteArrForHexString(" 01 03 00 0A ", " "), bytes({1, 3, 0, 10}));
    // A one-digit part (5) and a part with leading zeros (00FF) are both accepted as long as the
    // value fits a byte; lowercase digits are read too.
    EXPECT_EQ(GetByteArrForHexString("5 00FF ff", " "), bytes({5, 255, 255}));
    // The delimiter may be any non-empty text, including several characters.
    EXPECT_EQ(GetByteArrForHexString("01,02", ","), bytes({1, 2}));
    EXPECT_EQ(GetByteArrForHexString("01::02", "::"), bytes({1, 2}));
}

TEST(HexText, RoundTripOfProducedForm)
{
    const std::string text = "00 01 7F 80 FE FF";
    EXPECT_EQ(GetHEXString(GetByteArrForHexString(text, " ")), text);
}

TEST(HexText, MalformedTextIsRejected)
{
    // Each entry breaks a rule: empty or blank text, an empty part between two delimiters, a
    // non-hex digit, a value above 255, whitespace other than the delimiter, a sign or a 0x
    // prefix.
    const char *bad[] = {"",
                         "   ",
                         "01  02",
                         "0G",
                         "100",
                         "01\t02",
                         "01 02\n",
                         "-1",
                         "0x10",
                         "+1",
                         "\xef\xbc\x91\xef\xbc\x92"};
    for (const char *text : bad) {
        EXPECT_THROW(GetByteArrForHexString(text, " "), CodecError) << text;
    }
    // An empty delimiter and an empty part between two commas are errors rather than being
    // skipped.
    EXPECT_THROW(GetByteArrForHexString("01,02", ""), CodecError);
    EXPECT_THROW(GetByteArrForHexString("01,,02", ","), CodecError);
}

TEST(IntegerList, TheBaudListAndBadParts)
{
    const auto list = initArr_Long("300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200");
    ASSERT_EQ(list.size(), 11);
    EXPECT_EQ(list.front(), 300);
    EXPECT_EQ(list.back(), 115200);
    // The full signed 32-bit range is accepted at both ends, and a leading plus is dropped.
    EXPECT_EQ(
        initArr_Long("-5,2147483647,+7,-2147483648"),
        (std::vector<std::int32_t>{-5, 2147483647, 7, std::numeric_limits<std::int32_t>::min()}));

    // Rejected: empty text or parts, spaces, trailing letters, values one past either end of the
    // 32-bit range, fractions, a trailing comma, lone or doubled signs and hex prefixes.
    for (const char *text : {"", "1,,2", "1, 2", "12a", "2147483648", "-2147483649", "1.5", " 1",
                             "1,", "+", "+-1", "++1", "-+1", "0x10"})
        EXPECT_THROW(initArr_Long(text), CodecError) << text;
}

TEST(SignedReading, TwoBytesToSigned16)
{
    const struct
    {
        std::uint8_t a, b;
        float value;
    } cases[] = {{0x00, 0x01, 1.0f},     {0x7F, 0xFF, 32767.0f}, {0x80, 0x00, -32768.0f},
                 {0xF8, 0x00, -2048.0f}, {0xFF, 0xFF, -1.0f},    {0x00, 0xFD, 253.0f}};
    for (const auto &c : cases) {
        float v = 0;
        // The first byte is the high byte and the pair is two's complement: 0xF8 0x00 is 0xF800,
        // which is -2048, while 0x00 0xFD is 253.
        byte_to_Integer(v, c.a, c.b);
        EXPECT_EQ(v, c.value);
    }
}
