/*
 * Checks sim::ModuleModel as a Modbus RTU slave, without a line or a process: each test builds a
 * model over a FakeClock and calls handle() with a frame and the line settings it was heard at.
 * The table-driven suite compares whole replies as hex text. The other tests cover the register
 * limits, ignored frames, communication settings that take effect only after a restart or power
 * cycle, the reset window after power-on, the temperature's drift, and the identifier. Time moves
 * only through clock.advance(), so the reset window and update period are reached exactly.
 */
#include "support/FakeClock.h"
#include "support/Frames.h"

#include "codec/Codec.h"
#include "device/RegisterMap.h"
#include "sim/ModuleModel.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>

using namespace std::chrono_literals;
using serial::LineSettings;
using serial::Parity;
using sim::ModuleConfig;
using sim::ModuleModel;

namespace {

// Replies are compared as hex text so that a failing comparison prints readable bytes.
std::string hexOf(const rtu::Frame &bytes)
{
    return codec::GetHEXString(bytes);
}

// The bytes of the hex text followed by their CRC.
rtu::Frame framed(const char *hex)
{
    return asFrame(frame(hex));
}

// The guard values the restart and reset writes must carry: "01 06 00 25 12 34" restarts, while
// the off-by-one "12 35" and "BE EE" cases are refused with exception 03.
constexpr std::uint16_t kRestart = 0x1234;
constexpr std::uint16_t kReset = 0xBEEF;

// A temperature of 25.3 reads as 0x00FD (253 tenths), and id 0x0102 reads back as "01 02" at the
// identifier register.
ModuleConfig config()
{
    ModuleConfig c;
    c.temperature = 25.3;
    c.id = 0x0102;
    c.restartGuard = kRestart;
    c.resetGuard = kReset;
    return c;
}

LineSettings line(int baud, int stopBits = 1)
{
    return {baud, Parity::None, stopBits};
}

} // namespace

struct RequestCase
{
    const char *what;
    const char *request; // without CRC
    const char *reply;   // without CRC; empty = no reply
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RequestCase &c, std::ostream *os)
{
    *os << c.what;
}

class ModuleRequests : public ::testing::TestWithParam<RequestCase>
{
};

