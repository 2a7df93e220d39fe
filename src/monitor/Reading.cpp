#include "Reading.h"

#include "cliutil/Text.h"
#include "device/RegisterMap.h"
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

namespace {

const device::Register &temperature()
{
    return *device::findRegister(device::reg::Temperature);
}

double roundTripMs(const Reading &r)
{
    return static_cast<double>(r.reply.roundTrip.count()) / 1000.0;
}

} // namespace

std::string status(const Reading &r)
{
    if (!r.reply.ok())
        return transport::errorName(r.reply.error);
    const std::string_view failed = device::readingStatus(temperature(), r.reply.value());
    return failed.empty() ? "ok" : std::string(failed);
}

std::string csvLine(const Reading &r)
{
    std::string line = r.time + ',';
    if (r.bus)
        line +=
            production::csvField(r.port.portText) + ',' + std::to_string(r.station.address()) + ',';
    const std::string said = status(r);
    if (said == "ok")
        line += device::shownText(temperature(), r.reply.value()) + ',' +
                cliutil::fixed(roundTripMs(r), 2) + ",ok\n";
    else
        line += ",," + said + "\n";
    return line;
}

cliutil::json::Object readingJson(const Reading &r)
{
    cliutil::json::Object json{{"type", "reading"}, {"time", r.time}};
    if (r.bus) {
        json.insert("port", r.port.portText);
        json.insert("station", r.station.address());
    }
    const std::string said = status(r);
    json.insert("status", said);
    json.insert("value", said == "ok" ? device::jsonValue(temperature(), r.reply.value())
                                      : cliutil::json::Value());
    if (r.reply.ok())
        json.insert("roundTripMs", roundTripMs(r));
    return json;
}

cliutil::json::Object summaryJson(const Summary &s)
{
    return {{"type", "statistics"},
            {"requests", s.counts.requests},
            {"good", s.good()},
            {"sensorErrors", s.sensorErrors},
            {"timeouts", s.counts.timeouts},
            {"crcErrors", s.counts.crcErrors},
            {"exceptions", s.counts.exceptions},
            {"other", s.counts.otherErrors},
            {"portLost", s.portLost},
            {"minMs", s.minMs},
            {"medianMs", s.medianMs},
            {"maxMs", s.maxMs},
            {"meanMs", s.meanMs},
            {"p95Ms", s.p95Ms},
            {"p99Ms", s.p99Ms}};
}

} // namespace monitor
