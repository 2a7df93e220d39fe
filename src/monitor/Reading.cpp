/*
 * Formats one Reading as a CSV line or a JSON object, and a Summary as JSON. Both reading forms
 * name the port and station only when the bus flag is set, and they give a value and round trip
 * only for an ok reply.
 */
#include "Reading.h"

#include "cliutil/Text.h"
#include "device/ValueCodec.h"
#include "production/Text.h"

namespace monitor {

std::string stationName(const PortLog &port, const StationLog &station)
{
    return port.portText + " station " + std::to_string(station.address());
}

std::string csvHeader(bool bus)
{
    return bus ? "time,port,station,value,round_trip_ms,status\n"
               : "time,value,round_trip_ms,status\n";
}

std::string csvLine(const Reading &r)
{
    std::string line = r.time + ',';
    if (r.bus)
        line +=
            production::csvField(r.port.portText) + ',' + std::to_string(r.station.address()) + ',';
    if (r.reply.ok()) {
        const double ms = static_cast<double>(r.reply.roundTrip.count()) / 1000.0;
        // The register word is read as signed 16-bit, so readings below zero keep their sign. The
        // round trip is written with two decimals.
        line += device::temperatureText(static_cast<std::int16_t>(r.reply.value())) + ',' +
                cliutil::fixed(ms, 2) + ",ok\n";
    } else {
        // A failed reply leaves the value and round trip empty: two commas, then the error name,
        // so the column count still matches the header.
        line += std::string(",,") + transport::errorName(r.reply.error) + "\n";
    }
    return line;
}

cliutil::json::Object readingJson(const Reading &r)
{
    cliutil::json::Object json{{"time", r.time}};
    if (r.bus) {
        json.insert("port", r.port.portText);
        json.insert("station", r.station.address());
    }
    if (r.reply.ok()) {
        json.insert("value", device::temperatureText(static_cast<std::int16_t>(r.reply.value())));
        // Unlike the CSV form, the milliseconds are not cut to two decimals here.
        json.insert("roundTripMs", static_cast<double>(r.reply.roundTrip.count()) / 1000.0);
        json.insert("status", "ok");
    } else {
        json.insert("status", transport::errorName(r.reply.error));
    }
    return json;
}

cliutil::json::Object summaryJson(const Summary &s)
{
    return {{"requests", s.counts.requests},
            {"good", s.counts.good},
            {"timeouts", s.counts.timeouts},
            {"crcErrors", s.counts.crcErrors},
            {"exceptions", s.counts.exceptions},
            {"portLost", s.portLost},
            {"minMs", s.minMs},
            {"medianMs", s.medianMs},
            {"maxMs", s.maxMs},
            {"meanMs", s.meanMs},
            {"p95Ms", s.p95Ms},
            {"p99Ms", s.p99Ms}};
}

} // namespace monitor
