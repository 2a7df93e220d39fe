#include "RecordsTest.h"

#include "support/SimHarness.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

// apply, gang apply and the bus logger write to the database as well as their usual output.
TEST_F(RecordsTest, ApplyGangAndMonitorRecordWithDb)
{
    SimProcess one, two;
    ASSERT_TRUE(one.start({"--com", "41", "--quiet", "--id", "4101"})) << one.error().toStdString();
    ASSERT_TRUE(two.start({"--com", "42", "--quiet", "--id", "4201"})) << two.error().toStdString();
    char folder[] = "/tmp/tmx-records-apply-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const std::string dir = folder;
    std::ofstream(dir + "/p.ini") << "offset = 0.5\nled-mode = mode2\n";
    const std::string dbOption = " --db '" + conninfo + "'";
    const std::string line = " --baud 9600 --timeout 300";

    ToolRun r = runTool("apply " + dir + "/p.ini --port COM41 --report " + dir + "/r.csv" +
                        dbOption + line);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "PASS id 4101\n");
    r = runTool("apply " + dir + "/p.ini --port COM41,COM42" + dbOption + line);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(single("SELECT string_agg(port || ':' || module_id || ':' || result, ' ' ORDER BY "
                     "port, id) FROM programming_results"),
              "COM41:4101:pass COM41:4101:pass COM42:4201:pass");
    // The first run's export is its report.
    r = runTool("records" + dbOption + " --to 2200-01-01");
    const std::string report = slurp(dir + "/r.csv");
    EXPECT_EQ(withoutTimes(r.out).substr(0, withoutTimes(report).size()), withoutTimes(report));

    r = runTool("monitor --port COM42 --count 3 --interval 0" + dbOption + line);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("records: 3 readings written"), std::string::npos) << r.err;
    EXPECT_EQ(single("SELECT count(*) || ' ' || count(value) || ' ' || min(port) || ' ' || "
                     "min(station) FROM bus_readings WHERE status = 'ok'"),
              "3 3 COM42 0");
    // Readings the server refuses are said and make the run a failure. Only the port's readings
    // are refused: the check of rights at the start would stop the run before its first reading.
    single("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
           "$$BEGIN IF NEW.port = 'COM42' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; "
           "END$$");
    single("CREATE TRIGGER refuse BEFORE INSERT ON bus_readings FOR EACH ROW "
           "EXECUTE FUNCTION refuse()");
    r = runTool("monitor --port COM42 --count 2 --interval 0" + dbOption + line);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("2 not written"), std::string::npos) << r.err;
    single("DROP TRIGGER refuse ON bus_readings");

    // A database that cannot be reached stops the run before anything is sent or reported.
    r = runTool("apply " + dir + "/p.ini --port COM41 --report " + dir + "/r2.csv" +
                " --db 'host=127.0.0.1 port=1 user=tmx'" + line);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("127.0.0.1:1 is unreachable"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::ifstream(dir + "/r2.csv").good());
    r = runTool("monitor --port COM42 --count 1 --db 'host=127.0.0.1 port=1 user=tmx'" + line);
    EXPECT_EQ(r.code, 1) << r.err;
    std::filesystem::remove_all(dir);
}
