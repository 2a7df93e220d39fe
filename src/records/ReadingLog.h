#pragma once

// The bus logger's readings in the database. The logger's threads hand each reading to a bounded
// buffer and never wait for the server; one writer thread with its own connection empties the
// buffer in batches. While the server is away the buffer keeps the newest readings up to its
// size, counts the oldest it had to drop, and the writer tries again every second; what is left
// when the run ends is said, not hidden.

#include "Database.h"
#include "Results.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace records {

struct Reading
{
    Clock::time_point time = Clock::now();
    std::string port;
    int station = 0;
    std::optional<double> value; // none when the station did not answer
    std::optional<double> roundTripMs;
    std::string status; // "ok", or what went wrong ("no reply", "crc error", ...)
};

class ReadingBuffer
{
public:
    explicit ReadingBuffer(std::size_t capacity) : m_capacity(capacity ? capacity : 1) {}
    // Keeps `r`; a full buffer drops its oldest reading for it.
    void push(Reading r);
    // Up to `most` of the oldest readings, taken out.
    std::vector<Reading> take(std::size_t most);
    // Readings taken but not written go back to the front, as far as there is room.
    void putBack(std::vector<Reading> readings);
    std::size_t size() const;
    std::uint64_t dropped() const;
    std::size_t capacity() const { return m_capacity; }

private:
    mutable std::mutex m_lock;
    std::deque<Reading> m_readings;
    std::size_t m_capacity;
    std::uint64_t m_dropped = 0;
};

// Writes readings as one statement; the caller keeps them when it fails.
Failure recordReadings(Database &db, const std::vector<Reading> &readings,
                       const std::string &host = stationHost());

// Writes a reading and rolls it back: whether this user may write the readings at all, found out
// before the logger starts rather than after minutes of readings that go nowhere.
Failure rehearseReadings(Database &db);

class ReadingWriter
{
public:
    // `say` gets a line on standard error when the server goes away and when it returns.
    ReadingWriter(std::unique_ptr<Database> db, std::size_t capacity,
                  std::function<void(const std::string &)> say);
    ~ReadingWriter(); // finish() if not yet done
    ReadingWriter(const ReadingWriter &) = delete;
    ReadingWriter &operator=(const ReadingWriter &) = delete;

    void add(Reading r);

    struct Summary
    {
        std::uint64_t written = 0, dropped = 0, unwritten = 0;
    };
    // Writes what is buffered (trying up to `graceMs` while the server is away) and stops.
    Summary finish(int graceMs = 3000);
    // "records: N readings written, M dropped (buffer of K full), U not written (...)".
    static std::string describe(const Summary &s, std::size_t capacity);

private:
    void run();
    bool flush();
    std::unique_ptr<Database> m_db;
    ReadingBuffer m_buffer;
    std::function<void(const std::string &)> m_say;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_finished = false;
    bool m_away = false;
    int m_graceMs = 0;
    std::uint64_t m_written = 0;
    std::thread m_thread;
};

} // namespace records
