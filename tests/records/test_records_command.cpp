/*
 * Tests the records command as a separate process. The test records results and readings directly
 * into the test database, runs the tool, then compares its CSV on stdout, its count line on stderr
 * and its exit code. The cases cover export by batch and by time span, the readings export, and
 * the argument and connection errors. Bad arguments end with code 2 and an unreachable database
 * with code 1.
 */
#include "RecordsTest.h"

#include "records/Export.h"
#include "records/ReadingLog.h"
#include "records/Results.h"

#include "production/DeviceAdapter.h"
#include "production/Text.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

using namespace records;

TEST_F(RecordsTest, RecordsCommandExportsABatchOrATimeSpan)
{
    ProgrammingResult r;
    r.port = "COM2";
    r.commission = true;
    r.batch = "north";
    r.moduleId = 4660;
    r.stationAddress = 9;
    r.registers = {{"offset", "0.5", "0.5"}};
    r.passed = true;
    r.time = Clock::now() - std::chrono::hours(1);
    // record returns a Failure that is false on success, so the test stops here if the row was not
    // written.
    ASSERT_FALSE(record(*db, r));

    // The address column appears because this result carries a station address, and the time is
    // formatted exactly as the exported row formats it.
    const std::string expected = "time,port,id,address,offset,result,reason\n" +
                                 reportTime(r.time) + ",COM2,4660,9,0.5,pass,\n";
    const std::string dbOption = "--db '" + conninfo + "'";
    ToolRun run = runTool("records " + dbOption + " --batch north");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "1 result exported\n");

    // Today: a date alone for --to takes in the whole day.
    const std::string today = reportTime(Clock::now()).substr(0, 10);
    // --from takes the first 19 characters of the report time, a date and time to the second, one
    // minute before the result. --to is a bare date and must still cover a result recorded an hour
    // ago.
    run = runTool("records " + dbOption + " --from " +
                  reportTime(r.time - std::chrono::minutes(1)).substr(0, 19) + " --to " + today);
    EXPECT_EQ(run.out, expected);
    // A batch that matches no rows still gets a header, but only with the fixed columns.
    EXPECT_EQ(runTool("records " + dbOption + " --batch south").out,
              "time,port,id,result,reason\n");

    struct Case
    {
        std::string arguments;
        int code;
        std::string says;
    };
    const Case cases[] = {
        {"records", 2, "records needs --db URI"},
        {"records " + dbOption + " --from 2026-13-01", 2,
         "--from 2026-13-01: expected a local time"},
        {"records " + dbOption + " --to yesterday", 2, "--to yesterday: expected a local time"},
        {"records " + dbOption + " --readings --batch north", 2, "readings belong to no batch"},
        {"records --db 'host=127.0.0.1 port=1 user=tmx'", 1,
         "records database at 127.0.0.1:1 is unreachable"},
    };
    for (const Case &c : cases) {
        run = runTool(c.arguments);
        EXPECT_EQ(run.code, c.code) << c.arguments << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
    }
}

// --readings: the bus logger's readings in the monitor's columns, a failed reading with its
// status and no value, text neutralised for spreadsheets.
TEST_F(RecordsTest, RecordsCommandExportsTheLoggersReadings)
{
    // A fixed instant plus 250 ms, so the exported timestamp has to carry fractional seconds.
    const Clock::time_point t = Clock::from_time_t(1800000000) + std::chrono::milliseconds(250);
    Reading ok;
    ok.time = t;
    ok.port = "COM5";
    ok.station = 2;
    ok.value = -1.5;
    ok.roundTripMs = 4.125;
    ok.status = "ok";
    Reading lost = ok;
    lost.time = t + std::chrono::seconds(1);
    lost.port = "=2+3";
    lost.value.reset();
    lost.roundTripMs.reset();
    lost.status = "no reply";
    ASSERT_FALSE(recordReadings(*db, {ok, lost}));
    const ToolRun run = runTool("records --readings --db '" + conninfo + "' --to 2200-01-01");
    EXPECT_EQ(run.code, 0) << run.err;
    // The round trip 4.125 comes out as 4.13. The port "=2+3" gets a leading quote, and the failed
    // reading leaves its value and round-trip fields empty.
    EXPECT_EQ(run.out, std::string(kReadingColumns) + "\n" + production::isoTimestamp(t, true) +
                           ",COM5,2,-1.5,4.13,ok\n" + production::isoTimestamp(lost.time, true) +
                           ",'=2+3,2,,,no reply\n");
    EXPECT_EQ(run.err, "2 readings exported\n");
}
