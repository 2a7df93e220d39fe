/*
 * Keeps per-station counters that reading() and alarm() update, and renders them on request as
 * Prometheus text in page(). Each reading, under m_lock, counts its status label, marks its port
 * up or down, and stores the wall-clock time and round trip of a good reply. The temperature is
 * kept only while the status is "ok". page() holds the same lock while it builds the whole text,
 * so the page is one snapshot. Stations are keyed by port text and address in ordered maps, so
 * every metric's samples come out sorted that way.
 */
#include "Metrics.h"

#include "device/RegisterMap.h"
#include "production/Text.h"

#include <chrono>

namespace monitor {

namespace {

// A label value: backslash, double quote and line feed escaped.
std::string label(const std::string &text)
{
    // For example, a"b\c becomes a\"b\\c; a line feed becomes a backslash followed by n. Every
    // other character passes unchanged.
    std::string out;
    for (const char ch : text) {
        if (ch == '\\' || ch == '"')
            out += '\\';
        if (ch == '\n') {
            out += "\\n";
            continue;
        }
        out += ch;
    }
    return out;
}

std::string number(double v)
{
    return production::shortest(v);
}

std::string stationLabels(const std::pair<std::string, int> &key)
{
    // For port COM1 and station 5: port="COM1",station="5".
    return "port=\"" + label(key.first) + "\",station=\"" + std::to_string(key.second) + "\"";
}

void header(std::string &out, const char *name, const char *type, const char *help)
{
    // The HELP and TYPE lines come before each metric's samples; the help text is written as
    // given.
    out += std::string("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
}

} // namespace

const char *Metrics::status(const transport::Reply &r)
{
    using transport::Error;
    // A good reply whose value, read as a signed 16-bit number, equals the device's sensor-error
    // code is counted as "sensor-error", not "ok".
    if (r.ok())
        return static_cast<std::int16_t>(r.value()) == device::kSensorError ? "sensor-error" : "ok";
    switch (r.error) {
    // A missing reply and an incomplete one both count as "timeout"; any error not listed here
    // counts as "other".
    case Error::NoReply:
    case Error::Incomplete:
        return "timeout";
    case Error::BadCrc:
        return "crc";
    case Error::Exception:
        return "exception";
    default:
        return "other";
    }
}

const std::vector<double> &Metrics::bucketBounds()
{
    // Built once, on the first call; the bounds run from 5 ms to 10 s.
    static const std::vector<double> bounds{0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10};
    return bounds;
}

void Metrics::reading(const Reading &r)
{
    const char *s = status(r.reply);
    const bool portError = transport::errorClass(r.reply.error) == transport::ErrorClass::Port;
    const std::lock_guard lock(m_lock);
    Station &st = m_stations[{r.port.portText, r.station.address()}];
    ++st.replies[s];
    // Each reading overwrites its port's flag, so the latest reading decides. Errors outside the
    // port class, such as a timeout or a bad CRC, leave the port up.
    m_up[r.port.portText] = !portError;
    if (r.reply.ok()) {
        // Any good reply sets this, including a sensor-error one, because its reply is still ok;
        // only the temperature depends on the status.
        st.lastReply =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        st.roundTrips.add(r.reply.roundTrip);
    }
    if (std::string_view(s) == "ok")
        st.temperature = static_cast<std::int16_t>(r.reply.value()) / 10.0;
    else
        st.temperature.reset(); // absent, not stale, while the station fails
}

void Metrics::alarm(const AlarmEvent &e)
{
    const std::lock_guard lock(m_lock);
    // The latest event for a station and alarm kind wins. Entries are never removed, so an alarm
    // that has cleared stays on the page as 0.
    m_alarms[{{e.port, e.station}, alarmName(e.kind)}] = e.active;
}

std::string Metrics::page() const
{
    // Each station gets one replies line for every status, 0 where none was seen, so every series
    // exists from the station's first reading.
    static const char *const statuses[] = {"ok",        "timeout",      "crc",
                                           "exception", "sensor-error", "other"};
    const std::lock_guard lock(m_lock);
    std::string out;
    header(out, "tmx27k_temperature_celsius", "gauge",
           "Last good temperature of the station; absent while it fails.");
    for (const auto &[key, st] : m_stations)
        if (st.temperature)
            out += "tmx27k_temperature_celsius{" + stationLabels(key) + "} " +
                   number(*st.temperature) + '\n';
    header(out, "tmx27k_replies_total", "counter", "Reads of the station by their outcome.");
    for (const auto &[key, st] : m_stations)
        for (const char *s : statuses) {
            const auto found = st.replies.find(s);
            out += "tmx27k_replies_total{" + stationLabels(key) + ",status=\"" + s + "\"} " +
                   std::to_string(found == st.replies.end() ? 0 : found->second) + '\n';
        }
    header(out, "tmx27k_round_trip_seconds", "histogram",
           "Round trip of the station's answered reads.");
    for (const auto &[key, st] : m_stations) {
        const std::string labels = stationLabels(key);
        // The buckets are cumulative: each counts the answered reads whose round trip is at most
        // the bound, converted to microseconds for countAtMost (0.05 s becomes 50000).
        for (const double bound : bucketBounds())
            out += "tmx27k_round_trip_seconds_bucket{" + labels + ",le=\"" + number(bound) +
                   "\"} " +
                   std::to_string(st.roundTrips.countAtMost(
                       RoundTripStats::Micros(static_cast<std::int64_t>(bound * 1e6)))) +
                   '\n';
        out += "tmx27k_round_trip_seconds_bucket{" + labels + ",le=\"+Inf\"} " +
               std::to_string(st.roundTrips.count()) + '\n';
        // The sum is rebuilt from the mean: a 12.5 ms mean over 4 reads gives 12.5 × 4 / 1000 =
        // 0.05 seconds.
        out += "tmx27k_round_trip_seconds_sum{" + labels + "} " +
               number(st.roundTrips.meanMs() * static_cast<double>(st.roundTrips.count()) / 1000) +
               '\n';
        out += "tmx27k_round_trip_seconds_count{" + labels + "} " +
               std::to_string(st.roundTrips.count()) + '\n';
    }
    header(out, "tmx27k_last_reply_timestamp_seconds", "gauge",
           "Unix time of the station's last answered read.");
    for (const auto &[key, st] : m_stations)
        if (st.lastReply)
            out += "tmx27k_last_reply_timestamp_seconds{" + stationLabels(key) + "} " +
                   production::fixed(*st.lastReply, 3) + '\n';
    header(out, "tmx27k_up", "gauge", "1 while the line's port is open, 0 while it is lost.");
    // Only ports that have had at least one reading appear here.
    for (const auto &[port, up] : m_up)
        out += "tmx27k_up{port=\"" + label(port) + "\"} " + (up ? "1" : "0") + '\n';
    header(out, "tmx27k_alarm", "gauge", "1 while the station's alarm of that kind is on.");
    for (const auto &[key, on] : m_alarms)
        out += "tmx27k_alarm{" + stationLabels(key.first) + ",alarm=\"" + key.second + "\"} " +
               (on ? "1" : "0") + '\n';
    return out;
}

} // namespace monitor
