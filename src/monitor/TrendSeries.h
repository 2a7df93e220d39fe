#pragma once

// A trend of readings in bounded memory: the time is cut into buckets of one width, and each
// bucket keeps the first and last time, the minimum, maximum, sum and count of its readings.
// When a reading would make one bucket too many, the width doubles and neighbouring buckets
// merge, so the series always spans the whole time from the first reading with at most
// `capacity` buckets: an hour and a month draw alike, a month at a coarser step. The true
// minimum and maximum always survive a merge. Standard C++, so the command line's chart and the
// window's live trend can both draw from it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace monitor {

struct TrendBucket
{
    double first = 0, last = 0; // seconds of the first and last reading in it
    double min = 0, max = 0, sum = 0;
    std::int64_t count = 0;

    double mean() const { return sum / static_cast<double>(count); }
    // Where the bucket is drawn: the middle of its readings' times.
    double middle() const { return (first + last) / 2; }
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

    const std::vector<TrendBucket> &buckets() const { return m_buckets; }
    bool empty() const { return m_buckets.empty(); }
    std::size_t capacity() const { return m_capacity; }
    double width() const { return m_width; } // seconds a bucket spans now
    std::int64_t count() const { return m_count; }
    // Over every reading; 0 when there is none.
    double min() const { return m_min; }
    double max() const { return m_max; }

    // The same readings with at most `capacity` buckets (coarser when needed): for drawing many
    // series within one budget of points.
    TrendSeries coarsened(std::size_t capacity) const;

private:
    std::int64_t slot(double seconds) const;
    void widen();

    std::size_t m_capacity;
    double m_width = kFirstWidth;
    std::vector<TrendBucket> m_buckets;
    std::int64_t m_count = 0;
    double m_min = 0, m_max = 0;
};

} // namespace monitor
