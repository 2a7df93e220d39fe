// Commissioning's choice of an address, with the bus played by a table of what answers where.

#include "production/AddressChoice.h"

#include <gtest/gtest.h>

#include <map>

using namespace production;
using transport::Error;

namespace {

transport::Reply answer(Error error, std::uint16_t id = 0)
{
    transport::Reply r;
    r.error = error;
    if (error == Error::None)
        r.frame = rtu::readReply(1, {id});
    return r;
}

} // namespace

TEST(AddressChoice, OwnAddressAgainOrTheNextSilentOne)
{
    struct Case
    {
        const char *name;
        std::map<int, int> recorded;          // id -> address, in the report
        std::map<int, transport::Reply> busy; // station -> what answers there; others are silent
        int last;
        int address;
        Error portFailure;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"fresh", {}, {}, 247, 2, Error::None, {}},
        {"its own again",
         {{7, 5}},
         {},
         247,
         5,
         Error::None,
         {"module id 7 was given 5 before (report); it gets it back"}},
        {"the same id by chance",
         {{7, 5}},
         {{5, answer(Error::None, 8)}},
         247,
         2,
         Error::None,
         {"module id 7 was given 5 before (report), but station 5 answers: this is another "
          "module with the same id"}},
        // The factory station is where the module itself answers: no proof of another one.
        {"recorded at the factory station",
         {{7, 1}},
         {{1, answer(Error::None, 7)}},
         247,
         1,
         Error::None,
         {"module id 7 was given 1 before (report); it gets it back"}},
        {"answering stations are skipped",
         {{9, 2}},
         {{3, answer(Error::None, 99)}, {4, answer(Error::BadCrc)}, {5, answer(Error::Exception)}},
         247,
         6,
         Error::None,
         {"note: station 3 already answers (id 99) but is not in the report; skipped",
          "note: station 4 already answers (bad-crc) but is not in the report; skipped",
          "note: station 5 already answers (exception) but is not in the report; skipped"}},
        {"none left",
         {},
         {{2, answer(Error::None, 3)}, {3, answer(Error::Incomplete)}},
         3,
         0,
         Error::None,
         {"note: station 2 already answers (id 3) but is not in the report; skipped",
          "note: station 3 already answers (incomplete) but is not in the report; "
          "skipped"}},
        {"port pulled", {}, {{2, answer(Error::PortFailed)}}, 247, 0, Error::PortFailed, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AddressBook record;
        for (const auto &[id, address] : c.recorded)
            record.give(static_cast<std::uint16_t>(id), address);
        std::vector<std::string> said;
        AddressSearch search;
        search.last = c.last;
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
        for (const auto &[station, reply] : c.busy)
            if (reply.error != Error::PortFailed) {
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
