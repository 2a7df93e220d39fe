// Station 0 before a change: one clean reply names the module, anything else stops the change.

#include "support/FakeClock.h"
#include "support/Frames.h"

#include "device/RegisterMap.h"
#include "production/LoneModule.h"
#include "transport/ModbusMaster.h"

#include <gtest/gtest.h>

using production::LoneModule;

namespace {

QByteArray bytes(const rtu::Frame &f)
{
    return QByteArray(reinterpret_cast<const char *>(f.data()), static_cast<qsizetype>(f.size()));
}

// A line on the fake library whose modules answer every request with the replies given, each
// (microseconds after the request, bytes).
struct Line
{
    FakeSerialLibrary lib;
    FakeClock clock{lib};
    transport::ModbusMaster master{lib, clock};
    std::vector<QByteArray> requests;

    explicit Line(std::vector<std::pair<qint64, QByteArray>> replies)
    {
        lib.presentPorts = {1};
        EXPECT_EQ(master.open(1, transport::LineSettings{}), transport::Error::None);
        lib.onWrite = [this, replies](int, const QByteArray &request) {
            requests.push_back(request);
            for (const auto &[after, reply] : replies)
                clock.deliverIn(after, reply);
        };
    }
};

} // namespace

TEST(LoneModule, OnlyOneCleanReplyNamesTheModule)
{
    const QByteArray fromFive = bytes(rtu::readReply(5, {4660}));
    QByteArray collided = fromFive;
    collided[3] = static_cast<char>(collided[3] & 0x0F); // two replies ANDed on the wire
    const struct
    {
        const char *name;
        std::vector<std::pair<qint64, QByteArray>> replies;
        LoneModule::Found found;
        int station;
    } cases[] = {
        {"one module", {{3000, fromFive}}, LoneModule::Found::One, 5},
        {"nobody", {}, LoneModule::Found::None, 0},
        {"collision", {{3000, collided}}, LoneModule::Found::Several, 0},
        {"a second reply after the first",
         {{3000, fromFive}, {12000, bytes(rtu::readReply(2, {1}))}},
         LoneModule::Found::Several,
         0},
        // Another module may answer as late as the time-out (500 ms here) allows.
        {"a second reply near the end of the time-out",
         {{3000, fromFive}, {480000, bytes(rtu::readReply(2, {1}))}},
         LoneModule::Found::Several,
         0},
        {"garbage", {{3000, QByteArray("\x05\x03\x02", 3)}}, LoneModule::Found::Several, 0},
    };
    for (const auto &c : cases) {
        Line line(c.replies);
        const LoneModule found = production::findLoneModule({&line.master, &line.lib, &line.clock});
        EXPECT_EQ(found.found, c.found) << c.name;
        EXPECT_EQ(found.station, c.station) << c.name;
        // One read of the identifier at station 0, nothing else.
        ASSERT_EQ(line.requests.size(), 1u) << c.name;
        EXPECT_EQ(asFrame(line.requests[0]), rtu::readRequest(0, device::reg::RandomId, 1))
            << c.name;
    }
}

TEST(LoneModule, ABroadcastWaitsForNoReply)
{
    Line line({{3000, bytes(rtu::writeEcho(1, device::reg::Restart, 0x55AA))}});
    const auto before = line.clock.now();
    EXPECT_EQ(production::broadcastWrite(line.master, device::reg::Restart, 0x55AA),
              transport::Error::None);
    EXPECT_LT(line.clock.now() - before, std::chrono::milliseconds(50));
    ASSERT_EQ(line.requests.size(), 1u);
    EXPECT_EQ(asFrame(line.requests[0]), rtu::writeRequest(0, device::reg::Restart, 0x55AA));
    EXPECT_EQ(line.master.timing().firstByteTimeoutMs, 500); // the engine's own timing again
}
