#pragma once

// What the records tests share: the program's server and a fresh database for each test.

#include "support/PgCluster.h"

#include "records/Database.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every line of a CSV text without its first field (the time), the header whole.
inline std::string withoutTimes(const std::string &csv)
{
    std::string out;
    for (std::size_t start = 0; start < csv.size();) {
        const std::size_t end = csv.find('\n', start);
        const std::string line = csv.substr(start, end - start);
        out += (start == 0 ? line : line.substr(line.find(','))) + '\n';
        start = end == std::string::npos ? csv.size() : end + 1;
    }
    return out;
}

// A new folder under /tmp for one test; the test removes it.
inline std::string tempFolder()
{
    char folder[] = "/tmp/tmx-records-XXXXXX";
    if (!::mkdtemp(folder))
        std::abort(); // no temporary folder: nothing to test in
    return folder;
}

struct ToolRun
{
    int code = -1;
    std::string out, err;
};

// tmx27k-cli with `arguments` (shell words): its exit code and output. Runs at the same time
// need a `tag` each.
inline ToolRun runTool(const std::string &arguments, const std::string &tag = {})
{
    const std::string base = "/tmp/tmx-records-cli-" + std::to_string(::getpid()) + tag;
    const std::string command =
        std::string(TMX_CLI_PATH) + " " + arguments + " >" + base + ".out 2>" + base + ".err";
    const int status = std::system(command.c_str());
    ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(base + ".out"),
              slurp(base + ".err")};
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return r;
}

class RecordsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PgCluster &cluster = PgCluster::shared();
        ASSERT_TRUE(cluster.running()) << cluster.error();
        conninfo = cluster.freshDatabase();
        records::Failure f;
        db = records::Database::open(conninfo, f);
        ASSERT_TRUE(db) << f.message;
    }

    // The first column of the first row of a query.
    std::string single(const std::string &sql)
    {
        std::vector<records::Row> rows;
        const records::Failure f = db->exec(sql, {}, &rows);
        EXPECT_FALSE(f) << f.message;
        return rows.empty() || rows[0].empty() ? std::string("(none)")
                                               : rows[0][0].value_or("NULL");
    }

    PgCluster &cluster() { return PgCluster::shared(); }
    // The test's database, as psql names it.
    std::string databaseName() const { return conninfo.substr(conninfo.rfind("dbname=") + 7); }
    std::string conninfo;
    std::unique_ptr<records::Database> db;
};
