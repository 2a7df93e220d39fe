// Commissioning's loop against modules played on the fake engine, with the CSV report as the
// record: the address is recorded as pending before the module hears of it, a record that cannot
// be written stops the run saying which module has which address, a known identifier gets a new
// address unless its own is asked for, and a late occupant keeps its station.

#include "TempFolder.h"
#include "transport/EngineFixture.h"

#include "PlayedModule.h"
#include "production/Commissioning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace production;
using transport::Error;

namespace {

// The CSV record, with a log of the steps and failures on demand.
class LoggedRecord final : public AddressRecord
{
public:
    LoggedRecord() : m_csv({}) {}
    ReportAddressRecord m_csv;
    std::vector<std::string> log;
    std::string failPending, failResolve;
    std::function<void()> atPending; // what the test looks at when the address is recorded

    Hold hold(std::string &why) override
    {
        log.push_back("hold");
        return m_csv.hold(why);
    }
    void release() override
    {
        log.push_back("release");
        m_csv.release();
    }
    std::string read(AddressBook &book) override { return m_csv.read(book); }
    std::string markPending(const AddressClaim &c) override
    {
        log.push_back("pending " + std::to_string(c.address));
        if (atPending)
            atPending();
        return failPending.empty() ? m_csv.markPending(c) : failPending;
    }
    std::string resolve(const AddressClaim &c, const ModuleResult &m, bool passed) override
    {
        log.push_back("resolve " + std::to_string(c.address));
        return failResolve.empty() ? m_csv.resolve(c, m, passed) : failResolve;
    }
    std::string name() const override { return m_csv.name(); }
};

class Commissioning : public EngineFixture
{
protected:
    TempFolder dir;
    std::map<int, PlayedModule> bus; // by a key; each answers its own station
    std::map<int, qint64> lateUs;    // by the same key: how late it answers
    LoggedRecord record;
    CommissionSetup setup;
    std::vector<std::string> said;     // progress, notes ("note: ") and problems ("problem: ")
    std::vector<std::string> finished; // "id 4660 address 2 pass" and the record's error

    void SetUp() override
    {
        EngineFixture::SetUp();
        lib.onWrite = [this](int port, const QByteArray &request) {
            for (auto &[key, m] : bus) {
                const QByteArray reply = m.answer(request, lib.lineOf(port));
                if (!reply.isEmpty())
                    clock.deliverIn(3000 + lateUs[key], reply);
            }
        };
        bus[0].regs[device::reg::RandomId] = 4660; // the fresh one, at the factory station
        setup.master = &master;
        setup.record = &record;
        setup.portText = "COM1";
        setup.clock = &clock;
        setup.progress = [this](const std::string &t) { said.push_back(t); };
        setup.note = [this](const std::string &t) { said.push_back("note: " + t); };
        setup.problem = [this](const std::string &t) { said.push_back("problem: " + t); };
        setup.failed = [this](const std::string &what, const transport::Reply &r) {
            said.push_back("failed: " + what + ": " + r.describe());
        };
        setup.done = [this](const Outcome &o, int address, const std::string &recordError) {
            finished.push_back("id " + o.id + " address " + std::to_string(address) + ' ' +
                               (o.pass() ? "pass" : "fail") + recordError);
        };
    }

    std::string report(const std::string &content)
    {
        const std::string path = content.empty() ? dir.path("r.csv") : dir.write("r.csv", content);
        EXPECT_EQ(record.m_csv.open(path), "");
        return path;
    }

    // The report's rows without their time stamps.
    static std::vector<std::string> rows(const std::string &path)
    {
        std::vector<std::string> list;
        std::string text = TempFolder::read(path);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            const std::string line = text.substr(at, end - at);
            list.push_back(line.starts_with("time") ? line : line.substr(line.find(',')));
            at = end + 1;
        }
        return list;
    }
};

bool saidWith(const std::vector<std::string> &said, const std::string &part)
{
    return std::any_of(said.begin(), said.end(),
                       [&part](const std::string &s) { return s.find(part) != std::string::npos; });
}

} // namespace

