// Programming one module against a module played on the fake serial library: write order,
// read-back, restart at the new line settings and station, a module that goes silent, a stop.

#include "support/Frames.h"
#include "transport/EngineFixture.h"

#include "device/RegisterMap.h"
#include "production/Compare.h"
#include "production/Programming.h"

#include "PlayedModule.h"

#include <map>
#include <set>

using namespace production;
using transport::Error;
using transport::LineSettings;

namespace {

class Programming : public EngineFixture
{
protected:
    PlayedModule module;
    std::vector<std::string> said;
    bool stop = false;
    ModuleTarget target;

    void SetUp() override
    {
        EngineFixture::SetUp();
        lib.onWrite = [this](int port, const QByteArray &request) {
            const QByteArray reply = module.answer(request, lib.lineOf(port));
            if (!reply.isEmpty())
                clock.deliverIn(3000, reply);
        };
        target.say = [this](const std::string &text) { said.push_back(text); };
        target.steps = true;
        target.stop = [this] { return stop; };
        target.clock = &clock;
        master.setStopCheck([this] { return stop; });
    }

    static std::vector<Entry>
    entries(std::initializer_list<std::pair<const char *, const char *>> values)
    {
        std::vector<Entry> list;
        for (const auto &[name, text] : values) {
            const device::Register *r = findRegister(name);
            EXPECT_NE(r, nullptr) << name;
            const device::Encoded e = device::parseValue(*r, text);
            list.push_back({r, text, e.word, {}});
        }
        return inWriteOrder(list);
    }
};

} // namespace

TEST_F(Programming, WritesInTheSafeOrderAndReadsBack)
{
    const Outcome o = programModule(
        master, entries({{"baud", "19200"}, {"offset", "-1.5"}, {"led", "on"}}), target);
    EXPECT_TRUE(o.pass());
    EXPECT_EQ(o.id, "4660");
    // Table order, the line's own settings last; no restart unless asked.
    EXPECT_EQ(module.writes, (std::vector<std::uint16_t>{device::reg::Offset, device::reg::Led,
                                                         device::reg::BaudRate}));
    ASSERT_EQ(o.entries.size(), 3u);
    EXPECT_EQ(o.entries[0].shown, "-1.5");
    EXPECT_EQ(o.entries[2].shown, "19200");
    EXPECT_EQ(said, (std::vector<std::string>{"module id 4660", "written 3 register(s)",
                                              "verified after writing"}));
}

