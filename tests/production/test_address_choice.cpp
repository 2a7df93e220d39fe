// Commissioning's choice of an address, with the bus played by a table of what answers where, and
// the check whether a station is free against a module played on the fake engine.

#include "support/Frames.h"
#include "transport/EngineFixture.h"

#include "production/AddressChoice.h"

#include <gtest/gtest.h>

#include <map>

using namespace production;
using transport::Error;

namespace {

StationProbe answer(Error error, std::uint16_t id = 0, bool late = false)
{
    StationProbe p;
    p.reply.error = error;
    p.late = late;
    if (error == Error::None)
        p.reply.frame = rtu::readReply(1, {id});
    return p;
}

} // namespace

TEST(AddressChoice, TheNextSilentAddressAndAnOwnOneOnlyWhenAsked)
{
    struct Case
    {
        const char *name;
        std::map<int, int> recorded;      // id -> address, in the report
        std::map<int, StationProbe> busy; // station -> what answers there; others are silent
        bool reuse;
        int last;
        int address;
        Error portFailure;
        std::vector<std::string> said;
    };
    const std::string known = "module id 7 is in the report already, at station 5: identifiers "
                              "repeat, so it gets a new address (--reuse-own-address gives it 5 "
                              "back when nothing answers there)";
    const Case cases[] = {
        {"fresh", {}, {}, false, 247, 2, Error::None, {}},
        // Identifiers repeat: a recorded one is no proof that this is the same module.
        {"a known id", {{7, 5}}, {}, false, 247, 2, Error::None, {known}},
        {"its own again, asked for",
         {{7, 5}},
         {},
         true,
         247,
         5,
         Error::None,
         {"module id 7 was given 5 before (report); it gets it back"}},
        {"the same id by chance",
         {{7, 5}},
         {{5, answer(Error::None, 8)}},
         true,
         247,
         2,
         Error::None,
         {"module id 7 was given 5 before (report), but station 5 answers: this is another "
          "module with the same id"}},
        {"the same id, answering late",
         {{7, 5}},
         {{5, answer(Error::NoReply, 0, true)}},
         true,
         247,
         2,
         Error::None,
         {"module id 7 was given 5 before (report), but station 5 answers: this is another "
          "module with the same id"}},
        // The factory station is where the module itself answers: no proof of another one.
        {"recorded at the factory station",
         {{7, 1}},
         {{1, answer(Error::None, 7)}},
         true,
         247,
         1,
         Error::None,
         {"module id 7 was given 1 before (report); it gets it back"}},
        {"answering stations are skipped",
         {{9, 2}},
         {{3, answer(Error::None, 99)},
          {4, answer(Error::BadCrc)},
          {5, answer(Error::Exception)},
          {6, answer(Error::NoReply, 0, true)}},
         false,
         247,
         7,
         Error::None,
         {"note: station 3 already answers (id 99) but is not in the report; skipped",
          "note: station 4 already answers (bad-crc) but is not in the report; skipped",
          "note: station 5 already answers (exception) but is not in the report; skipped",
          "note: station 6 already answers (a late reply) but is not in the report; skipped"}},
        {"none left",
         {},
         {{2, answer(Error::None, 3)}, {3, answer(Error::Incomplete)}},
         false,
         3,
         0,
         Error::None,
         {"note: station 2 already answers (id 3) but is not in the report; skipped",
          "note: station 3 already answers (incomplete) but is not in the report; "
          "skipped"}},
        {"port pulled", {}, {{2, answer(Error::PortFailed)}}, false, 247, 0, Error::PortFailed, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AddressBook record;
        for (const auto &[id, address] : c.recorded)
            record.give(static_cast<std::uint16_t>(id), address);
        std::vector<std::string> said;
        AddressSearch search;
        search.last = c.last;
        search.reuseOwnAddress = c.reuse;
        search.probe = [&c](int station) {
            const auto at = c.busy.find(station);
            return at != c.busy.end() ? at->second : answer(Error::NoReply);
        };
        search.progress = [&said](const std::string &t) { said.push_back(t); };
        search.note = [&said](const std::string &t) { said.push_back("note: " + t); };
        const AddressChoice choice = chooseAddress(record, 7, search);
        EXPECT_EQ(choice.address, c.address);
        EXPECT_EQ(choice.portFailure.error, c.portFailure);
        EXPECT_EQ(said, c.said);
        // Stations found answering are not tried again by the next module.
        for (const auto &[station, probe] : c.busy)
            if (probe.reply.error != Error::PortFailed && station >= search.first) {
                EXPECT_TRUE(record.isGiven(station)) << station;
            }
    }
}

TEST(AddressChoice, AStopEndsTheSearch)
{
    AddressBook record;
    int probes = 0;
    AddressSearch search;
    search.probe = [&probes](int) {
        ++probes;
        return answer(Error::None, 1);
    };
    search.note = [](const std::string &) {};
    search.stop = [&probes] { return probes >= 3; };
    EXPECT_EQ(chooseAddress(record, 7, search).address, 0);
    EXPECT_EQ(probes, 3);
    search.probe = [](int) { return answer(Error::Interrupted); };
    search.stop = nullptr;
    EXPECT_EQ(chooseAddress(record, 7, search).address, 0);
}

namespace {

class Probe : public EngineFixture
{
protected:
    // Station 2 answers every read `afterUs` after it, when it answers at all.
    void station2AnswersAfter(qint64 afterUs)
    {
        lib.onWrite = [this, afterUs](int, const QByteArray &request) {
            if (request.at(0) == 2)
                clock.deliverIn(afterUs, frame("02 03 02 11 D7"));
        };
    }
    transport::Timing timing(int timeoutMs)
    {
        transport::Timing t;
        t.firstByteTimeoutMs = timeoutMs;
        return t;
    }
};

} // namespace

// A station is free only when it stays silent for the user's time-out and as long after as a
// late reply could still come; a late reply of another station's request does not count.
TEST_F(Probe, AnyReplyEvenALateOneMeansTheStationIsTaken)
{
    struct Case
    {
        const char *name;
        qint64 answerAfterUs; // 0: silent
        int timeoutMs;
        bool answered, late;
    };
    const Case cases[] = {
        {"in time", 150000, 500, true, false},
        {"after the time-out", 150000, 100, true, true},
        {"long after it", 450000, 200, true, true},
        {"silent", 0, 100, false, false},
    };
    int traced = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        station2AnswersAfter(c.answerAfterUs);
        if (c.answerAfterUs == 0)
            lib.onWrite = nullptr;
        traced = 0;
        master.setTrace([&traced](const transport::TraceEvent &) { ++traced; });
        master.setTiming(timing(40));
        const StationProbe p = probeStation(master, 2, timing(c.timeoutMs));
        EXPECT_EQ(p.answered(), c.answered);
        EXPECT_EQ(p.late, c.late);
        EXPECT_EQ(master.timing().firstByteTimeoutMs, 40); // the engine's own again
        EXPECT_GE(traced, 2);                              // what was heard still reaches the trace
        EXPECT_TRUE(clock.scheduled.isEmpty());
    }

    // Station 3 is silent, but station 2's late reply to an earlier read is still on its way.
    station2AnswersAfter(150000);
    master.setTiming(timing(100));
    EXPECT_EQ(master.readRegister(2, 0).error, Error::NoReply);
    EXPECT_FALSE(probeStation(master, 3, timing(100)).answered());
}
