#pragma once

// What the monitor keeps per station: how the reads went, their round trips and the readings
// for the chart, and the summary said at the end. Nothing here grows with the number of reads:
// the round trips go into a histogram and the readings into a bounded trend series.

#include "RoundTripStats.h"
#include "TrendSeries.h"
#include "transport/ModbusMaster.h"

#include <cstdint>
#include <optional>
#include <string>

namespace monitor {

// One station on a port.
class StationLog
{
public:
    explicit StationLog(std::uint8_t address) : m_address(address) {}

    std::uint8_t address() const { return m_address; }
    // One read: the engine's counts it added, and the temperature word when it was answered.
    // A read without a reading (no reply, a bad reply, a sensor error, no port) is a gap in the
    // trend.
    void record(const transport::Stats &added, double seconds,
                std::optional<RoundTripStats::Micros> roundTrip,
                std::optional<std::int16_t> tenths);
    // Whether the station answers; a port error says nothing about the station. True when it
    // went silent or came back just now: said once each way.
    bool answered(bool ok, bool portError);
    bool silent() const { return m_silent; }

    const transport::Stats &counts() const { return m_counts; }
    const RoundTripStats &roundTrips() const { return m_roundTrips; }
    const TrendSeries &trend() const { return m_trend; } // in degrees Celsius

private:
    std::uint8_t m_address;
    transport::Stats m_counts;
    RoundTripStats m_roundTrips;
    TrendSeries m_trend;
    bool m_silent = false;
};

struct Summary
{
    transport::Stats counts;
    std::int64_t portLost = 0;
    // 0 when nothing was answered; the median and percentiles to the histogram's resolution.
    double minMs = 0, meanMs = 0, medianMs = 0, p95Ms = 0, p99Ms = 0, maxMs = 0;
    // "requests 5, good 5, ...; round trip ms min ... median ... max ... mean ... p95 ... p99 ..."
    std::string text() const;
};
Summary summarize(const transport::Stats &counts, const RoundTripStats &roundTrips,
                  std::int64_t portLost);
Summary summarize(const StationLog &station, std::int64_t portLost);

} // namespace monitor
