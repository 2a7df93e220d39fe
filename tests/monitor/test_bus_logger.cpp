// The monitor's loop on one port, with modules played on the fake serial library: rounds and
// their readings, a station that goes silent and comes back, a late reply, a pulled adapter, a
// stop.

#include "support/FakeClock.h"
#include "support/Frames.h"

#include "device/RegisterMap.h"
#include "monitor/BusLogger.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace monitor;
using transport::Error;

namespace {

class BusLogger : public ::testing::Test
{
protected:
    FakeSerialLibrary lib;
    FakeClock clock{lib};
    PortLog port;
    BusLoggerSetup setup;
    std::set<int> mute;            // stations that do not answer now
    std::map<int, qint64> replyUs; // when a station answers; 3 ms if not here
    int pulledRounds = 0;          // rounds the adapter stays away once pulled
    int deadReopens = 0; // opens that succeed on a port still failing (a server going away)
    std::vector<std::pair<int, Error>> readings; // station, result
    std::vector<std::string> said;
    bool stop = false;

    void SetUp() override
    {
        port.portText = "COM1";
        port.port = 1;
        port.master = std::make_unique<transport::ModbusMaster>(lib, clock);
        ASSERT_EQ(port.master->open(1, transport::LineSettings{}), Error::None);
        lib.onWrite = [this](int, const QByteArray &request) {
            const auto station = static_cast<std::uint8_t>(request[0]);
            if (!mute.contains(station)) {
                const rtu::Frame reply = rtu::readReply(station, {253});
                const auto late = replyUs.find(station);
                clock.deliverIn(late == replyUs.end() ? 3000 : late->second,
                                QByteArray(reinterpret_cast<const char *>(reply.data()),
                                           static_cast<qsizetype>(reply.size())));
            }
        };
        setup.intervalSeconds = 1;
        setup.startedUs = clock.nowUs();
        setup.clock = &clock;
        setup.ended = [this] { return stop; };
        setup.reopen = [this](PortLog &p) {
            if (pulledRounds > 0 && --pulledRounds >= 0)
                return Error::PortMissing;
            if (deadReopens > 0)
                --deadReopens;
            else
                lib.readError = 0;
            return p.master->open(p.port, transport::LineSettings{});
        };
        setup.reading = [this](const PortLog &, const StationLog &st, const transport::Reply &r) {
            readings.emplace_back(st.address(), r.error);
        };
        setup.progress = [this](const std::string &text) { said.push_back(text); };
    }
};

} // namespace

TEST_F(BusLogger, ReadsEveryStationEachRoundAtTheInterval)
{
    port.stations = {StationLog(1), StationLog(2)};
    setup.rounds = 3;
    logPort(setup, port);
    ASSERT_EQ(readings.size(), 6u);
    EXPECT_EQ(readings[4], (std::pair{1, Error::None}));
    EXPECT_EQ(port.stations[1].counts().good, 3);
    const std::vector<TrendBucket> &trend = port.stations[0].trend().buckets();
    ASSERT_EQ(trend.size(), 3u);
    // Rounds start a second apart; the last one does not wait for a fourth.
    EXPECT_NEAR(trend[2].first, 2.0, 0.05);
    EXPECT_LT(clock.nowUs() - setup.startedUs, 2'100'000);
    EXPECT_TRUE(said.empty());
}

TEST_F(BusLogger, AStationGoingSilentOnABusIsSaidOnceEachWay)
{
    port.stations = {StationLog(1), StationLog(2)};
    setup.bus = true;
    setup.rounds = 5;
    int round = 0;
    setup.reading = [&](const PortLog &, const StationLog &st, const transport::Reply &r) {
        readings.emplace_back(st.address(), r.error);
        if (st.address() == 2 && ++round == 1)
            mute = {2}; // silent in rounds 2 and 3
        if (st.address() == 2 && round == 3)
            mute.clear();
    };
    logPort(setup, port);
    EXPECT_EQ(readings.size(), 10u);
    EXPECT_EQ(said, (std::vector<std::string>{"COM1 station 2: no-reply; read again each round",
                                              "COM1 station 2 answers again"}));
    // The first reply after the silence may be the late answer to an unanswered request, so it
    // is not taken for a reading: the station is back from round 5.
    EXPECT_EQ(port.stations[1].counts().timeouts, 3);
    EXPECT_EQ(port.stations[0].counts().good, 5);
}

