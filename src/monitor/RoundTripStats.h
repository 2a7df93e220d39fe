#pragma once

// Round-trip statistics that need no history: count, minimum, maximum and mean exactly, and any
// percentile from a histogram of fixed resolution, so a monitor that runs for months keeps the
// same few kilobytes a station.
//
// The histogram's bins are 0.1 ms wide, centred on whole tenths of a millisecond, up to 102.4 ms
// (where every round trip of a healthy line lies); above that each doubling of the time is split
// into 1024 bins, 1/1024 of their value wide. A percentile is the middle of the bin that holds
// it, kept between the exact minimum and maximum, so it is at most 0.05 ms or 0.05 % of the value
// (whichever is more) from the exact order statistic. Counters are allocated up to the highest
// bin met: a line answering within 20 ms uses about 200 of them (under 1 kB), the longest
// time-out (600 s) at most about 14 000 (55 kB).

#include <chrono>
#include <cstdint>
#include <vector>

namespace monitor {

class RoundTripStats
{
public:
    using Micros = std::chrono::microseconds;

    void add(Micros roundTrip);
    // The counts of another set (a port's stations together).
    void merge(const RoundTripStats &other);

    std::int64_t count() const { return m_count; }
    // In milliseconds; 0 when nothing was counted.
    double minMs() const;
    double maxMs() const;
    double meanMs() const;
    // The value below which a share q (0..1) of the round trips lie: the element at rank
    // round(q * (count - 1)) of the sorted values, to the histogram's resolution (above).
    double percentileMs(double q) const;

    // The bin of a round trip, and the value that stands for the bin's round trips.
    static std::size_t binOf(std::int64_t us);
    static double binValueUs(std::size_t bin);

private:
    std::vector<std::uint32_t> m_bins;
    std::int64_t m_count = 0;
    std::int64_t m_minUs = 0, m_maxUs = 0;
    double m_sumUs = 0;
};

} // namespace monitor
