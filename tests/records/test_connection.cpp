/*
 * Checks how records::Database opens a server's database. The first open makes the tables, and
 * later opens leave those tables and their rows alone. Tables made at schema version 1 are
 * upgraded to kSchemaVersion with their rows kept, and two first opens are serialized by an
 * advisory lock. Each way an open or a write can fail gives one line that names the problem and
 * says what to do. Database::connect only connects and leaves ensureSchema to the test, while
 * Database::open also makes or upgrades the tables.
 */
#include "RecordsTest.h"

#include "records/Schema.h"

#include <chrono>
#include <future>
#include <thread>

using namespace records;

namespace {

// Substring test used to check each part a failure message must contain.
bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// The fixture's open already made the tables. A second open must neither recreate nor clear them,
// so the inserted row and the single version row remain.
TEST_F(RecordsTest, MakesItsTablesOnceAndKeepsThem)
{
    EXPECT_EQ(single("SELECT version FROM schema_version"), std::to_string(kSchemaVersion));
    EXPECT_EQ(single("SELECT count(*) FROM schema_version"), "1");
    // exec returns a Failure that is false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(db->exec("INSERT INTO address_assignments (batch, address, module_id, "
                          "station_host, port, state) VALUES ('b', 5, 7, 'h', 'COM1', 'given')"));
    Failure f;
    auto again = Database::open(conninfo, f); // a second station, or a later run
    ASSERT_TRUE(again) << f.message;
    EXPECT_EQ(single("SELECT count(*) FROM address_assignments"), "1");
    EXPECT_EQ(single("SELECT count(*) FROM schema_version"), "1");
}

