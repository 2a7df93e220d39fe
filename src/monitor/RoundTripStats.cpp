#include "RoundTripStats.h"

#include <algorithm>
#include <bit>

namespace monitor {

namespace {

// 0.1 ms: the finest step of the histogram.
constexpr std::int64_t kStepUs = 100;
// Bins per doubling above the linear range; the linear range has as many.
constexpr int kSubBits = 10;
constexpr std::uint64_t kSub = std::uint64_t{1} << kSubBits;
// Longer round trips (an hour) share the last bin; the exact maximum is kept beside.
constexpr std::int64_t kLongestUs = 3'600'000'000;

} // namespace

std::size_t RoundTripStats::binOf(std::int64_t us)
{
    // Tenths of a millisecond, rounded: bin q holds (q - 0.05 ms, q + 0.05 ms].
    const auto q = static_cast<std::uint64_t>(
        (std::clamp<std::int64_t>(us, 0, kLongestUs) + kStepUs / 2) / kStepUs);
    if (q < kSub)
        return q;
    // Above, q's top kSubBits + 1 bits pick the bin within its doubling.
    const auto shift = static_cast<int>(std::bit_width(q)) - (kSubBits + 1);
    return static_cast<std::size_t>(kSub + static_cast<std::uint64_t>(shift) * kSub +
                                    ((q >> shift) - kSub));
}

double RoundTripStats::binValueUs(std::size_t bin)
{
    if (bin < kSub)
        return static_cast<double>(bin) * static_cast<double>(kStepUs);
    const std::uint64_t shift = (bin - kSub) / kSub;
    const std::uint64_t first = (kSub + (bin - kSub) % kSub) << shift; // in tenths
    const std::uint64_t width = std::uint64_t{1} << shift;
    return (static_cast<double>(first) + static_cast<double>(width - 1) / 2) *
           static_cast<double>(kStepUs);
}

void RoundTripStats::add(Micros roundTrip)
{
    const std::int64_t us = std::max<std::int64_t>(0, roundTrip.count());
    const std::size_t bin = binOf(us);
    if (bin >= m_bins.size())
        m_bins.resize(bin + 1);
    ++m_bins[bin];
    m_minUs = m_count == 0 ? us : std::min(m_minUs, us);
    m_maxUs = m_count == 0 ? us : std::max(m_maxUs, us);
    m_sumUs += static_cast<double>(us);
    ++m_count;
}

void RoundTripStats::merge(const RoundTripStats &o)
{
    if (o.m_count == 0)
        return;
    if (o.m_bins.size() > m_bins.size())
        m_bins.resize(o.m_bins.size());
    for (std::size_t i = 0; i < o.m_bins.size(); ++i)
        m_bins[i] += o.m_bins[i];
    m_minUs = m_count == 0 ? o.m_minUs : std::min(m_minUs, o.m_minUs);
    m_maxUs = m_count == 0 ? o.m_maxUs : std::max(m_maxUs, o.m_maxUs);
    m_sumUs += o.m_sumUs;
    m_count += o.m_count;
}

double RoundTripStats::minMs() const
{
    return static_cast<double>(m_minUs) / 1000.0;
}

double RoundTripStats::maxMs() const
{
    return static_cast<double>(m_maxUs) / 1000.0;
}

double RoundTripStats::meanMs() const
{
    return m_count == 0 ? 0.0 : m_sumUs / static_cast<double>(m_count) / 1000.0;
}

double RoundTripStats::percentileMs(double q) const
{
    if (m_count == 0)
        return 0;
    const auto rank =
        static_cast<std::int64_t>(std::clamp(q, 0.0, 1.0) * static_cast<double>(m_count - 1) + 0.5);
    if (rank == 0)
        return minMs();
    if (rank == m_count - 1)
        return maxMs();
    std::int64_t below = 0;
    std::size_t bin = 0;
    for (; bin + 1 < m_bins.size(); ++bin) {
        below += m_bins[bin];
        if (below > rank)
            break;
    }
    return std::clamp(binValueUs(bin), static_cast<double>(m_minUs), static_cast<double>(m_maxUs)) /
           1000.0;
}

} // namespace monitor