// Station 2 answers after its 100 ms time-out. Its late reply must not be taken for its next
// request's (every one of its readings stays no-reply), nor land in another station's reading:
// the line is let settle after the no-reply, and a frame from station 2 arriving while station 5
// is asked is dropped as stale, station 5's own reply still taken.
TEST_F(BusLogger, ALateReplyIsNeverTakenForAnotherRequest)
{
    struct Case
    {
        const char *name;
        qint64 station2Us, station5Us;
    };
    const Case cases[] = {
        {"late within the settling", 150'000, 3000},
        {"later, while station 5 is asked", 250'000, 80'000},
    };
    transport::Timing timing;
    timing.firstByteTimeoutMs = 100;
    port.master->setTiming(timing);
    setup.intervalSeconds = 0;
    setup.rounds = 20;
    for (const Case &c : cases) {
        readings.clear();
        port.stations = {StationLog(1), StationLog(2), StationLog(5)};
        replyUs = {{2, c.station2Us}, {5, c.station5Us}};
        logPort(setup, port);
        ASSERT_EQ(readings.size(), 60u) << c.name;
        for (const auto &[station, error] : readings)
            EXPECT_EQ(error, station == 2 ? Error::NoReply : Error::None)
                << c.name << ", station " << station;
        EXPECT_EQ(port.stations[1].counts(), (transport::Stats{20, 0, 20, 0, 0, 0})) << c.name;
        EXPECT_EQ(port.stations[2].counts(), (transport::Stats{20, 20, 0, 0, 0, 0})) << c.name;
    }
}

TEST_F(BusLogger, APulledAdapterCountsItsRoundsAndIsOpenedAgain)
{
    port.stations = {StationLog(1), StationLog(2)};
    setup.rounds = 5;
    lib.readError = SIO_IOERROR; // pulled before the first round
    pulledRounds = 2;
    lib.onWrite = nullptr;
    logPort(setup, port);
    // Round 1 fails on the first station; rounds 2 and 3 find no port; 4 and 5 read again.
    ASSERT_EQ(readings.size(), 1u + 2 + 2 + 2 + 2);
    EXPECT_EQ(readings[0], (std::pair{1, Error::PortFailed}));
    EXPECT_EQ(readings[1], (std::pair{1, Error::PortMissing}));
    EXPECT_EQ(port.portLost, 1);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].rfind("COM1 lost (", 0), 0u) << said[0];
    EXPECT_EQ(said[1], "COM1 is back; monitoring again");
}

// A device server that is stopping still completes a connection from its queue and then drops
// it: that port was never back, and its failure is the same loss, not a second one.
TEST_F(BusLogger, AReopenedPortThatFailsAtOnceIsNotBackNorLostAgain)
{
    port.stations = {StationLog(1)};
    setup.rounds = 4;
    lib.readError = SIO_IOERROR;
    deadReopens = 1;
    logPort(setup, port);
    ASSERT_EQ(readings.size(), 4u);
    EXPECT_EQ(readings[1], (std::pair{1, Error::PortFailed}));
    EXPECT_EQ(readings[2], (std::pair{1, Error::None}));
    EXPECT_EQ(port.portLost, 1);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].rfind("COM1 lost (", 0), 0u) << said[0];
    EXPECT_EQ(said[1], "COM1 is back; monitoring again");
}

TEST_F(BusLogger, EndsWhenAskedWithoutAnotherRound)
{
    port.stations = {StationLog(1)};
    setup.reading = [&](const PortLog &, const StationLog &st, const transport::Reply &r) {
        readings.emplace_back(st.address(), r.error);
        stop = readings.size() == 2;
    };
    const std::int64_t start = clock.nowUs();
    logPort(setup, port); // no count: until stopped
    EXPECT_EQ(readings.size(), 2u);
    EXPECT_LT(clock.nowUs() - start, 1'100'000);
}
