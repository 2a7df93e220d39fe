/*
 * Tests recording programming results and exporting them as CSV. Each result is stored with record
 * and read back through exportResults. The export's columns follow the registers and fields of the
 * selected rows. One test compares an export with the report file written for the same modules.
 * Another checks the filters and the neutralising of formulas. A third checks that a record made
 * while the server is down fails as Problem::Lost, and that a reconnect makes the connection
 * usable again.
 */
#include "RecordsTest.h"

#include "records/Export.h"
#include "records/Results.h"

#include "production/DeviceAdapter.h"
#include "production/Report.h"

#include <cstdio>
#include <fstream>
#include <iterator>

using namespace records;

namespace {

// Offset uses the same text in both string fields of its entry, while led-mode pairs mode1 with
// the given led text. The query below shows module 4660 stored as mode1/mode1.
production::ModuleResult module(const std::string &id, const std::string &offset,
                                const std::string &led, std::vector<std::string> problems = {})
{
    return {id,
            {{production::findRegister("offset"), offset, 0, offset},
             {production::findRegister("led-mode"), "mode1", 0, led}},
            std::move(problems)};
}

} // namespace

// The export of a run is the CSV report of that run, time stamps aside (which it writes the same
// way, from the recorded time).
TEST_F(RecordsTest, ExportEqualsTheReportOfTheSameRun)
{
    // A passing module, one whose id could not be read (empty id and a problem, stored with a null
    // module_id), and one whose led-mode text holds a comma and quotes to exercise CSV quoting.
    const production::ModuleResult modules[] = {
        module("4660", "0.5", "mode1"), module("", "0.5", "Err", {"FAIL read id: no reply"}),
        module("17", "0.5", "mode1, \"blink\"")};
    // mkstemp only reserves a unique name; the file is closed and removed so that Report::open
    // creates it itself.
    char path[] = "/tmp/tmx-records-report-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::remove(path);
    {
        // Kept in an inner scope, so the file is read back only after the Report object has been
        // destroyed.
        production::Report report;
        ASSERT_EQ(report.open(path, production::reportHeader({}, modules[0].entries)), "");
        for (const auto &m : modules) {
            const bool passed = m.problems.empty();
            ASSERT_EQ(report.append(production::reportRow("COM3", m, passed, {})), "");
            Failure f = record(*db, resultOf("COM3", m, passed));
            ASSERT_FALSE(f) << f.message;
        }
    }
    std::ifstream in(path);
    const std::string reportText(std::istreambuf_iterator<char>(in), {});
    ::remove(path);

    std::string csv;
    std::size_t rows = 0;
    // An empty filter selects every recorded result; rows counts the data lines, one per module.
    ASSERT_FALSE(exportResults(*db, {}, csv, rows));
    EXPECT_EQ(rows, 3u);
    // Both sides drop timestamps, since the report row and the database row each take their own
    // time.
    EXPECT_EQ(withoutTimes(csv), withoutTimes(reportText));
    EXPECT_EQ(single("SELECT reason FROM programming_results WHERE module_id IS NULL"),
              "FAIL read id: no reply");
    // Registers are stored with an ordinal and come back in the order the module listed them.
    EXPECT_EQ(single("SELECT string_agg(register || '=' || written || '/' || read_back, ' ' "
                     "ORDER BY ordinal) FROM result_registers g JOIN programming_results r ON "
                     "r.id = g.result_id WHERE module_id = 4660"),
              "offset=0.5/0.5 led-mode=mode1/mode1");
}

TEST_F(RecordsTest, ExportsABatchOrATimeSpan)
{
    const auto t0 = Clock::from_time_t(1800000000);
    // A plain apply: no batch and no station address, so it matches neither batch filter.
    ProgrammingResult apply = resultOf("COM1", module("1", "0.5", "mode1"), true);
    apply.time = t0;
    ProgrammingResult c1 = resultOf("COM2", module("2", "0.5", "mode1"), true);
    c1.commission = true;
    c1.batch = "north";
    c1.stationAddress = 7;
    c1.time = t0 + std::chrono::hours(1);
    // Commissioning records the address among the registers too: it stays one column.
    c1.registers.push_back({"address", "7", "7"});
    ProgrammingResult c2 = c1;
    c2.batch = "south";
    c2.moduleId = 3;
    c2.time = t0 + std::chrono::hours(2);
    c2.port = "=HYPERLINK(\"x\")";
    c2.passed = false;
    c2.reason = "-no reply";
    for (const ProgrammingResult *r : {&apply, &c1, &c2})
        ASSERT_FALSE(record(*db, *r));

    struct Case
    {
        ExportFilter filter;
        std::string csv;
    };
    // Batch rows carry a station address, so their header has the address column.
    const std::string header = "time,port,id,address,offset,led-mode,result,reason\n";
    // The span from t0+30 min to t0+2 h takes c1 at t0+1 h but not c2 at exactly t0+2 h. The
    // --to-only case reaches only the apply row, whose export therefore has no address column.
    const Case cases[] = {
        {{"north", {}, {}}, header + reportTime(c1.time) + ",COM2,2,7,0.5,mode1,pass,\n"},
        {{"", t0 + std::chrono::minutes(30), t0 + std::chrono::hours(2)},
         header + reportTime(c1.time) + ",COM2,2,7,0.5,mode1,pass,\n"},
        {{"", {}, t0 + std::chrono::minutes(1)},
         "time,port,id,offset,led-mode,result,reason\n" + reportTime(t0) +
             ",COM1,1,0.5,mode1,pass,\n"},
        {{"east", {}, {}}, "time,port,id,result,reason\n"},
        // Formulas planted in a port name or a reason are defused.
        {{"south", {}, {}},
         header + reportTime(c2.time) +
             ",\"'=HYPERLINK(\"\"x\"\")\",3,7,0.5,mode1,fail,'-no reply\n"},
    };
    for (const Case &c : cases) {
        std::string csv;
        std::size_t rows = 0;
        ASSERT_FALSE(exportResults(*db, c.filter, csv, rows));
        EXPECT_EQ(csv, c.csv) << c.filter.batch;
    }
}

// Nothing is reported recorded that was not: with the server gone the record fails, and says so.
TEST_F(RecordsTest, ARecordWithTheServerGoneFails)
{
    // Stopping the cluster before record drops the fixture's open connection under it.
    ASSERT_TRUE(cluster().stop());
    const Failure f = record(*db, resultOf("COM1", module("1", "0.5", "mode1"), true));
    ASSERT_TRUE(cluster().start()) << cluster().error();
    EXPECT_EQ(f.problem, Problem::Lost) << f.message;
    EXPECT_NE(f.message.find("connection lost"), std::string::npos) << f.message;
    // Once the server is back, the same connection works again after a reconnect.
    ASSERT_TRUE(db->reconnect());
    EXPECT_FALSE(record(*db, resultOf("COM1", module("1", "0.5", "mode1"), true)));
    EXPECT_EQ(single("SELECT count(*) FROM programming_results"), "1");
}
