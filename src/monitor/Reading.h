#pragma once

// One reading of the bus logger and the forms it is written in: a CSV line and a JSON object.
// Standard output, the message broker and anything else that carries readings take them from
// here, so that every consumer sees the same fields.

#include "BusLogger.h"

#include "cliutil/Json.h"

#include <string>

namespace monitor {

struct Reading
{
    const PortLog &port;
    const StationLog &station;
    const transport::Reply &reply;
    std::string time; // local time with milliseconds, "2024-05-01T14:03:07.123"
    bool bus = false; // several stations or ports: the port and station are named
};

// "COM1 station 5"
std::string stationName(const PortLog &port, const StationLog &station);

// The CSV columns, and one reading in them (with its line end).
std::string csvHeader(bool bus);
std::string csvLine(const Reading &reading);
cliutil::json::Object readingJson(const Reading &reading);
cliutil::json::Object summaryJson(const Summary &summary);

} // namespace monitor
