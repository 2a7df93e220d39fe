/*
 * Checks the command table against the register map and the reply decoders. Each of the thirty
 * commands must build a six-byte request (station, function 3 or 6, register address, then a count
 * or a value) for a mapped register that allows that access. The decoders take a command's pending
 * code and a reply frame and turn it into a field update: text, a list position or a colour. Short
 * replies, codes without a decoder and exception replies give nothing, and exception codes are
 * named separately.
 */
#include "codec/Codec.h"
#include "device/CommandTable.h"
#include "device/RegisterMap.h"

#include <gtest/gtest.h>

#include <set>

using namespace device;

namespace {

// Turns space-separated hexadecimal text into frame bytes, so "01 03" gives the two bytes 0x01 and
// 0x03.
rtu::Frame hex(const char *text)
{
    return codec::GetByteArrForHexString(text, " ");
}

} // namespace

TEST(CommandTable, ThirtyButtonsEachOnce)
{
    // The set catches a repeated button: thirty commands with one name used twice leave 29
    // entries, so the size check passes but this one fails.
    std::set<std::string> buttons;
    for (const Command &c : commands())
        buttons.insert(c.button);
    EXPECT_EQ(commands().size(), 30u);
    EXPECT_EQ(buttons.size(), 30u);
}

TEST(CommandTable, EveryRequestIsAValidModbusFrameForAMappedRegister)
{
    // Station 1 with value 1. The text has no CRC, so byte 1 is the function and bytes 2 and 3
    // hold the register address.
    for (const Command &c : commands()) {
        const rtu::Frame bytes = hex(requestText(1, c, 1).c_str());
        ASSERT_EQ(bytes.size(), 6u) << c.button;
        const int function = bytes[1];
        const Register *r = findRegister(rtu::wordAt(bytes, 2));
        ASSERT_NE(r, nullptr) << c.button;
        // A read asks for exactly one register, which must not be write-only, and the command must
        // name a field that is cleared while its answer is awaited.
        if (function == 3) {
            EXPECT_NE(r->access, Access::WriteOnly);
            EXPECT_EQ(rtu::wordAt(bytes, 4), 1);
            EXPECT_FALSE(c.clearedField.empty());
        } else {
            EXPECT_EQ(function, 6);
            EXPECT_NE(r->access, Access::ReadOnly);
            EXPECT_TRUE(c.clearedField.empty());
            // A write button with a value writes it the way the register's own values are typed.
            if (!c.valueField.empty()) {
                EXPECT_EQ(c.encoding, r->encoding) << c.button;
            }
        }
        // Writes leave no pending code, so no reply decoder runs for them; Command61 is the one
        // write that keeps a nonzero code.
        EXPECT_EQ(c.pendingCmd == 0, function == 6 && c.button != "Command61");
    }
}

TEST(CommandTable, GuardRequests)
{
    // The guard commands take no value and send the guard word as it stands: 55 AA to register
    // 0x0025 at station 0, and AA 55 to register 0x0109 at station 1.
    EXPECT_EQ(requestText(0, *findCommand("Command38")), "00 06 00 25 55 AA");
    EXPECT_EQ(requestText(1, *findCommand("Command61")), "01 06 01 09 AA 55");
}

TEST(CommandTable, ValuesFollowTheRequest)
{
    // Station 247 becomes F7, and the value is written high byte first (0xFFF1 becomes FF F1).
    // Command8 reads, so its value 7 is ignored and the count 1 is sent.
    EXPECT_EQ(requestText(247, *findCommand("Command6"), 5), "F7 06 00 03 00 05");
    EXPECT_EQ(requestText(1, *findCommand("Command3"), 0xFFF1), "01 06 00 04 FF F1");
    EXPECT_EQ(requestText(31, *findCommand("Command8"), 7), "1F 03 00 00 00 01");
}

// Only the member that matches the kind is checked: text for Text, position for ListPosition,
// color for Color.
struct DecodeCase
{
    std::int32_t code;
    const char *reply;
    Decoded::Kind kind;
    const char *field;
    const char *text;
    int position;
    std::uint32_t color;
};

class Decoders : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(Decoders, ReplyToField)
{
    const DecodeCase &c = GetParam();
    const auto d = decode(c.code, hex(c.reply));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->kind, c.kind);
    EXPECT_EQ(d->field, c.field);
    if (c.kind == Decoded::Kind::Text) {
        EXPECT_EQ(d->text, c.text);
    } else if (c.kind == Decoded::Kind::ListPosition) {
        EXPECT_EQ(d->position, c.position);
    } else if (c.kind == Decoded::Kind::Color) {
        EXPECT_EQ(d->color, c.color);
    }
}

