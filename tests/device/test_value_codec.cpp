/*
 * Exercises the converters that turn typed text into a 16-bit request word, and the readings that
 * turn a signed word back into text. Each converter returns an Encoded carrying ok(), word,
 * problem and error. Table rows show that text is trimmed of spaces, including ideographic and
 * no-break spaces, and rounded half to even before the range check. For example, "2.5" gives 2,
 * "3.5" gives 4, and "247.5" is refused because it rounds to 248. Malformed text of every kind is
 * refused by all four converters.
 */
#include "device/ValueCodec.h"

#include <gtest/gtest.h>

using namespace device;

struct EncodeCase
{
    // Each row pairs a converter with its input, so one table covers station, signed value, tenths
    // and address.
    Encoded (*encode)(std::string_view);
    const char *text;
    int word; // -1: rejected
};

class Encodings : public ::testing::TestWithParam<EncodeCase>
{
};

TEST_P(Encodings, TextToRequestBytes)
{
    const EncodeCase &c = GetParam();
    const Encoded e = c.encode(c.text);
    if (c.word >= 0) {
        EXPECT_TRUE(e.ok()) << c.text << ": " << e.error;
        EXPECT_EQ(e.word, c.word) << c.text;
    } else {
        EXPECT_FALSE(e.ok()) << c.text << " gave " << e.word;
        // Every refused row in the table is out of range, and its message names the range with
        // "from". Malformed text is checked separately, without a problem kind.
        EXPECT_EQ(e.problem, Encoded::Problem::Range);
        EXPECT_NE(e.error.find("from"), std::string::npos) << e.error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Encodings,
    ::testing::Values(
        // station prefix: 0 (broadcast) to 247, never wrapped to another station's byte
        EncodeCase{encodeStation, "0", 0x00}, EncodeCase{encodeStation, "1", 0x01},
        EncodeCase{encodeStation, "247", 0xF7}, EncodeCase{encodeStation, "2.5", 0x02},
        EncodeCase{encodeStation, "3.5", 0x04}, EncodeCase{encodeStation, " 7 ", 0x07},
        EncodeCase{encodeStation,
                   "\xe3\x80\x80"
                   "5\xc2\xa0\t",
                   0x05}, // ideographic, no-break space
        EncodeCase{encodeStation, "-0.4", 0x00}, EncodeCase{encodeStation, "247.5", -1},
        EncodeCase{encodeStation, "248", -1}, EncodeCase{encodeStation, "255.5", -1},
        EncodeCase{encodeStation, "256", -1}, EncodeCase{encodeStation, "512", -1},
        EncodeCase{encodeStation, "-1", -1}, EncodeCase{encodeStation, "2147483648", -1},
        // signed 16-bit
        EncodeCase{encodeValue16, "300", 0x012C}, EncodeCase{encodeValue16, "-1", 0xFFFF},
        EncodeCase{encodeValue16, "32767", 0x7FFF}, EncodeCase{encodeValue16, "-32768", 0x8000},
        EncodeCase{encodeValue16, "32767.5", -1}, EncodeCase{encodeValue16, "32767.49", 0x7FFF},
        EncodeCase{encodeValue16, "32768", -1}, EncodeCase{encodeValue16, "-32769", -1},
        // tenths
        EncodeCase{encodeTenths, "-1.5", 0xFFF1}, EncodeCase{encodeTenths, "12.7", 0x007F},
        EncodeCase{encodeTenths, "0.25", 0x0002}, EncodeCase{encodeTenths, "0.35", 0x0004},
        EncodeCase{encodeTenths, "0.251", 0x0003}, EncodeCase{encodeTenths, "-12.8", 0xFF80},
        EncodeCase{encodeTenths, "3276.7", 0x7FFF}, EncodeCase{encodeTenths, "3276.8", -1},
        EncodeCase{encodeTenths, ".5", 0x0005},
        // a module's new address: 1 to 247, written as a 16-bit value
        EncodeCase{encodeAddress, "1", 0x0001}, EncodeCase{encodeAddress, "247", 0x00F7},
        EncodeCase{encodeAddress, "0", -1}, EncodeCase{encodeAddress, "248", -1},
        EncodeCase{encodeAddress, "256", -1}, EncodeCase{encodeAddress, "300", -1},
        EncodeCase{encodeAddress, "65536", -1}, EncodeCase{encodeAddress, "-1", -1}));

TEST(Encodings, BadTextIsRejectedByEveryConversion)
{
    const char *bad[] = {"",
                         "   ",
                         "abc",
                         "1e10",
                         "0x10",
                         "NaN",
                         "inf",
                         "1,5",
                         "1.2.3",
                         "--1",
                         "+",
                         ".",
                         "1 2",
                         "\xd9\xa1\xd9\xa2", // Arabic-Indic digits
                         "\xef\xbc\x91",     // fullwidth one
                         "\xff"
                         "5",
                         "5\xe3\x80", // broken UTF-8
                         "99999999999999999999999999999999999999"};
    // Exponents, hex prefixes, comma decimals, non-ASCII digits, broken UTF-8 and a number too
    // large for any integer all fail in each converter.
    for (auto encode : {encodeStation, encodeValue16, encodeTenths, encodeAddress})
        for (const char *text : bad)
            EXPECT_FALSE(encode(text).ok()) << text;
}

TEST(Readings, TenthsAndTemperatureText)
{
    const struct
    {
        std::int16_t v;
        const char *tenths;
        const char *temperature;
    } cases[] = {{253, "25.3", "25.3"},
                 {250, "25", "25"},
                 {-5, "-0.5", "-0.5"},
                 {0, "0", "0"},
                 {-2048, "-204.8", "Err"},
                 {-15, "-1.5", "-1.5"},
                 {32767, "3276.7", "3276.7"},
                 {-32768, "-3276.8", "-3276.8"},
                 {-20, "-2", "-2"}};
    // Both readings drop a trailing ".0" (250 gives "25", -20 gives "-2"). They differ only at
    // -2048, which the temperature shows as "Err".
    for (const auto &c : cases) {
        EXPECT_EQ(tenthsText(c.v), c.tenths) << c.v;
        EXPECT_EQ(temperatureText(c.v), c.temperature) << c.v;
    }
}

TEST(Readings, IndicatorColour)
{
    EXPECT_EQ(indicatorColor(1), 0x0000FFu); // pure red: red sits in the low byte
    EXPECT_EQ(indicatorColor(0), 0u);
}
