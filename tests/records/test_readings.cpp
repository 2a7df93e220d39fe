/*
 * Tests the reading log in two parts. The first test checks ReadingBuffer on its own: it holds a
 * fixed number of readings, keeps the newest, and counts those it discards. The second test runs a
 * ReadingWriter that writes readings to the database in the background. While the writer is
 * running, the test stops and restarts the cluster, then checks both the rows written and the
 * lines the writer reported through its callback.
 */
#include "RecordsTest.h"

#include "records/ReadingLog.h"

#include <mutex>

using namespace records;

namespace {

// With a value this gives an "ok" reading with a 12.25 ms round trip; without one it gives a "no
// reply" reading with neither value nor round trip, so count(value) can tell the two apart.
Reading reading(int station, std::optional<double> value = 21.5)
{
    Reading r;
    r.port = "COM4";
    r.station = station;
    r.value = value;
    r.roundTripMs = value ? std::optional<double>(12.25) : std::nullopt;
    r.status = value ? "ok" : "no reply";
    return r;
}

} // namespace

TEST(ReadingBuffer, KeepsTheNewestAndCountsWhatItDropped)
{
    // Capacity 3 with five pushes: stations 1 and 2 are pushed out, which leaves 3 4 5 and a
    // dropped count of 2.
    ReadingBuffer buffer(3);
    for (int station = 1; station <= 5; ++station)
        buffer.push(reading(station));
    EXPECT_EQ(buffer.size(), 3u);
    EXPECT_EQ(buffer.dropped(), 2u);
    std::vector<Reading> taken = buffer.take(2);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].station, 3);
    buffer.push(reading(6));
    buffer.push(reading(7));          // full again: 5 6 7
    // Putting 3 and 4 back into a full buffer holding 5 6 7 drops both (the count goes from 2 to
    // 4), so returned readings never push out newer ones.
    buffer.putBack(std::move(taken)); // no room for the older ones
    EXPECT_EQ(buffer.dropped(), 4u);
    taken = buffer.take(10);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].station, 5);
    EXPECT_EQ(taken[2].station, 7);
}

TEST_F(RecordsTest, ReadingsOutliveAServerThatGoesAway)
{
    Failure f;
    std::mutex lock;
    std::vector<std::string> said;
    // The callback can be called from the writer's own thread, hence the lock around said, which
    // the main thread reads at the end.
    ReadingWriter writer(Database::open(conninfo, f), 1000, [&](const std::string &line) {
        const std::lock_guard guard(lock);
        said.push_back(line);
    });
    for (int station = 1; station <= 10; ++station)
        writer.add(reading(station, station == 10 ? std::nullopt : std::optional<double>(21.5)));
    // Written within a flush period, without the run's end.
    for (int i = 0; i < 100 && single("SELECT count(*) FROM bus_readings") != "10"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(single("SELECT count(*) || ' ' || count(value) || ' ' || min(round_trip_ms) || "
                     "' ' || max(status) FROM bus_readings"),
              "10 9 12.25 ok");

    ASSERT_TRUE(cluster().stop());
    for (int station = 11; station <= 20; ++station)
        writer.add(reading(station));
    // Long enough for at least one background flush to find the server down, which produces the
    // "connection lost" line checked below.
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // a flush meets the gap
    ASSERT_TRUE(cluster().start()) << cluster().error();
    const ReadingWriter::Summary s = writer.finish(20000);
    EXPECT_EQ(s.written, 20u);
    EXPECT_EQ(s.dropped, 0u);
    EXPECT_EQ(s.unwritten, 0u);
    db->reconnect();
    EXPECT_EQ(single("SELECT count(DISTINCT station) FROM bus_readings"), "20");
    const std::lock_guard guard(lock);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[0].find("connection lost"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("kept (up to 1000)"), std::string::npos) << said[0];
    EXPECT_NE(said[1].find("is back"), std::string::npos) << said[1];
    EXPECT_EQ(ReadingWriter::describe({20, 3, 1}, 1000),
              "records: 20 readings written, 3 dropped (buffer of 1000 full while the database "
              "was away), 1 not written (the database did not come back in time)");
}