TEST_F(RecordsTest, UpgradesTablesMadeByAnOlderVersion)
{
    const std::string older = cluster().freshDatabase();
    Failure f;
    auto old = Database::connect(older, f);
    ASSERT_TRUE(old) << f.message;
    // Builds the tables as version 1 knew them, on a connection that made none itself.
    ASSERT_FALSE(f = ensureSchema(*old, 1)) << f.message;
    ASSERT_FALSE(old->exec("INSERT INTO address_assignments (batch, address, module_id, "
                           "station_host, port, state) VALUES ('b', 5, 7, 'h', 'COM1', 'given')"));
    // Version 1 knew no pending state.
    EXPECT_TRUE(old->exec("INSERT INTO address_assignments (batch, address, module_id, "
                          "station_host, port, state) VALUES ('b', 6, 8, 'h', 'COM1', 'pending')"));

    // Opening the older database upgrades it: the version becomes kSchemaVersion, the 'given' row
    // survives, and a pending row is now accepted.
    auto now = Database::open(older, f);
    ASSERT_TRUE(now) << f.message;
    int version = 0;
    ASSERT_FALSE(schemaVersion(*now, version));
    EXPECT_EQ(version, kSchemaVersion);
    std::vector<Row> rows;
    ASSERT_FALSE(now->exec("SELECT address, state FROM address_assignments", {}, &rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "5");
    EXPECT_EQ(rows[0][1], "given");
    f = now->exec("INSERT INTO address_assignments (batch, address, module_id, station_host, "
                  "port, state) VALUES ('b', 6, 8, 'h', 'COM1', 'pending')");
    EXPECT_FALSE(f) << f.message;
}

// Two first runs on one empty database: the second waits while the first makes the tables, then
// finds them made. Played in order: the second starts while the upgrade's lock is held, and the
// tables are made before it is let go.
TEST_F(RecordsTest, TwoFirstRunsMakeTheTablesOnce)
{
    const std::string empty = cluster().freshDatabase();
    Failure f;
    auto first = Database::connect(empty, f);
    ASSERT_TRUE(first) << f.message;
    // Holds the advisory lock that the upgrade takes, so the second open has to wait for it.
    ASSERT_FALSE(f = first->exec("SELECT pg_advisory_lock(2027270001)")) << f.message;
    // Returns the second run's failure message; an empty message means its open succeeded.
    auto second = std::async(std::launch::async, [&empty] {
        Failure g;
        auto late = Database::open(empty, g);
        return g.message;
    });
    // Until the second run waits for the lock.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 20 ms, for up to 60 s, until pg_locks shows an advisory lock not yet granted,
    // which is the second run waiting.
    for (std::vector<Row> rows; std::chrono::steady_clock::now() < giveUp;) {
        ASSERT_FALSE(first->exec("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND "
                                 "NOT granted",
                                 {}, &rows));
        if (rows.at(0).at(0) != "0")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Makes the tables while still holding the lock. The unlock then lets the second run go on and
    // find them made.
    ASSERT_FALSE(f = ensureSchema(*first)) << f.message;
    ASSERT_FALSE(f = first->exec("SELECT pg_advisory_unlock(2027270001)")) << f.message;
    EXPECT_EQ(second.get(), "");
    int version = 0;
    ASSERT_FALSE(schemaVersion(*first, version));
    EXPECT_EQ(version, kSchemaVersion);
}

// Each failure is one line that names what is wrong and says what to do.
TEST_F(RecordsTest, FailuresSayWhatToDo)
{
    ASSERT_TRUE(cluster().sql("postgres", "CREATE ROLE reader LOGIN"));
    // Sets a version newer than this tool's, for the NewerSchema case; it is set back before the
    // reader opens.
    ASSERT_FALSE(db->exec("UPDATE schema_version SET version = 99"));
    const int nobody = 1; // tcpmux: nothing listens there
    const std::string base = "host=127.0.0.1 port=" + std::to_string(cluster().port());
    // Takes the database name from after the last '=' in the fixture's conninfo.
    const std::string dbName = conninfo.substr(conninfo.rfind('=') + 1);
    struct Case
    {
        std::string conninfo;
        Problem problem;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"host=127.0.0.1 port=" + std::to_string(nobody) + " user=tmx",
         Problem::Unreachable,
         {"127.0.0.1:" + std::to_string(nobody), "Connection refused", "start its server"}},
        {"postgresql://tmx@127.0.0.1:" + std::to_string(cluster().port()) + "/nosuchdb",
         Problem::MissingDatabase,
         {"\"nosuchdb\" does not exist", "createdb nosuchdb"}},
        {base + " user=nosuchuser dbname=postgres",
         Problem::Credentials,
         {"refused user nosuchuser", "~/.pgpass"}},
        {conninfo,
         Problem::NewerSchema,
         {"schema version 99", "newer than this tool's", "update tmx27k-cli"}},
    };
    for (const Case &c : cases) {
        Failure f;
        EXPECT_FALSE(Database::open(c.conninfo, f)) << c.conninfo;
        EXPECT_EQ(f.problem, c.problem) << c.conninfo << ": " << f.message;
        // Every message must be a single line.
        EXPECT_EQ(f.message.find('\n'), std::string::npos) << f.message;
        for (const std::string &part : c.says)
            EXPECT_TRUE(has(f.message, part)) << f.message << " lacks " << part;
    }

    // A user the owner let read the version only: writing a table is refused.
    ASSERT_FALSE(db->exec("UPDATE schema_version SET version = " + std::to_string(kSchemaVersion)));
    // The reader may read only the version. That is enough to open the database but not to write
    // bus_readings, which must fail as Permission with a message naming the table, the user and a
    // grant.
    ASSERT_FALSE(db->exec("GRANT SELECT ON schema_version TO reader"));
    Failure f;
    auto reader = Database::open(base + " user=reader dbname=" + dbName, f);
    ASSERT_TRUE(reader) << f.message;
    f = reader->exec("INSERT INTO bus_readings (read_at, station_host, port, station, status) "
                     "VALUES (now(), 'h', 'COM1', 1, 'ok')");
    EXPECT_EQ(f.problem, Problem::Permission) << f.message;
    EXPECT_TRUE(has(f.message, "permission denied for table bus_readings")) << f.message;
    EXPECT_TRUE(has(f.message, "user reader")) << f.message;
    EXPECT_TRUE(has(f.message, "grant")) << f.message;
}