TEST_F(Commissioning, RecordsTheAddressAsPendingBeforeTheModuleHearsOfIt)
{
    const std::string path = report("");
    record.atPending = [this] { EXPECT_TRUE(bus[0].writes.empty()); };
    const CommissionResult r = commission(setup);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.passed, 1);
    EXPECT_FALSE(r.recordFailed);
    EXPECT_EQ(bus[0].station, 2);
    EXPECT_EQ(record.log, (std::vector<std::string>{"hold", "pending 2", "release", "resolve 2"}));
    EXPECT_EQ(rows(path),
              (std::vector<std::string>{"time,port,id,address,result,reason",
                                        ",COM1,4660,2,pending,", ",COM1,4660,2,pass,"}));
    EXPECT_EQ(finished, (std::vector<std::string>{"id 4660 address 2 pass"}));
}

TEST_F(Commissioning, ChoosesWhatNoRecordAndNoStationHolds)
{
    struct Case
    {
        const char *name;
        std::string report; // rows after the header
        bool reuse;
        qint64 occupantLateUs; // a module at station 2 answering this late; -1: none
        int timeoutMs;
        int address;
        std::string said; // a part of what is said
    };
    const Case cases[] = {
        {"a known id gets a new address", "t,COM1,4660,2,pass\n", false, -1, 500, 3,
         "module id 4660 is in the report already, at station 2"},
        {"its own back when asked", "t,COM1,4660,2,pass\n", true, -1, 500, 2,
         "module id 4660 was given 2 before (report); it gets it back"},
        {"a pending address stays taken", "t,COM1,99,2,pending\n", false, -1, 500, 3,
         "note: station 2 was being given to module id 99 at t when that run ended"},
        {"a slow occupant", "", false, 150000, 500, 3, "note: station 2 already answers (id 4242)"},
        {"an occupant slower than the time-out", "", false, 150000, 100, 3,
         "note: station 2 already answers (a late reply)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        said.clear();
        bus.clear();
        lateUs.clear();
        bus[0].regs[device::reg::RandomId] = 4660;
        if (c.occupantLateUs >= 0) {
            bus[1].station = 2;
            bus[1].regs[device::reg::RandomId] = 4242;
            lateUs[1] = c.occupantLateUs;
        }
        report("time,port,id,address,result\n" + c.report);
        setup.reuseOwnAddress = c.reuse;
        setup.timing.firstByteTimeoutMs = c.timeoutMs;
        const CommissionResult r = commission(setup);
        EXPECT_EQ(r.passed, 1);
        EXPECT_EQ(bus[0].station, c.address);
        EXPECT_TRUE(saidWith(said, c.said)) << testing::PrintToString(said);
        if (c.occupantLateUs >= 0) {
            EXPECT_EQ(bus[1].station, 2);
        }
    }
}

// A record that cannot be written stops the run: before the address, nothing reaches the module;
// after it, the user learns which module has which address.
TEST_F(Commissioning, ARecordThatCannotBeWrittenStopsTheRun)
{
    report("");
    record.failPending = "cannot write the report row to r.csv: No space left on device";
    CommissionResult r = commission(setup);
    EXPECT_TRUE(r.recordFailed);
    EXPECT_TRUE(bus[0].writes.empty());
    EXPECT_TRUE(finished.empty());
    EXPECT_TRUE(saidWith(said, "problem: cannot write the report row to r.csv: No space left on "
                               "device; module id 4660 was given no address (nothing was "
                               "written to it)"))
        << testing::PrintToString(said);

    said.clear();
    record.failPending.clear();
    record.failResolve = "cannot write the report row to r.csv: No space left on device";
    setup.wait = true; // the run ends all the same
    r = commission(setup);
    EXPECT_TRUE(r.recordFailed);
    EXPECT_EQ(bus[0].station, 2);
    EXPECT_EQ(finished, (std::vector<std::string>{"id 4660 address 2 passcannot write the report "
                                                  "row to r.csv: No space left on device"}));
    EXPECT_TRUE(saidWith(said, "; write it down: module id 4660 has station 2 (pass)"))
        << testing::PrintToString(said);
}
