/*
 * Buffers bus readings in memory and writes them to bus_readings in batches from a thread of its
 * own. add pushes into a bounded ReadingBuffer that drops its oldest reading when full, and wakes
 * the thread once a batch is waiting. The thread otherwise wakes every kFlushEvery, or every
 * kRetryEvery while the database is away, and flushes; a batch that fails goes back to the front
 * of the buffer. The first failure and the recovery are each said once through `say`. finish stops
 * the thread, gives it a grace time for what is left, and returns the counts.
 */
#include "ReadingLog.h"

#include <chrono>
#include <cstdio>

namespace records {

namespace {

// Batches are small enough to be one quick statement, large enough that a busy bus costs a
// statement every fraction of a second rather than one a reading.
constexpr std::size_t kBatch = 500;
constexpr auto kFlushEvery = std::chrono::milliseconds(200);
constexpr auto kRetryEvery = std::chrono::seconds(1);

std::string number(double v)
{
    char text[32];
    // 17 significant digits give back the same double when the text is read again.
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

} // namespace

void ReadingBuffer::push(Reading r)
{
    const std::lock_guard lock(m_lock);
    // A full buffer drops its oldest reading and counts it.
    if (m_readings.size() >= m_capacity) {
        m_readings.pop_front();
        ++m_dropped;
    }
    m_readings.push_back(std::move(r));
}

std::vector<Reading> ReadingBuffer::take(std::size_t most)
{
    const std::lock_guard lock(m_lock);
    const std::size_t n = std::min(most, m_readings.size());
    // The oldest readings, at most `most`; an empty buffer gives an empty vector.
    std::vector<Reading> taken(std::make_move_iterator(m_readings.begin()),
                               std::make_move_iterator(m_readings.begin() + static_cast<long>(n)));
    m_readings.erase(m_readings.begin(), m_readings.begin() + static_cast<long>(n));
    return taken;
}

void ReadingBuffer::putBack(std::vector<Reading> readings)
{
    const std::lock_guard lock(m_lock);
    // Newer readings came in meanwhile: the oldest of those put back give way first.
    const std::size_t room = m_capacity - std::min(m_capacity, m_readings.size());
    const std::size_t keep = std::min(room, readings.size());
    m_dropped += readings.size() - keep;
    m_readings.insert(m_readings.begin(),
                      std::make_move_iterator(readings.end() - static_cast<long>(keep)),
                      std::make_move_iterator(readings.end()));
}

std::size_t ReadingBuffer::size() const
{
    const std::lock_guard lock(m_lock);
    return m_readings.size();
}

std::uint64_t ReadingBuffer::dropped() const
{
    const std::lock_guard lock(m_lock);
    return m_dropped;
}

Failure recordReadings(Database &db, const std::vector<Reading> &readings, const std::string &host)
{
    // No readings, no statement.
    if (readings.empty())
        return {};
    // Each column goes as one array literal; an unquoted NULL element is SQL NULL, while port and
    // status are quoted by arrayElement.
    std::string times = "{", ports = "{", stations = "{", values = "{", trips = "{", statuses = "{";
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const Reading &r = readings[i];
        const char *comma = i ? "," : "";
        times += comma + epochText(r.time);
        ports += comma + arrayElement(r.port);
        stations += comma + std::to_string(r.station);
        values += comma + (r.value ? number(*r.value) : "NULL");
        trips += comma + (r.roundTripMs ? number(*r.roundTripMs) : "NULL");
        statuses += comma + arrayElement(r.status);
    }
    // unnest of several arrays pairs their elements by position, so every array must list the
    // readings in the same order; $1, the station host, is the same for every row.
    return db.exec("INSERT INTO bus_readings (read_at, station_host, port, station, value, "
                   "round_trip_ms, status) SELECT to_timestamp(t), $1, p, s, v, r, st FROM "
                   "unnest($2::numeric[], $3::text[], $4::int[], $5::float8[], $6::float8[], "
                   "$7::text[]) AS u(t, p, s, v, r, st)",
                   {host, times + "}", ports + "}", stations + "}", values + "}", trips + "}",
                    statuses + "}"});
}

Failure rehearseReadings(Database &db)
{
    Reading r;
    r.port = "rehearsal";
    r.status = "rehearsal";
    // One reading written in a transaction that is rolled back: it tries the insert with this
    // user's rights.
    return db.rehearse([&] { return recordReadings(db, {r}); });
}

ReadingWriter::ReadingWriter(std::unique_ptr<Database> db, std::size_t capacity,
                             std::function<void(const std::string &)> say)
    : m_db(std::move(db)), m_buffer(capacity), m_say(std::move(say))
{
    // The thread starts at once and runs until finish.
    m_thread = std::thread([this] { run(); });
}

ReadingWriter::~ReadingWriter()
{
    // A grace of 0 still makes one last attempt to write what is left.
    finish(0);
}

void ReadingWriter::add(Reading r)
{
    m_buffer.push(std::move(r));
    // A full batch wakes the writer early rather than waiting for the timer.
    if (m_buffer.size() >= kBatch)
        m_wake.notify_one();
}

bool ReadingWriter::flush()
{
    // Batches are written until the buffer is empty or one fails, so readings added meanwhile go
    // in the same flush.
    while (m_buffer.size() > 0) {
        std::vector<Reading> batch = m_buffer.take(kBatch);
        // A reconnect is tried only on a lost connection; otherwise the failure is the batch's
        // own.
        Failure f = m_db->lost() && !m_db->reconnect()
                        ? Failure{Problem::Lost,
                                  "records database at " + m_db->where() + ": connection lost"}
                        : recordReadings(*m_db, batch);
        if (f) {
            m_buffer.putBack(std::move(batch));
            // Said only on the change to away, not on every retry.
            if (!m_away && m_say)
                m_say(f.message + "; readings are kept (up to " +
                      std::to_string(m_buffer.capacity()) + ") until it is back");
            m_away = true;
            return false;
        }
        m_written += batch.size();
        if (m_away && m_say)
            m_say("records database at " + m_db->where() + " is back; writing the kept readings");
        m_away = false;
    }
    return true;
}

void ReadingWriter::run()
{
    std::unique_lock lock(m_lock);
    while (!m_stopping) {
        // The two durations differ in type, hence the cast; a spurious wakeup only flushes early.
        m_wake.wait_for(lock,
                        m_away ? std::chrono::duration_cast<std::chrono::milliseconds>(kRetryEvery)
                               : kFlushEvery);
        lock.unlock();
        flush();
        lock.lock();
    }
    // The end of the run: what is left, tried until the grace time is over.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_graceMs);
    lock.unlock();
    // At least one flush, then retries every 100 ms until one succeeds or the grace time is over.
    while (!flush() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

ReadingWriter::Summary ReadingWriter::finish(int graceMs)
{
    {
        const std::lock_guard lock(m_lock);
        // A second call leaves the grace time as it was; after the join it only returns the counts
        // again.
        if (!m_finished) {
            m_stopping = true;
            m_graceMs = graceMs;
        }
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    m_finished = true;
    // Whatever is still in the buffer counts as not written.
    return {m_written, m_buffer.dropped(), m_buffer.size()};
}

std::string ReadingWriter::describe(const Summary &s, std::size_t capacity)
{
    std::string text = "records: " + std::to_string(s.written) + " readings written";
    if (s.dropped)
        text += ", " + std::to_string(s.dropped) + " dropped (buffer of " +
                std::to_string(capacity) + " full while the database was away)";
    if (s.unwritten)
        text += ", " + std::to_string(s.unwritten) +
                " not written (the database did not come back in time)";
    return text;
}

} // namespace records
