#pragma once

// A trend of readings in bounded memory: the time is cut into buckets of one width, and each
// bucket keeps the first and last time, the minimum, maximum, sum and count of its readings, and
// the count and first and last time of the readings that were missing (no reply, a bad reply, a
// sensor error). When an event would make one bucket too many, the width doubles and
// neighbouring buckets merge, so the series always spans the whole time from the first event
// with at most `capacity` buckets: an hour and a month draw alike, a month at a coarser step.
// The true minimum and maximum always survive a merge, and so does the longest outage inside
// each bucket. Standard C++, so the command line's chart and the window's live trend can both draw
// from it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace monitor {

struct TrendBucket
{
    double first = 0, last = 0; // seconds of the first and last reading in it
    double min = 0, max = 0, sum = 0;
    std::int64_t count = 0;
    // Missing readings: a bucket may hold only these (count 0).
    double missFirst = 0, missLast = 0;
    std::int64_t missed = 0;
    // The longest stretch inside the bucket from one reading to the next with missing ones
    // between (gapTo > gapFrom when there is one), so that an outage stays an outage however
    // wide the buckets grow.
    double gapFrom = 0, gapTo = 0;

    double mean() const { return sum / static_cast<double>(count); } // count > 0
    // Where the bucket is drawn: the middle of its readings' times.
    double middle() const { return (first + last) / 2; }
    // The time of its first event, reading or missing one.
    double start() const;
    double end() const; // of its last event
    // Missing readings before its first reading, after its last one.
    bool missBefore() const { return missed > 0 && (count == 0 || missFirst < first); }
    bool missAfter() const { return missed > 0 && (count == 0 || missLast > last); }
};

class TrendSeries
{
public:
    static constexpr std::size_t kDefaultCapacity = 512;
    // The first width, small enough that readings of a short run each keep a bucket.
    static constexpr double kFirstWidth = 0.001;

    explicit TrendSeries(std::size_t capacity = kDefaultCapacity);

    // A reading at `seconds` since the start; times must not go backwards.
    void add(double seconds, double value);
    // A reading that was due at `seconds` and did not come: the chart breaks its line there.
    void miss(double seconds);

    const std::vector<TrendBucket> &buckets() const { return m_buckets; }
    // No reading so far (there may be missing ones).
    bool empty() const { return m_count == 0; }
    std::size_t capacity() const { return m_capacity; }
    double width() const { return m_width; } // seconds a bucket spans now
    std::int64_t count() const { return m_count; }
    std::int64_t missed() const { return m_missed; }
    // Over every reading; 0 when there is none.
    double min() const { return m_min; }
    double max() const { return m_max; }

    // The same readings with at most `capacity` buckets (coarser when needed): for drawing many
    // series within one budget of points.
    TrendSeries coarsened(std::size_t capacity) const;

private:
    std::int64_t slot(double seconds) const;
    void place(const TrendBucket &one);
    void widen();

    std::size_t m_capacity;
    double m_width = kFirstWidth;
    std::vector<TrendBucket> m_buckets;
    std::int64_t m_count = 0, m_missed = 0;
    double m_min = 0, m_max = 0;
};

} // namespace monitor
