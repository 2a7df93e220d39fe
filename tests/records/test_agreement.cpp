// The records, the report and the output tell one story about every module, and what the
// database will refuse is found out before a module is changed.

#include "RecordsTest.h"

#include "support/SimHarness.h"

#include <filesystem>
#include <fstream>

namespace {

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The report's line that holds `part`.
std::string lineWith(const std::string &text, const std::string &part)
{
    const std::size_t at = text.find(part);
    if (at == std::string::npos)
        return {};
    const std::size_t start = text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
}

} // namespace

// A user who may only read the records: every recording command stops before its first frame,
// saying so, and the module keeps what it had.
TEST_F(RecordsTest, MissingRightsStopTheRunBeforeTheFirstFrame)
{
    ASSERT_TRUE(cluster().sql(databaseName(),
                              "DO $$ BEGIN CREATE ROLE reader LOGIN; EXCEPTION WHEN "
                              "duplicate_object THEN NULL; END $$; GRANT SELECT ON ALL TABLES IN "
                              "SCHEMA public TO reader;"));
    SimProcess module;
    ASSERT_TRUE(module.start({"--com", "61", "--quiet", "--id", "6101"}))
        << module.error().toStdString();
    const std::string dir = tempFolder();
    std::ofstream(dir + "/p.ini") << "offset = 0.5\n";
    const std::string line = " --port COM61 --baud 9600 --timeout 300";
    const std::string reader = " --db '" + conninfo + " user=reader'";
    const ToolRun before = runTool("dump --address 1" + line);
    ASSERT_EQ(before.code, 0) << before.err;
    for (const std::string &command :
         {"apply " + dir + "/p.ini --report " + dir + "/r.csv", "apply " + dir + "/p.ini",
          "commission " + dir + "/p.ini", std::string("monitor --count 1 --interval 0")}) {
        const ToolRun r = runTool(command + line + reader);
        EXPECT_EQ(r.code, 1) << command << "\n" << r.err;
        EXPECT_TRUE(has(r.err, "permission denied")) << command << "\n" << r.err;
        EXPECT_EQ(r.out, "") << command;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/r.csv"));
    EXPECT_EQ(runTool("dump --address 1" + line).out, before.out);
    EXPECT_EQ(single("SELECT count(*) FROM programming_results"), "0");
    std::filesystem::remove_all(dir);
}

// The database refuses one module's result (played by a trigger; a lost server takes the same
// path): that module fails on standard output, on standard error, in the count and in the
// report, and the run ends with exit 1. The other module passes everywhere.
TEST_F(RecordsTest, AModuleTheDatabaseDidNotTakeFailsEverywhere)
{
    ASSERT_FALSE(db->exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                          "IF NEW.port = 'COM63' THEN RAISE EXCEPTION 'refused for the test'; END "
                          "IF; RETURN NEW; END $$; CREATE TRIGGER refuse BEFORE INSERT ON "
                          "programming_results FOR EACH ROW EXECUTE FUNCTION refuse()"));
    SimProcess good, refused;
    ASSERT_TRUE(good.start({"--com", "62", "--quiet", "--id", "6201"}));
    ASSERT_TRUE(refused.start({"--com", "63", "--quiet", "--id", "6301"}));
    const std::string dir = tempFolder();
    std::ofstream(dir + "/p.ini") << "offset = 0.5\n";
    const std::string options =
        " --report " + dir + "/r.csv --baud 9600 --timeout 300 --db '" + conninfo + "'";

    ToolRun r = runTool("apply " + dir + "/p.ini --port COM62,COM63" + options);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(has(r.out, "COM62 PASS id 6201\n")) << r.out;
    EXPECT_TRUE(has(r.out, "COM63 FAIL id 6301\n")) << r.out;
    EXPECT_TRUE(has(r.err, "COM63: FAIL")) << r.err;
    EXPECT_FALSE(has(r.err, "COM63: PASS")) << r.err;
    EXPECT_TRUE(has(r.err, "1 of 2 module(s) passed")) << r.err;

    r = runTool("apply " + dir + "/p.ini --port COM63" + options);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "FAIL id 6301\n");

    const std::string report = slurp(dir + "/r.csv");
    EXPECT_TRUE(has(lineWith(report, "COM62,6201,"), ",pass")) << report;
    int refusedRows = 0;
    for (std::size_t at = 0; (at = report.find("COM63,6301,", at)) != std::string::npos; ++at) {
        ++refusedRows;
        EXPECT_TRUE(has(lineWith(report.substr(at), "COM63"), ",fail")) << report;
    }
    EXPECT_EQ(refusedRows, 2) << report;
    EXPECT_EQ(single("SELECT string_agg(port || ':' || result, ' ') FROM programming_results"),
              "COM62:pass");
    std::filesystem::remove_all(dir);
}

// A file-size limit (ulimit -f) reached while a row is written: the run is not killed, the row is
// taken back as on a full disk, and the run says so and ends with exit 1.
TEST(FileSizeLimit, ARunAtTheLimitTakesItsRowBackAndEnds)
{
    SimProcess module;
    ASSERT_TRUE(module.start({"--com", "64", "--quiet", "--id", "6401"}));
    const std::string dir = tempFolder();
    std::ofstream(dir + "/p.ini") << "offset = 0.5\n";
    const std::string line = " --port COM64 --baud 9600 --timeout 300";
    // 1024 bytes is the limit below; each report is filled to 20 bytes short of it.
    const auto limited = [&](const std::string &arguments) {
        const std::string command = "bash -c 'ulimit -f 1; exec " + std::string(TMX_CLI_PATH) +
                                    " " + arguments + line + " >" + dir + "/out 2>" + dir + "/err'";
        const int status = std::system(command.c_str());
        return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir + "/out"),
                       slurp(dir + "/err")};
    };
    const auto fill = [&](const std::string &report) {
        std::string text = slurp(report);
        const std::string row = text.substr(text.find('\n') + 1);
        while (text.size() + row.size() <= 1004)
            text += row;
        text += std::string(1004 - text.size() - 1, 'x') + "\n";
        std::ofstream(report) << text;
        return text;
    };

    ASSERT_EQ(runTool("apply " + dir + "/p.ini --report " + dir + "/a.csv" + line).code, 0);
    std::string before = fill(dir + "/a.csv");
    ToolRun r = limited("apply " + dir + "/p.ini --report " + dir + "/a.csv");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(has(r.err, "File too large")) << r.err;
    EXPECT_EQ(slurp(dir + "/a.csv"), before);

    std::ofstream(dir + "/c.csv") << "time,port,id,address,result\n"
                                     "2026-01-01T00:00:00,COM9,7,2,pass\n";
    before = fill(dir + "/c.csv");
    r = limited("commission --report " + dir + "/c.csv");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(has(r.err, "File too large")) << r.err;
    EXPECT_TRUE(has(r.err, "nothing was written to it")) << r.err;
    EXPECT_EQ(slurp(dir + "/c.csv"), before);
    std::filesystem::remove_all(dir);
}
