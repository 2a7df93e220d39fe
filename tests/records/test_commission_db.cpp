// commission --db: the batch's address_assignments rows are the record of the addresses given,
// shared by the stations of a line, with the rules of the CSV record.

#include "RecordsTest.h"

#include "support/SimHarness.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

// Two lines commission at the same moment into one batch: each module gets its own address, and
// both are recorded with their results; the one with --report also has its report row.
TEST_F(RecordsTest, TwoLinesAtOnceGiveDistinctAddresses)
{
    SimProcess one, two;
    ASSERT_TRUE(one.start({"--com", "51", "--quiet", "--id", "5101"})) << one.error().toStdString();
    ASSERT_TRUE(two.start({"--com", "52", "--quiet", "--id", "5201"})) << two.error().toStdString();
    const std::string dir = tempFolder();
    const std::string common = " --db '" + conninfo + "' --batch line7 --timeout 300";
    auto first = std::async(std::launch::async, [&] {
        return runTool("commission --port COM51 --report " + dir + "/r.csv" + common, "a");
    });
    const ToolRun second = runTool("commission --port COM52" + common, "b");
    const ToolRun r = first.get();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(
        single("SELECT string_agg(address::text, ',' ORDER BY address) || ' ' || "
               "string_agg(DISTINCT module_id::text, ',' ORDER BY module_id::text) || ' ' || "
               "string_agg(DISTINCT state, ',') FROM address_assignments WHERE batch = 'line7'"),
        "2,3 5101,5201 verified");
    const std::string a1 = single("SELECT address FROM address_assignments WHERE module_id = 5101");
    EXPECT_EQ(r.out, "PASS id 5101 address " + a1 + "\n");
    EXPECT_EQ(single("SELECT string_agg(module_id || ':' || station_address || ':' || result, ' ' "
                     "ORDER BY module_id) FROM programming_results WHERE batch = 'line7'"),
              "5101:" + a1 + ":pass 5201:" + (a1 == "2" ? "3" : "2") + ":pass");
    EXPECT_NE(slurp(dir + "/r.csv").find(",COM51,5101," + a1 + ","), std::string::npos)
        << slurp(dir + "/r.csv");
    std::filesystem::remove_all(dir);
}

// Failed and pending rows hold their addresses; a known id gets a new address unless
// --reuse-own-address; without --batch the batch is "default". A server that is not there stops
// the run before anything is sent.
TEST_F(RecordsTest, CommissionKeepsTheRecordsRules)
{
    struct Case
    {
        const char *batch;
        const char *options;
        const char *expected;
        const char *rows; // afterwards
    };
    const Case cases[] = {
        {"default", "", "PASS id 5301 address 5",
         "2:9:failed 3:8:pending 4:5301:verified "
         "5:5301:verified"},
        {"b", " --batch b --reuse-own-address", "PASS id 5301 address 4",
         "2:9:failed 3:8:pending 4:5301:verified"},
    };
    int com = 53;
    for (const Case &c : cases) {
        const records::Failure f = db->exec(
            "INSERT INTO address_assignments (batch, address, module_id, station_host, port, "
            "state) VALUES ($1, 2, 9, 'h', 'p', 'failed'), ($1, 3, 8, 'h', 'p', 'pending'), "
            "($1, 4, 5301, 'h', 'p', 'verified')",
            {c.batch});
        ASSERT_FALSE(f) << f.message;
        SimProcess bus;
        ASSERT_TRUE(bus.start({"--com", QString::number(com), "--quiet", "--id", "5301"}));
        const ToolRun r = runTool("commission --port COM" + std::to_string(com++) + " --db '" +
                                  conninfo + "' --timeout 300" + c.options);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, std::string(c.expected) + "\n") << r.err;
        EXPECT_EQ(single(std::string("SELECT string_agg(address || ':' || module_id || ':' || "
                                     "state, ' ' ORDER BY address) FROM address_assignments "
                                     "WHERE batch = '") +
                         c.batch + "'"),
                  c.rows);
    }

    const std::string dir = tempFolder();
    const ToolRun r = runTool("commission --port COM53 --report " + dir +
                              "/r.csv --db 'host=127.0.0.1 port=1 user=tmx'");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("127.0.0.1:1 is unreachable"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir + "/r.csv"));
    std::filesystem::remove_all(dir);
}

// The server stops while a module is being programmed: the module is not said to pass, the run
// names it and ends with exit 1, and its report row is written (as failed).
TEST_F(RecordsTest, CommissionWithTheServerStoppedMidRun)
{
    SimProcess bus;
    // Slow to answer, so that the server can be stopped between the claim and the result.
    ASSERT_TRUE(bus.start({"--com", "55", "--quiet", "--id", "5501", "--fault-delay", "700"}))
        << bus.error().toStdString();
    const std::string dir = tempFolder();
    auto run = std::async(std::launch::async, [&] {
        return runTool("commission --port COM55 --timeout 1500 --report " + dir + "/r.csv --db '" +
                       conninfo + "'");
    });
    bool pending = false;
    for (int i = 0; i < 300 && !pending; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<records::Row> rows;
        pending =
            !db->exec("SELECT 1 FROM address_assignments WHERE state = 'pending'", {}, &rows) &&
            !rows.empty();
    }
    ASSERT_TRUE(pending);
    ASSERT_TRUE(cluster().stop());
    const ToolRun r = run.get();
    EXPECT_TRUE(cluster().start());
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "FAIL id 5501 address 2\n") << r.err;
    EXPECT_NE(r.err.find("module id 5501 is not in the records database"), std::string::npos)
        << r.err;
    const std::string report = slurp(dir + "/r.csv");
    EXPECT_NE(report.find(",COM55,5501,2,"), std::string::npos) << report;
    EXPECT_EQ(report.find(",pass"), std::string::npos) << report;
    std::filesystem::remove_all(dir);
}
