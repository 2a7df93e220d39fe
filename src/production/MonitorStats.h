#pragma once

// What the monitor keeps per station: how the reads went, their round trips and the readings
// for the chart, and the summary said at the end.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace production {

// Counts of transactions, as the transaction engine keeps them.
struct Counts
{
    std::int64_t requests = 0; // every try, retries included
    std::int64_t good = 0;
    std::int64_t timeouts = 0; // no reply or incomplete
    std::int64_t crcErrors = 0;
    std::int64_t exceptions = 0;
    std::int64_t otherErrors = 0;

    Counts operator-(const Counts &o) const;
    Counts &operator+=(const Counts &o);
    bool operator==(const Counts &) const = default;
};

struct Sample
{
    double seconds; // since the start
    double celsius;
};

// One station on a port.
class StationLog
{
public:
    explicit StationLog(std::uint8_t address) : m_address(address) {}

    std::uint8_t address() const { return m_address; }
    // One read: the engine's counts it added, and the temperature word when it was answered
    // (a sensor error is counted but not plotted).
    void record(const Counts &added, double seconds, std::optional<double> roundTripMs,
                std::optional<std::int16_t> tenths);
    // Whether the station answers; a port error says nothing about the station. True when it
    // went silent or came back just now: said once each way.
    bool answered(bool ok, bool portError);
    bool silent() const { return m_silent; }

    const Counts &counts() const { return m_counts; }
    const std::vector<Sample> &samples() const { return m_samples; }
    const std::vector<double> &roundTripsMs() const { return m_roundTripsMs; }

private:
    std::uint8_t m_address;
    Counts m_counts;
    std::vector<double> m_roundTripsMs;
    std::vector<Sample> m_samples;
    bool m_silent = false;
};

struct Summary
{
    Counts counts;
    std::int64_t portLost = 0;
    double minMs = 0, medianMs = 0, maxMs = 0; // 0 when nothing was answered
    // "requests 5, good 5, ...; round trip ms min ... median ... max ..."
    std::string text() const;
};
Summary summarize(const StationLog &station, std::int64_t portLost);

} // namespace production