TEST_F(Programming, FailuresEndWhereTheModuleStaysReachable)
{
    struct Case
    {
        const char *name;
        std::function<void(PlayedModule &)> fault;
        Error failure;
        std::size_t writes; // requests to write, the restart included
        std::string problem;
    };
    const Case cases[] = {
        {"silent", [](PlayedModule &m) { m.silent = true; }, Error::NoReply, 0,
         "read id: no reply"},
        {"write refused", [](PlayedModule &m) { m.refuseWrites = true; }, Error::Exception, 0,
         "write offset 2: exception illegal-data-address (02)"},
        // A value that did not stick: no restart, the module stays at its line.
        {"read-back differs", [](PlayedModule &m) { m.notStored = {device::reg::Offset}; },
         Error::VerifyFailed, 2, "after writing: offset is 0, expected 2"},
        {"gone after restart", [](PlayedModule &m) { m.silentAfterRestart = true; }, Error::NoReply,
         3, "after restart at 9600 8N1: no reply"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        module = PlayedModule();
        said.clear();
        c.fault(module);
        target.restart = true;
        const Outcome o = programModule(master, entries({{"offset", "2"}, {"led", "on"}}), target);
        EXPECT_EQ(o.failure, c.failure);
        EXPECT_EQ(module.writes.size(), c.writes);
        ASSERT_FALSE(o.problems.empty());
        EXPECT_EQ(o.problems.front(), c.problem);
        EXPECT_EQ(said.back(), "FAIL " + o.problems.back());
    }
}

TEST_F(Programming, RestartsAndVerifiesAtTheNewStationAndRate)
{
    target.restart = true;
    const std::int64_t start = clock.nowUs();
    const Outcome o = programModule(
        master, entries({{"address", "31"}, {"baud", "19200"}, {"parity", "odd"}, {"offset", "1"}}),
        target);
    EXPECT_TRUE(o.pass()) << (o.problems.empty() ? "" : o.problems.front());
    EXPECT_EQ(module.restarts, 1);
    EXPECT_EQ(module.writes.back(), device::reg::Restart);
    EXPECT_EQ(module.station, 31);
    EXPECT_EQ(master.line().baud, 19200);
    EXPECT_EQ(master.line().parity, transport::Parity::Odd);
    EXPECT_EQ(said.back(), "verified after restart at station 31, 19200 8O1");
    // Answered at once: no pause between tries.
    EXPECT_LT(clock.nowUs() - start, kRestartPauseUs);
}

TEST_F(Programming, AModuleReachedByBroadcastIsReadBackThroughIt)
{
    // Station 0 reaches the one module on the line, also once it has its new address.
    target.station = 0;
    target.restart = true;
    const Outcome o = programModule(master, entries({{"address", "31"}}), target);
    EXPECT_TRUE(o.pass());
    EXPECT_EQ(module.station, 31);
    EXPECT_EQ(said.back(), "verified after restart at station 0, 9600 8N1");
}

TEST_F(Programming, TriesARestartedModuleForAWhileAndStopsWhenAsked)
{
    target.restart = true;
    module.silentAfterRestart = true;
    const std::int64_t start = clock.nowUs();
    Outcome o = programModule(master, entries({{"offset", "1"}}), target);
    EXPECT_EQ(o.failure, Error::NoReply);
    // Every try waits out its time-out and a pause: about 10 s in all.
    const std::int64_t waited = clock.nowUs() - start;
    EXPECT_GE(waited, kRestartTries * (kRestartPauseUs + 500000) - kRestartPauseUs);

    // A stop during the wait ends it at the next slice, without a further try.
    module = PlayedModule();
    module.silentAfterRestart = true;
    int tries = 0;
    lib.onWrite = [this, &tries](int port, const QByteArray &request) {
        const QByteArray reply = module.answer(request, lib.lineOf(port));
        if (module.restarts > 0 && ++tries == 2)
            stop = true;
        if (!reply.isEmpty())
            clock.deliverIn(3000, reply);
    };
    o = programModule(master, entries({{"offset", "1"}}), target);
    EXPECT_EQ(o.failure, Error::Interrupted);
    EXPECT_LE(tries, 2);
}

TEST_F(Programming, ComparesAModuleWithAProfileAndStopsAtAFailedRead)
{
    module.regs[device::reg::Offset] = 0xFFF1; // -1.5
    module.regs[device::reg::LedMode] = 2;
    const std::vector<Entry> profile =
        entries({{"offset", "-1.5"}, {"led-mode", "mode1"}, {"baud", "9600"}});
    module.regs[device::reg::BaudRate] = 5;
    Comparison c = compareModule(master, 1, profile);
    ASSERT_TRUE(c.complete());
    ASSERT_EQ(c.values.size(), 3u);
    EXPECT_EQ(c.differing(), 1);
    EXPECT_FALSE(c.match());
    EXPECT_EQ(differenceText(c.values[1]), "led-mode: module mode2, profile mode1");
    EXPECT_TRUE(c.values[0].same());
    EXPECT_EQ(module.writes.size(), 0u); // a comparison writes nothing

    module.regs[device::reg::LedMode] = 1;
    EXPECT_TRUE(compareModule(master, 1, profile).match());

    // A module that stops answering is no match, whatever was read before.
    module.silent = true;
    c = compareModule(master, 1, profile);
    EXPECT_FALSE(c.match());
    EXPECT_EQ(c.failedRegister, findRegister("offset"));
    EXPECT_EQ(c.failure.error, Error::NoReply);
}
