/*
 * Keeps one station's running state as reads arrive (engine counts, a round-trip histogram, a
 * temperature trend and whether it answers), and folds counts and round trips into a Summary with
 * a one-line text form.
 */
#include "MonitorStats.h"

#include "production/Text.h"

namespace monitor {

using production::fixed;

namespace {
// The module's reading when its sensor fails.
constexpr std::int16_t kSensorError = -2048;
} // namespace

void StationLog::record(const transport::Stats &added, double seconds,
                        std::optional<RoundTripStats::Micros> roundTrip,
                        std::optional<std::int16_t> tenths)
{
    m_counts += added;
    if (roundTrip)
        m_roundTrips.add(*roundTrip);
    // Tenths of a degree become degrees: 215 adds 21.5. A read with no word, or with the
    // sensor-error value, records a miss at that time instead.
    if (tenths && *tenths != kSensorError)
        m_trend.add(seconds, *tenths / 10.0);
    else
        m_trend.miss(seconds); // the chart breaks its line here
}

bool StationLog::answered(bool ok, bool portError)
{
    // A port error keeps the previous silence. Otherwise the ok flag decides it: a silent station
    // that now answers gives silentNow false and changed true, so true is returned once.
    const bool silentNow = portError ? m_silent : !ok;
    const bool changed = silentNow != m_silent;
    m_silent = silentNow;
    return changed;
}

Summary summarize(const transport::Stats &counts, const RoundTripStats &r, std::int64_t portLost)
{
    return {counts,
            portLost,
            r.minMs(),
            r.meanMs(),
            r.percentileMs(0.5),
            r.percentileMs(0.95),
            r.percentileMs(0.99),
            r.maxMs()};
}

Summary summarize(const StationLog &station, std::int64_t portLost)
{
    return summarize(station.counts(), station.roundTrips(), portLost);
}

std::string Summary::text() const
{
    return "requests " + std::to_string(counts.requests) + ", good " + std::to_string(counts.good) +
           ", timeouts " + std::to_string(counts.timeouts) + ", CRC errors " +
           std::to_string(counts.crcErrors) + ", exceptions " + std::to_string(counts.exceptions) +
           ", other " + std::to_string(counts.otherErrors) + ", port lost " +
           std::to_string(portLost) + "; round trip ms min " + fixed(minMs, 2) + " median " +
           fixed(medianMs, 2) + " max " + fixed(maxMs, 2) + " mean " + fixed(meanMs, 2) + " p95 " +
           fixed(p95Ms, 2) + " p99 " + fixed(p99Ms, 2);
}

} // namespace monitor
