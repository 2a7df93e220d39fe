#pragma once

// The monitor's figures in Prometheus' text exposition format (version 0.0.4): the last good
// temperature of every station (absent while the station fails, so that nothing stale is
// graphed), its replies by status, its round trips as a histogram, the time of its last reply,
// whether each line is up, and the alarms. The page is made on request from counters that each
// reading updates under a short lock.

#include "ReadingSink.h"
#include "RoundTripStats.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace monitor {

class Metrics : public ReadingSink
{
public:
    void reading(const Reading &reading) override;
    void alarm(const AlarmEvent &event) override;
    // The exposition, as served at /metrics.
    std::string page() const;

    // The status label of a reading: ok, timeout, crc, exception, sensor-error or other.
    static const char *status(const transport::Reply &reply);
    // The upper bounds of the round-trip histogram's buckets, in seconds (+Inf besides).
    static const std::vector<double> &bucketBounds();

private:
    struct Station
    {
        std::optional<double> temperature;
        std::map<std::string, std::int64_t> replies;
        RoundTripStats roundTrips;
        std::optional<double> lastReply; // Unix time in seconds
    };
    using Key = std::pair<std::string, int>;
    mutable std::mutex m_lock;
    std::map<Key, Station> m_stations;
    std::map<std::string, bool> m_up;
    std::map<std::pair<Key, std::string>, bool> m_alarms;
};

} // namespace monitor