// Every case runs at 9600 bit/s, 1 stop bit and no parity against station 1. An empty reply string
// in the table means the module must stay silent.
TEST_P(ModuleRequests, AnswersAsTheModuleDoes)
{
    FakeClock clock;
    ModuleModel model(config(), clock, 1);
    const RequestCase &c = GetParam();
    const ModuleModel::Result result = model.handle(framed(c.request), line(9600));
    if (*c.reply == '\0') {
        EXPECT_TRUE(result.reply.empty()) << hexOf(result.reply);
    } else {
        EXPECT_EQ(hexOf(result.reply), hexOf(framed(c.reply))) << result.note;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModuleRequests,
    ::testing::Values(
        RequestCase{"temperature", "01 03 00 00 00 01", "01 03 02 00 FD"},
        // The auto-detect probe: broadcast, five registers; the reply names the real station.
        RequestCase{"probe", "00 03 00 00 00 05", "01 03 0A 00 FD 00 01 00 01 00 05 00 00"},
        RequestCase{"identifier", "01 03 00 21 00 01", "01 03 02 01 02"},
        RequestCase{"hidden registers", "01 03 00 0E 00 04", "01 03 08 00 00 00 00 00 00 00 00"},
        RequestCase{"unmapped", "01 03 00 05 00 01", "01 83 02"},
        RequestCase{"block over a gap", "01 03 00 04 00 02", "01 83 02"},
        RequestCase{"write-only guard", "01 03 00 25 00 01", "01 83 02"},
        RequestCase{"count 0", "01 03 00 00 00 00", "01 83 03"},
        RequestCase{"count 126", "01 03 00 00 00 7E", "01 83 03"},
        RequestCase{"past 0xFFFF", "01 03 FF FF 00 02", "01 83 02"},
        RequestCase{"function 04", "01 04 00 00 00 01", "01 84 01"},
        RequestCase{"function 16", "01 10 00 02 00 01 02 00 1E", "01 90 01"},
        RequestCase{"update time 255", "01 06 00 02 00 FF", "01 06 00 02 00 FF"},
        RequestCase{"update time 256", "01 06 00 02 01 00", "01 86 03"},
        RequestCase{"broadcast write", "00 06 00 07 00 02", "01 06 00 07 00 02"},
        RequestCase{"offset -12.8", "01 06 00 04 FF 80", "01 06 00 04 FF 80"},
        RequestCase{"offset -12.9", "01 06 00 04 FF 7F", "01 86 03"},
        RequestCase{"write temperature", "01 06 00 00 00 01", "01 86 02"},
        RequestCase{"write identifier", "01 06 00 21 00 01", "01 86 02"},
        RequestCase{"write unmapped", "01 06 00 05 00 01", "01 86 02"},
        RequestCase{"baud position 12", "01 06 00 03 00 0C", "01 86 03"},
        RequestCase{"baud 'Not Supported'", "01 06 00 03 00 01", "01 86 03"},
        RequestCase{"stop bits 1.5", "01 06 00 08 00 02", "01 86 03"},
        RequestCase{"LED 2", "01 06 00 06 00 02", "01 86 03"},
        RequestCase{"station 0", "01 06 00 01 00 00", "01 86 03"},
        RequestCase{"wrong restart guard", "01 06 00 25 12 35", "01 86 03"},
        RequestCase{"wrong reset guard", "01 06 01 09 BE EE", "01 86 03"},
        RequestCase{"other station", "02 03 00 00 00 01", ""},
        RequestCase{"read of 9 bytes", "01 03 00 00 00 01 00", ""}),
    [](const ::testing::TestParamInfo<RequestCase> &param) {
        // Keeps only letters and digits, because gtest names allow no spaces or quotes. For
        // example, "count 0" becomes count0 and "baud 'Not Supported'" becomes baudNotSupported.
        std::string name;
        for (const char *p = param.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });

// The module refuses exactly what the register table's limits refuse, so the command line's
// refusals before sending and the module's exception 03 never disagree.
TEST(ModuleModel, RefusesWhatTheRegisterTableRefuses)
{
    // For each read-write register, tries the small and extreme words plus each limit and its
    // neighbours outside the range. The & 0xFFFF turns a negative limit into its 16-bit word (-128
    // becomes 0xFF80). The set drops duplicates.
    for (const device::Register &r : device::registers()) {
        if (r.access != device::Access::ReadWrite)
            continue;
        const std::set<int> words = {0,
                                     1,
                                     2,
                                     0xFFFF,
                                     0x8000,
                                     0x7FFF,
                                     r.limits.min & 0xFFFF,
                                     r.limits.max & 0xFFFF,
                                     (r.limits.min - 1) & 0xFFFF,
                                     (r.limits.max + 1) & 0xFFFF};
        for (const int w : words) {
            // A fresh model for each word, so an accepted write cannot change how the next word is
            // judged.
            FakeClock clock;
            ModuleModel model(config(), clock, 1);
            const auto word = static_cast<std::uint16_t>(w);
            // write() returns 0 when it accepts the word. It must accept exactly the words
            // withinLimits() accepts.
            EXPECT_EQ(model.write(r.address, word) == 0, device::withinLimits(r, word))
                << r.name << " " << w;
        }
        // Delivery values lie inside the limits.
        EXPECT_TRUE(device::withinLimits(r, static_cast<std::uint16_t>(r.limits.defaultValue)))
            << r.name;
    }
}

TEST(ModuleModel, DropsDamagedAndShortFrames)
{
    FakeClock clock;
    ModuleModel model(config(), clock, 1);
    rtu::Frame damaged = framed("01 03 00 00 00 01");
    // framed() gives six bytes plus a two-byte CRC, so index 7 is the last CRC byte. Flipping one
    // bit there breaks the check without touching the request.
    damaged[7] = static_cast<std::uint8_t>(damaged[7] ^ 0x01);
    const ModuleModel::Result bad = model.handle(damaged, line(9600));
    EXPECT_TRUE(bad.reply.empty());
    EXPECT_NE(bad.note.find("CRC"), std::string::npos);
    // A frame of two bytes is too short to be a request and gets no reply.
    EXPECT_TRUE(model.handle(asFrame(hex("01 03")), line(9600)).reply.empty());
}

TEST(ModuleModel, IgnoresALineAtOtherSettings)
{
    FakeClock clock;
    ModuleConfig c = config();
    c.comm.parityPosition = 1; // odd
    ModuleModel model(c, clock, 1);
    clock.advance(3s); // past the reset window
    const rtu::Frame read = framed("01 03 00 00 00 01");

    // Only the correct speed, 2 stop bits and odd parity are heard, so every other line below goes
    // unanswered.
    const ModuleModel::Result slow = model.handle(read, line(4800));
    EXPECT_TRUE(slow.reply.empty());
    EXPECT_EQ(slow.note, "ignored: line at 4800 bit/s, module at 9600");
    EXPECT_TRUE(model.handle(read, line(9600, 2)).reply.empty());
    EXPECT_TRUE(model.handle(read, LineSettings{9600, Parity::None, 1}).reply.empty());
    EXPECT_FALSE(model.handle(read, LineSettings{9600, Parity::Odd, 1}).reply.empty());
}

TEST(ModuleModel, CommunicationSettingsWaitForTheRestart)
{
    FakeClock clock;
    ModuleModel model(config(), clock, 1);
    // Writes baud position 6, station 5 and stop position 1. Each is echoed, meaning accepted.
    for (const char *write : {"01 06 00 03 00 06", "01 06 00 01 00 05", "01 06 00 08 00 01"})
        ASSERT_EQ(model.handle(framed(write), line(9600)).reply, framed(write));

    // Stored (and read back as stored) but the line still runs at the old settings.
    EXPECT_EQ(model.handle(framed("01 03 00 01 00 03"), line(9600)).reply,
              framed("01 03 06 00 05 00 01 00 06"));
    // The block from register 1 reads station 5, update time 1 and baud position 6, yet the active
    // settings are still the defaults.
    EXPECT_EQ(model.activeComm(), sim::CommSettings{});

    const rtu::Frame restart = framed("01 06 00 25 12 34");
    // The restart is answered on the old line and only then switches. From then on the module
    // hears station 5 only at 19200 with 2 stop bits, and neither station 1 at 9600 nor 1 stop bit
    // gets a reply.
    EXPECT_EQ(model.handle(restart, line(9600)).reply, restart); // answered at the old settings
    EXPECT_TRUE(model.handle(framed("01 03 00 00 00 01"), line(9600)).reply.empty());
    EXPECT_TRUE(model.handle(framed("05 03 00 00 00 01"), line(19200)).reply.empty());
    EXPECT_EQ(model.handle(framed("05 03 00 00 00 01"), line(19200, 2)).reply,
              framed("05 03 02 00 FD"));

    // A power cycle does the same as the restart command.
    ASSERT_FALSE(model.handle(framed("05 06 00 01 00 09"), line(19200, 2)).reply.empty());
    // A power cycle applies the stored station 9 just as the restart command does.
    model.powerCycle();
    EXPECT_EQ(model.activeComm().address, 9);
}

TEST(ModuleModel, ResetOfCommunicationSettingsOnlyInTheWindowAfterPowerOn)
{
    FakeClock clock;
    ModuleConfig c = config();
    c.comm = {7, 6, 1, 2}; // station 7, 19200, 2 stop bits, even
    ModuleModel model(c, clock, 1);
    const rtu::Frame reset = framed("07 06 01 09 BE EF");

    clock.advance(2100ms);
    // At 2.1 s after power-on the window has closed: the reset is refused with exception 04 and
    // the station stays 7.
    EXPECT_EQ(model.handle(reset, line(19200, 2)).reply, framed("07 86 04"));
    EXPECT_EQ(model.activeComm().address, 7);

    model.powerCycle();
    clock.advance(1900ms);
    // At 1.9 s after a fresh power cycle the same reset is accepted. Both the active and the
    // stored settings return to factory, and at 9600 the station register then reads 1.
    EXPECT_EQ(model.handle(reset, line(19200, 2)).reply, reset);
    EXPECT_EQ(model.activeComm(), sim::factoryComm());
    EXPECT_EQ(model.storedComm(), sim::factoryComm());
    EXPECT_EQ(model.handle(framed("01 03 00 01 00 01"), line(9600)).reply,
              framed("01 03 02 00 01"));
}

TEST(ModuleModel, InTheWindowOnlyTheResetIsHeardAtFactorySettings)
{
    FakeClock clock;
    ModuleConfig c = config();
    c.comm = {7, 6, 1, 0}; // station 7, 19200 8N2
    ModuleModel model(c, clock, 1);
    const rtu::Frame broadcastReset = framed("00 06 01 09 BE EF");

    // Inside the window, at the factory line, an ordinary broadcast read is ignored. The broadcast
    // reset is answered with the module's own station 7.
    EXPECT_TRUE(model.handle(framed("00 03 00 00 00 01"), line(9600)).reply.empty());
    EXPECT_EQ(model.handle(broadcastReset, line(9600)).reply, framed("07 06 01 09 BE EF"));
    EXPECT_EQ(model.activeComm(), sim::factoryComm());

    c.comm = {7, 6, 1, 0};
    ModuleModel late(c, clock, 1);
    // This model was built at the same clock time, so 2.5 s later it is outside its window and
    // ignores the same broadcast reset.
    clock.advance(2500ms);
    EXPECT_TRUE(late.handle(broadcastReset, line(9600)).reply.empty());
}

TEST(ModuleModel, SensorErrorReadsMinus2048WhateverTheOffset)
{
    FakeClock clock;
    ModuleConfig c = config();
    c.sensorError = true;
    ModuleModel model(c, clock, 1);
    model.write(device::reg::Offset, 0x0005);
    // With a sensor error the reading is F8 00, that is -2048, even though an offset of 5 was
    // written just before.
    EXPECT_EQ(model.handle(framed("01 03 00 00 00 01"), line(9600)).reply,
              framed("01 03 02 F8 00"));
}

TEST(ModuleModel, TemperatureDriftsWithinBoundsAndHoldsForTheUpdateTime)
{
    FakeClock clock;
    ModuleConfig c = config();
    c.temperature = -5.0;
    ModuleModel model(c, clock, 1);
    // A base of -5.0 °C is -50 tenths, and the offset is -15 tenths. Every reading must therefore
    // stay within kDriftTenths of -65.
    ASSERT_EQ(model.write(device::reg::Offset, static_cast<std::uint16_t>(-15)), 0);
    std::set<std::int16_t> seen;
    // Four hundred samples at 500 ms cover 200 s. At least five distinct values show that the
    // reading moves.
    for (int i = 0; i < 400; ++i) {
        const std::int16_t t = model.temperatureTenths();
        EXPECT_GE(t, -50 - 15 - ModuleModel::kDriftTenths);
        EXPECT_LE(t, -50 - 15 + ModuleModel::kDriftTenths);
        seen.insert(t);
        clock.advance(500ms);
    }
    EXPECT_GE(seen.size(), 5u) << "the reading should wander, not stand still";

    // Update time 20 s: one measurement per 20 s. 200 s have passed, a whole number of periods.
    ASSERT_EQ(model.write(device::reg::UpdateTime, 20), 0);
    const std::int16_t held = model.temperatureTenths();
    // Thirty-nine more steps reach 19.5 s and the value must not change. The next step completes
    // 20 s and starts a new measurement.
    for (int i = 0; i < 39; ++i) {
        clock.advance(500ms);
        EXPECT_EQ(model.temperatureTenths(), held);
    }
    clock.advance(500ms);
    EXPECT_NE(model.temperatureTenths(), held);
}

TEST(ModuleModel, IdentifierIsRandomUnlessGiven)
{
    FakeClock clock;
    ModuleConfig c = config();
    c.id.reset();
    std::set<std::uint16_t> ids;
    // Without a given id, eight seeds must give more than four distinct identifiers. With an id
    // configured, the seed does not matter.
    for (std::uint32_t seed = 0; seed < 8; ++seed)
        ids.insert(*ModuleModel(c, clock, seed).read(device::reg::RandomId));
    EXPECT_GT(ids.size(), 4u);
    EXPECT_EQ(*ModuleModel(config(), clock, 3).read(device::reg::RandomId), 0x0102);
}
