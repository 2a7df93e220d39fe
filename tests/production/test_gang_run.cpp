// Gang programming: every port runs to its end in a thread of its own, each port's end is told
// once and one at a time, and every engine is closed; a stop leaves late replies unwaited for.

#include "support/FakeClock.h"

#include "production/GangRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

using production::GangPort;

namespace {

struct Case
{
    const char *name;
    // Per port of the fake library: opened or not, and how its module does.
    std::vector<std::pair<bool, transport::Error>> ports;
    bool stopped;
    int passed;
};

} // namespace

TEST(GangRun, EveryPortEndsOnceAndIsClosed)
{
    using E = transport::Error;
    const Case cases[] = {
        {"all pass", {{true, E::None}, {true, E::None}, {true, E::None}}, false, 3},
        {"one silent, one not opened",
         {{true, E::None}, {true, E::NoReply}, {false, E::None}},
         false,
         1},
        {"stopped", {{true, E::NoReply}, {true, E::None}}, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSerialLibrary lib;
        FakeClock clock(lib);
        lib.presentPorts = {};
        std::vector<GangPort> ports(c.ports.size());
        std::map<std::string, E> results;
        for (size_t i = 0; i < ports.size(); ++i) {
            const int n = static_cast<int>(i) + 1;
            ports[i].port = "COM" + std::to_string(n);
            results[ports[i].port] = c.ports[i].second;
            if (!c.ports[i].first) {
                ports[i].code = 3; // the caller's: the port did not open
                ports[i].outcome.failure = E::PortMissing;
                continue;
            }
            lib.presentPorts.insert(n);
            ports[i].master = std::make_unique<transport::ModbusMaster>(lib, clock);
            ASSERT_EQ(ports[i].master->open(n, transport::LineSettings{}), E::None);
        }

        std::atomic<int> inside{0}, overlaps{0};
        std::vector<std::string> finished, programming;
        production::GangSetup setup;
        // A silent module is asked for real, so that its line waits for a late reply.
        setup.program = [&results](GangPort &p) {
            p.outcome.failure = results.at(p.port) == E::NoReply
                                    ? p.master->readRegister(1, 0).error
                                    : results.at(p.port);
        };
        setup.finished = [&](GangPort &p) {
            if (inside.fetch_add(1) != 0)
                overlaps.fetch_add(1);
            finished.push_back(p.port);
            inside.fetch_sub(1);
        };
        setup.progress = [&programming](const std::string &text) { programming.push_back(text); };
        setup.stopped = [&c] { return c.stopped; };

        EXPECT_EQ(production::runGang(setup, ports), c.passed);
        EXPECT_EQ(overlaps.load(), 0);
        EXPECT_EQ(finished.size(), ports.size()); // opened or not, each port once
        std::sort(finished.begin(), finished.end());
        EXPECT_EQ(std::unique(finished.begin(), finished.end()), finished.end());
        size_t opened = 0;
        for (const GangPort &p : ports)
            opened += p.master ? 1 : 0;
        EXPECT_EQ(programming.size(), opened);
        EXPECT_TRUE(lib.openPorts.isEmpty()); // every engine closed
        // A silent line is waited on for a late reply before it is closed; after a stop, not.
        for (const GangPort &p : ports) {
            SCOPED_TRACE(p.port);
            if (p.master) {
                EXPECT_EQ(p.outcome.failure, results.at(p.port));
                EXPECT_EQ(p.master->lineSuspect(), p.outcome.failure == E::NoReply && c.stopped);
            }
        }
    }
}
