/*
 * Keeps one station's running counts, round trips and plottable readings. record adds one read,
 * answered tracks when the station falls silent or returns, and summarize sorts the round trips to
 * pick minimum, median and maximum.
 */
#include "MonitorStats.h"

#include "Text.h"

#include <algorithm>

namespace production {

namespace {
// The module's reading when its sensor fails.
constexpr std::int16_t kSensorError = -2048;
} // namespace

Counts Counts::operator-(const Counts &o) const
{
    return {requests - o.requests,     good - o.good,
            timeouts - o.timeouts,     crcErrors - o.crcErrors,
            exceptions - o.exceptions, otherErrors - o.otherErrors};
}

Counts &Counts::operator+=(const Counts &o)
{
    requests += o.requests;
    good += o.good;
    timeouts += o.timeouts;
    crcErrors += o.crcErrors;
    exceptions += o.exceptions;
    otherErrors += o.otherErrors;
    return *this;
}

void StationLog::record(const Counts &added, double seconds, std::optional<double> roundTripMs,
                        std::optional<std::int16_t> tenths)
{
    m_counts += added;
    if (roundTripMs)
        m_roundTripsMs.push_back(*roundTripMs);
    // A reading equal to the sensor-error word is not plotted, though its counts were still added.
    // Other words are tenths, so 235 plots as 23.5.
    if (tenths && *tenths != kSensorError)
        m_samples.push_back({seconds, *tenths / 10.0});
}

bool StationLog::answered(bool ok, bool portError)
{
    // A port error keeps the previous state, so changed is false; otherwise a failed read means
    // silent.
    const bool silentNow = portError ? m_silent : !ok;
    const bool changed = silentNow != m_silent;
    m_silent = silentNow;
    return changed;
}

Summary summarize(const StationLog &station, std::int64_t portLost)
{
    std::vector<double> sorted = station.roundTripsMs();
    std::sort(sorted.begin(), sorted.end());
    auto at = [&](double q) {
        // Nearest rank, rounding half up. With four values the median index is 0.5 * 3 + 0.5 = 2,
        // the upper middle one; with no round trips every figure is 0.
        return sorted.empty() ? 0.0
                              : sorted[static_cast<std::size_t>(
                                    q * static_cast<double>(sorted.size() - 1) + 0.5)];
    };
    return {station.counts(), portLost, at(0), at(0.5), at(1)};
}

std::string Summary::text() const
{
    return "requests " + std::to_string(counts.requests) + ", good " + std::to_string(counts.good) +
           ", timeouts " + std::to_string(counts.timeouts) + ", CRC errors " +
           std::to_string(counts.crcErrors) + ", exceptions " + std::to_string(counts.exceptions) +
           ", other " + std::to_string(counts.otherErrors) + ", port lost " +
           std::to_string(portLost) + "; round trip ms min " + fixed(minMs, 2) + " median " +
           fixed(medianMs, 2) + " max " + fixed(maxMs, 2);
}

} // namespace production
