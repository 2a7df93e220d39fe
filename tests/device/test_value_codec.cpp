#include "device/ValueCodec.h"

#include <gtest/gtest.h>

using namespace device;

struct EncodeCase
{
    Encoded (*encode)(const QString &);
    const char *text;
    const char *hex; // nullptr: rejected
};

class Encodings : public ::testing::TestWithParam<EncodeCase>
{
};

TEST_P(Encodings, TextToRequestBytes)
{
    const EncodeCase &c = GetParam();
    const Encoded e = c.encode(QString::fromUtf8(c.text));
    if (c.hex) {
        EXPECT_TRUE(e.ok()) << c.text << ": " << e.error.toStdString();
        EXPECT_EQ(e.hex, QString::fromLatin1(c.hex)) << c.text;
    } else {
        EXPECT_FALSE(e.ok()) << c.text << " gave " << e.hex.toStdString();
        EXPECT_TRUE(e.error.contains("from")) << e.error.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Encodings,
    ::testing::Values(
        // station prefix: 0 (broadcast) to 247, never wrapped to another station's byte
        EncodeCase{encodeStation, "0", "00"}, EncodeCase{encodeStation, "1", "01"},
        EncodeCase{encodeStation, "247", "F7"}, EncodeCase{encodeStation, "2.5", "02"},
        EncodeCase{encodeStation, "3.5", "04"}, EncodeCase{encodeStation, " 7 ", "07"},
        EncodeCase{encodeStation, "-0.4", "00"}, EncodeCase{encodeStation, "247.5", nullptr},
        EncodeCase{encodeStation, "248", nullptr}, EncodeCase{encodeStation, "255.5", nullptr},
        EncodeCase{encodeStation, "256", nullptr}, EncodeCase{encodeStation, "512", nullptr},
        EncodeCase{encodeStation, "-1", nullptr}, EncodeCase{encodeStation, "2147483648", nullptr},
        // signed 16-bit
        EncodeCase{encodeValue16, "300", "01 2C"}, EncodeCase{encodeValue16, "-1", "FF FF"},
        EncodeCase{encodeValue16, "32767", "7F FF"}, EncodeCase{encodeValue16, "-32768", "80 00"},
        EncodeCase{encodeValue16, "32767.5", nullptr}, EncodeCase{encodeValue16, "32767.49", "7F FF"},
        EncodeCase{encodeValue16, "32768", nullptr}, EncodeCase{encodeValue16, "-32769", nullptr},
        // tenths
        EncodeCase{encodeTenths, "-1.5", "FF F1"}, EncodeCase{encodeTenths, "12.7", "00 7F"},
        EncodeCase{encodeTenths, "0.25", "00 02"}, EncodeCase{encodeTenths, "0.35", "00 04"},
        EncodeCase{encodeTenths, "0.251", "00 03"}, EncodeCase{encodeTenths, "-12.8", "FF 80"},
        EncodeCase{encodeTenths, "3276.7", "7F FF"}, EncodeCase{encodeTenths, "3276.8", nullptr},
        EncodeCase{encodeTenths, ".5", "00 05"},
        // a module's new address: 1 to 247, written as a 16-bit value
        EncodeCase{encodeAddress, "1", "00 01"}, EncodeCase{encodeAddress, "247", "00 F7"},
        EncodeCase{encodeAddress, "0", nullptr}, EncodeCase{encodeAddress, "248", nullptr},
        EncodeCase{encodeAddress, "256", nullptr}, EncodeCase{encodeAddress, "300", nullptr},
        EncodeCase{encodeAddress, "65536", nullptr}, EncodeCase{encodeAddress, "-1", nullptr}));

TEST(Encodings, BadTextIsRejectedByEveryConversion)
{
    const char *bad[] = {"",     "   ",   "abc", "1e10", "0x10", "NaN", "inf", "1,5", "1.2.3",
                         "--1",  "+",     ".",   "1 2",  "\xd9\xa1\xd9\xa2", // Arabic-Indic digits
                         "\xef\xbc\x91",                                   // fullwidth one
                         "99999999999999999999999999999999999999"};
    for (auto encode : {encodeStation, encodeValue16, encodeTenths, encodeAddress})
        for (const char *text : bad)
            EXPECT_FALSE(encode(QString::fromUtf8(text)).ok()) << text;
}

TEST(Readings, TenthsAndTemperatureText)
{
    const struct
    {
        qint16 v;
        const char *tenths;
        const char *temperature;
    } cases[] = {{253, "25.3", "25.3"},  {250, "25", "25"},         {-5, "-0.5", "-0.5"},
                 {0, "0", "0"},          {-2048, "-204.8", "Err"},  {-15, "-1.5", "-1.5"},
                 {32767, "3276.7", "3276.7"}, {-32768, "-3276.8", "-3276.8"}, {-20, "-2", "-2"}};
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
