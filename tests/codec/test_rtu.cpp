// The protocol's builders against frames that independent masters and slaves put on the line
// (mbpoll, pymodbus, and the module's refused read), the reply lengths the engine waits for, and
// the frame gap at the rates the module offers.

#include "rtu/Rtu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// Formats like GetHEXString, uppercase pairs with single spaces between them; the four-byte buffer
// fits a space, two digits and the terminator.
std::string text(const rtu::Frame &frame)
{
    std::string out;
    for (const std::uint8_t b : frame) {
        char part[4];
        std::snprintf(part, sizeof part, out.empty() ? "%02X" : " %02X", b);
        out += part;
    }
    return out;
}

struct BuilderCase
{
    const char *name;
    // Builders are deferred in lambdas so each frame is built inside the loop and any failure is
    // reported under the case's name.
    std::function<rtu::Frame()> build;
    const char *frame;
    std::size_t replyLength; // of the reply to this request; 0: the frame is a reply
};

} // namespace

TEST(Rtu, BuildersMakeTheFramesSeenOnTheLine)
{
    // A read reply is address, function, byte count, two bytes per register and two CRC bytes, so
    // one register gives 7 and five give 15. The write request and its echo are identical frames
    // of 8 bytes, and reply cases carry replyLength 0 so only their bytes and CRC are checked.
    const BuilderCase cases[] = {
        {"read temperature", [] { return rtu::readRequest(1, 0); }, "01 03 00 00 00 01 84 0A", 7},
        {"broadcast read of five", [] { return rtu::readRequest(0, 0, 5); },
         "00 03 00 00 00 05 84 18", 15},
        {"write update time", [] { return rtu::writeRequest(1, 2, 30); }, "01 06 00 02 00 1E A8 02",
         8},
        {"write echo", [] { return rtu::writeEcho(1, 2, 30); }, "01 06 00 02 00 1E A8 02", 8},
        {"read reply 25.3", [] { return rtu::readReply(1, {253}); }, "01 03 02 00 FD 79 C5", 0},
        {"read reply 1", [] { return rtu::readReply(1, {1}); }, "01 03 02 00 01 79 84", 0},
        {"refused read", [] { return rtu::exceptionReply(1, 0x03, 0x02); }, "01 83 02 C0 F1", 0},
    };
    for (const BuilderCase &c : cases) {
        const rtu::Frame frame = c.build();
        EXPECT_EQ(text(frame), c.frame) << c.name;
        EXPECT_TRUE(rtu::crcOk(frame)) << c.name;
        if (c.replyLength > 0) {
            EXPECT_EQ(rtu::replyLength(frame), c.replyLength) << c.name;
        }
    }
}

TEST(Rtu, ReplyLengthsOfReadsAndExceptions)
{
    EXPECT_EQ(rtu::replyLength(rtu::readRequest(1, 0, rtu::kMaxReadCount)), rtu::kMaxFrame - 1);
    EXPECT_EQ(rtu::readReplyLength(2), 7U);
    EXPECT_EQ(rtu::kExceptionReplyLength, 5U);
    EXPECT_EQ(rtu::replyLength(rtu::Frame{0x01, 0x03, 0x00}), 0U); // too short to tell
    // For a frame with function 0x10 the expected reply length is reported as 0, the same as for a
    // frame too short to tell.
    EXPECT_EQ(rtu::replyLength(rtu::withCrc(rtu::Frame{1, 0x10, 0, 2, 0, 1})), 0U);
}

TEST(Rtu, CrcCheckRefusesEveryFlippedBitAndShortFrames)
{
    const rtu::Frame good = rtu::readRequest(1, 0);
    // Flips each of the 64 bits of the eight-byte request in turn; every single-bit change must
    // break the CRC.
    for (std::size_t bit = 0; bit < good.size() * 8; ++bit) {
        rtu::Frame bad = good;
        bad[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
        EXPECT_FALSE(rtu::crcOk(bad)) << bit;
    }
    // Two bytes hold a CRC with no message at all and are refused.
    EXPECT_FALSE(rtu::crcOk(rtu::Frame{0xFF, 0xFF}));
    EXPECT_EQ(rtu::crc16(rtu::Frame{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x4B37);
}

TEST(Rtu, GapIsThreeAndAHalfCharactersUpTo19200ThenFixed)
{
    struct
    {
        int baud;
        int bits;
        long long charUs;
        long long gapUs;
    } const cases[] = {
        {1200, 10, 8334, 29167}, {1200, 11, 9167, 32084}, {9600, 10, 1042, 3646},
        {9600, 11, 1146, 4011},  {19200, 10, 521, 1823},  {19200, 11, 573, 2006},
        {38400, 10, 261, 1750},  {115200, 11, 96, 1750},  {0, 10, 0, 0},
    };
    // Character time is bits times one million over baud, rounded up: 10 bits at 1200 is 8333.3,
    // giving 8334. Up to 19200 the gap is 3.5 exact character times rounded up (10 bits at 9600:
    // 3645.8 becomes 3646); above it the gap stays 1750, and baud 0 gives 0 for both.
    for (const auto &c : cases) {
        EXPECT_EQ(rtu::charTimeUs(c.baud, c.bits), c.charUs) << c.baud << " " << c.bits;
        EXPECT_EQ(rtu::gapUs(c.baud, c.bits), c.gapUs) << c.baud << " " << c.bits;
    }
    EXPECT_EQ(rtu::charTimeUs(9600, 10, 8), 8334); // a request: 8 characters, rounded up
}

TEST(Rtu, ExceptionNamesOfTheWindowAndTheCommandLine)
{
    EXPECT_STREQ(rtu::exceptionName(0x02), "illegal data address");
    EXPECT_STREQ(rtu::exceptionName(0x0B), "gateway target failed to respond");
    EXPECT_EQ(rtu::exceptionName(0x0B, true), nullptr); // the window names only the module's own
    EXPECT_STREQ(rtu::exceptionName(0x06, true), "server device busy");
    // A code with no name gives nullptr rather than an empty string.
    EXPECT_EQ(rtu::exceptionName(0x07), nullptr);
}