using K = Decoded::Kind;
// Most replies carry 00 00 where the CRC would be and still decode. Worked rows: 00 FD is 253
// tenths, shown as "25.3"; F8 00 shows "Err" for code 2 but "-204.8" for code 31; 01 2C under code
// 32 shows only its low byte, 0x2C = 44.
INSTANTIATE_TEST_SUITE_P(
    Codes, Decoders,
    ::testing::Values(
        DecodeCase{2, "01 03 02 00 FD 79 C5", K::Text, "CH1", "25.3", 0, 0},
        DecodeCase{2, "01 03 02 F8 00 00 00", K::Text, "CH1", "Err", 0, 0},
        DecodeCase{2, "01 03 02 FF FB 00 00", K::Text, "CH1", "-0.5", 0, 0},
        DecodeCase{31, "01 03 02 F8 00 00 00", K::Text, "just1", "-204.8", 0, 0},
        DecodeCase{8, "01 03 02 01 02 00 00", K::Text, "random_ID", "258", 0, 0},
        DecodeCase{9, "01 03 02 01 2C 00 00", K::Text, "fhGPRSaddr", "300", 0, 0},
        DecodeCase{32, "01 03 02 01 2C 00 00", K::Text, "zhsj", "44", 0, 0},
        DecodeCase{37, "01 03 02 00 3C 00 00", K::Text, "SNEDTIME", "60", 0, 0},
        DecodeCase{10, "01 03 02 00 08 00 00", K::ListPosition, "bt", "", 8, 0},
        DecodeCase{10, "01 03 02 00 0C 00 00", K::ListPosition, "bt", "", 12, 0},
        DecodeCase{34, "01 03 02 00 02 00 00", K::ListPosition, "LEDMS", "", 2, 0},
        DecodeCase{36, "01 03 02 00 01 00 00", K::ListPosition, "protocol", "", 1, 0},
        DecodeCase{50, "01 03 02 00 01 00 00", K::ListPosition, "usart_stop", "", 1, 0},
        DecodeCase{51, "01 03 02 00 02 00 00", K::ListPosition, "usart_PS", "", 2, 0},
        DecodeCase{52, "01 03 02 00 03 00 00", K::ListPosition, "sensor_TYPE", "", 3, 0},
        DecodeCase{33, "01 03 02 00 01 00 00", K::Color, "LEDEN", "", 0, 0xFF},
        DecodeCase{35, "01 03 02 00 00 00 00", K::Color, "autosenden", "", 0, 0}));

TEST(Decoders, ShortRepliesAndCodesWithoutDecoderChangeNothing)
{
    // Both frames are too short to hold a full two-byte value. The first is also an exception
    // function (0x83).
    for (std::int32_t code : {2, 8, 9, 10, 31, 32, 33, 34, 35, 36, 37, 50, 51, 52}) {
        EXPECT_FALSE(decode(code, hex("01 83 02 C0")).has_value()) << code;
        EXPECT_FALSE(decode(code, hex("01 03 02 00")).has_value()) << code;
    }
    // These codes have no decoder, so even a complete reply with a value is ignored.
    for (std::int32_t code : {0, -1, 1, 3, 99})
        EXPECT_FALSE(decode(code, hex("01 03 02 00 01 79 84")).has_value()) << code;
}

TEST(Decoders, ExceptionRepliesAreDecodedByNobodyAndNamed)
{
    // A complete exception reply (function with the high bit, code, CRC) passes every check of
    // the channel; its code and CRC must never be shown as a value.
    const rtu::Frame exception = rtu::withCrc(hex("01 83 02"));
    // Code 7 is included: the reset check rejects the exception frame too, so no decoder treats
    // the exception code or the CRC as data.
    for (std::int32_t code : {2, 7, 8, 9, 10, 31, 32, 33, 34, 35, 36, 37, 50, 51, 52})
        EXPECT_FALSE(decode(code, exception).has_value()) << code;
    // exceptionCode gives the code byte only when the function has the high bit set; a normal
    // reply gives nothing.
    EXPECT_EQ(exceptionCode(exception), 2);
    EXPECT_FALSE(exceptionCode(rtu::withCrc(hex("01 03 02 00 FD"))).has_value());
    const struct
    {
        std::uint8_t code;
        const char *text;
    } names[] = {{1, "exception 01: illegal function"},
                 {2, "exception 02: illegal data address"},
                 {3, "exception 03: illegal data value"},
                 {4, "exception 04: server device failure"},
                 {5, "exception 05"},
                 {6, "exception 06: server device busy"},
                 {0x0B, "exception 0B"}};
    // Codes without a known meaning (05, 0B) are named by their two-digit hex value alone.
    for (const auto &n : names)
        EXPECT_EQ(exceptionText(n.code), n.text);
}

TEST(Decoders, ResetCheckNeedsTheEchoOfTheGuard)
{
    // Only an echo whose value bytes are AA 55 confirms the reset. A truncated echo or swapped
    // bytes still decode, since the result is dereferenced, but leave resetConfirmed false.
    EXPECT_TRUE(decode(7, hex("00 06 01 09 AA 55 00 00"))->resetConfirmed);
    EXPECT_FALSE(decode(7, hex("00 86 03 00 00")).has_value()); // exception reply: no decoder
    EXPECT_FALSE(decode(7, hex("00 06 01 09 AA"))->resetConfirmed);
    EXPECT_FALSE(decode(7, hex("00 06 01 09 55 AA 00 00"))->resetConfirmed);
}
