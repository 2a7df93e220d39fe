// Several virtual modules on one line: who answers, what a broadcast does, colliding replies and
// the console's station commands.

#include "support/FakeClock.h"

#include "device/RegisterMap.h"
#include "sim/Bus.h"
#include "sim/LineSettings.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>

using sim::Bus;

namespace {

const serial::LineSettings kLine{9600, serial::Parity::None, 1};

rtu::Frame request(std::uint8_t station, std::uint8_t function, std::uint16_t address,
                   std::uint16_t value)
{
    return function == rtu::function::ReadHolding ? rtu::readRequest(station, address, value)
                                                  : rtu::writeRequest(station, address, value);
}

rtu::Frame wire(const Bus::Heard &h)
{
    rtu::Frame bytes;
    for (const sim::Chunk &c : h.chunks)
        bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
    return bytes;
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

bool endsWith(const std::string &text, const std::string &tail)
{
    return text.ends_with(tail);
}

Bus::Options stations(std::vector<int> list)
{
    Bus::Options o;
    o.stations = list;
    o.module.id = 100;
    o.seed = 7;
    return o;
}

} // namespace

TEST(Bus, OneModuleAnswersAsItAlwaysDid)
{
    FakeClock clock;
    Bus::Options o;
    o.module.id = 100;
    Bus bus(o, clock);
    sim::ModuleModel alone(o.module, clock, 0);
    for (const std::uint8_t station : {std::uint8_t{0}, std::uint8_t{1}}) {
        const rtu::Frame read = request(station, 0x03, device::reg::RandomId, 1);
        const Bus::Heard h = bus.handle(read, kLine);
        EXPECT_EQ(wire(h), alone.handle(read, kLine).reply);
        EXPECT_TRUE(h.faults.empty());
    }
    EXPECT_TRUE(wire(bus.handle(request(2, 0x03, 0, 1), kLine)).empty());
}

TEST(Bus, EachStationAnswersForItselfAndABroadcastCollides)
{
    FakeClock clock;
    Bus bus(stations({1, 2, 5}), clock);
    ASSERT_EQ(bus.size(), 3u);
    EXPECT_EQ(*bus.module(2).read(device::reg::RandomId), 102); // --id N gives N, N+1, ...

    const rtu::Frame fromTwo = wire(bus.handle(request(2, 0x03, device::reg::RandomId, 1), kLine));
    ASSERT_EQ(fromTwo.size(), 7u);
    EXPECT_EQ(fromTwo[0], 0x02);
    EXPECT_TRUE(rtu::crcOk(fromTwo));
    EXPECT_TRUE(wire(bus.handle(request(3, 0x03, 0, 1), kLine)).empty());

    // Station 0: all three answer at once; the wire carries the AND of the three replies.
    const rtu::Frame read0 = request(0, 0x03, device::reg::RandomId, 1);
    std::vector<rtu::Frame> replies;
    for (std::size_t i = 0; i < bus.size(); ++i) {
        sim::ModuleModel copy = bus.module(i);
        replies.push_back(copy.handle(read0, kLine).reply);
    }
    const Bus::Heard h = bus.handle(read0, kLine);
    const rtu::Frame collided = wire(h);
    EXPECT_EQ(collided, Bus::collide(replies));
    EXPECT_EQ(collided[0], 0x00); // 1 & 2 & 5
    EXPECT_FALSE(rtu::crcOk(collided));
    ASSERT_FALSE(h.faults.empty());
    EXPECT_TRUE(contains(h.faults.back(), "stations 1, 2, 5"));

    // A broadcast write is obeyed by every module.
    bus.handle(request(0, 0x06, device::reg::Offset, 7), kLine);
    for (std::size_t i = 0; i < bus.size(); ++i)
        EXPECT_EQ(*bus.module(i).read(device::reg::Offset), 7);
}

// Each module's delay holds for its station-0 reply too: one that starts after the first has left
// the wire is a second whole frame, later, not a collision.
TEST(Bus, ALaterStationZeroReplyComesOnItsOwnAfterItsDelay)
{
    FakeClock clock;
    Bus bus(stations({1, 2, 5}), clock);
    ASSERT_TRUE(bus.command("station 2").ok);
    ASSERT_TRUE(bus.command("delay 150").ok);
    const Bus::Heard h = bus.handle(request(0, 0x03, device::reg::RandomId, 1), kLine);
    // Stations 1 and 5 answer at once and collide; station 2's reply follows 150 ms later.
    ASSERT_EQ(h.chunks.size(), 2u);
    EXPECT_FALSE(rtu::crcOk(h.chunks[0].bytes));
    EXPECT_EQ(h.chunks[1].bytes, rtu::readReply(2, {101}));
    EXPECT_GE(h.chunks[1].at - h.chunks[0].at, std::chrono::milliseconds(150));
    ASSERT_EQ(std::count_if(h.faults.begin(), h.faults.end(),
                            [](const std::string &f) { return contains(f, "collision"); }),
              1);
    EXPECT_TRUE(contains(h.faults.back(), "stations 1, 5 answered at once"));
}

TEST(Bus, CollisionKeepsTheLongerTailAndAndsTheOverlap)
{
    EXPECT_EQ(Bus::collide({{0xF0, 0x0F, 0x55}, {0x3C, 0xFF}}), (rtu::Frame{0x30, 0x0F, 0x55}));
}

TEST(Bus, ConsoleCommandsAddressOneStation)
{
    FakeClock clock;
    Bus bus(stations({1, 2}), clock);
    const rtu::Frame read2 = request(2, 0x03, 0, 1);
    EXPECT_TRUE(bus.command("station 2").ok);
    EXPECT_TRUE(bus.command("mute on").ok);
    EXPECT_TRUE(wire(bus.handle(read2, kLine)).empty());
    EXPECT_FALSE(wire(bus.handle(request(1, 0x03, 0, 1), kLine)).empty());
    EXPECT_FALSE(bus.command("station 9").ok);

    // A factory-fresh module appears at station 1 and is addressed from then on.
    const sim::Console::Answer added = bus.command("add 777");
    ASSERT_TRUE(added.ok);
    EXPECT_TRUE(contains(added.text, "id 777"));
    ASSERT_EQ(bus.size(), 3u);
    EXPECT_TRUE(bus.module(2).inResetWindow());
    EXPECT_TRUE(bus.command("ignore-writes on").ok);
    EXPECT_TRUE(bus.module(2).ignoresWrites());
    EXPECT_FALSE(bus.module(0).ignoresWrites());
    // Module 0 is at station 1 as well: the line with the mark is the new one's.
    std::vector<std::string> listed;
    std::istringstream lines(bus.command("stations").text);
    for (std::string l; std::getline(lines, l);)
        listed.push_back(l);
    const auto marked = std::find_if(listed.begin(), listed.end(),
                                     [](const std::string &l) { return l.starts_with("* "); });
    ASSERT_NE(marked, listed.end());
    EXPECT_TRUE(contains(*marked, "station 1"));
    EXPECT_TRUE(endsWith(*marked, "id 777")) << *marked;
    const sim::Console::Answer removed = bus.command("remove");
    EXPECT_TRUE(removed.ok);
    EXPECT_TRUE(endsWith(removed.text, "id 777")) << removed.text;
    ASSERT_EQ(bus.size(), 2u);
    EXPECT_NE(*bus.module(0).read(device::reg::RandomId), 777);
    EXPECT_NE(*bus.module(1).read(device::reg::RandomId), 777);
    // "station 1" now reaches module 0 again; it is the one taken off, module 1 stays.
    const std::uint16_t stays = *bus.module(1).read(device::reg::RandomId);
    const std::uint16_t first = *bus.module(0).read(device::reg::RandomId);
    EXPECT_TRUE(bus.command("station 1").ok);
    const sim::Console::Answer removedFirst = bus.command("remove");
    EXPECT_TRUE(endsWith(removedFirst.text, "id " + std::to_string(first))) << removedFirst.text;
    ASSERT_EQ(bus.size(), 1u);
    EXPECT_EQ(*bus.module(0).read(device::reg::RandomId), stays);
    EXPECT_FALSE(bus.command("remove").ok); // the last one stays
}

TEST(Bus, AModuleThatIgnoresWritesEchoesButKeepsItsValues)
{
    FakeClock clock;
    Bus::Options o;
    Bus bus(o, clock);
    bus.module(0).setIgnoreWrites(true);
    const rtu::Frame write = request(1, 0x06, device::reg::Offset, 5);
    EXPECT_EQ(wire(bus.handle(write, kLine)), write); // a correct echo
    EXPECT_EQ(*bus.module(0).read(device::reg::Offset), 0);
}
