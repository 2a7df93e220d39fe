#include "RecordsTest.h"

#include "records/Export.h"
#include "records/Results.h"

#include "production/DeviceAdapter.h"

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
    ASSERT_FALSE(record(*db, r));

    const std::string expected =
        "time,port,id,address,offset,result\n" + reportTime(r.time) + ",COM2,4660,9,0.5,pass\n";
    const std::string dbOption = "--db '" + conninfo + "'";
    ToolRun run = runTool("records " + dbOption + " --batch north");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "1 result exported\n");

    // Today: a date alone for --to takes in the whole day.
    const std::string today = reportTime(Clock::now()).substr(0, 10);
    run = runTool("records " + dbOption + " --from " +
                  reportTime(r.time - std::chrono::minutes(1)) + " --to " + today);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(runTool("records " + dbOption + " --batch south").out, "time,port,id,result\n");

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
        {"records --db 'host=127.0.0.1 port=1 user=tmx'", 1,
         "records database at 127.0.0.1:1 is unreachable"},
    };
    for (const Case &c : cases) {
        run = runTool(c.arguments);
        EXPECT_EQ(run.code, c.code) << c.arguments << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
    }
}
