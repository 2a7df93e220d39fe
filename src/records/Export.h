#pragma once

// Programming results out of the database as CSV in the report's columns (time, port, id, the
// address for commissioning, the registers read back, result, reason), so that the spreadsheets
// made for the CSV reports keep working. Text cells are neutralised for spreadsheets as the
// report's are (production::csvCell). Rows of runs with other registers share one header: the union
// of their registers in the order first met, empty where a row has none.

#include "Database.h"
#include "Results.h"

#include <cstddef>
#include <optional>
#include <string>

namespace records {

// A local time as typed for --from and --to: 2026-05-01, 2026-05-01T14:03 or
// 2026-05-01 14:03:07, from 1970 to 2200. A date alone is its midnight, or with `endOfDay` the
// next one, so that --to takes in the whole day named. Empty for anything else.
std::optional<Clock::time_point> parseLocalTime(const std::string &text, bool endOfDay);

struct ExportFilter
{
    std::string batch;                         // empty: every batch, and apply's rows
    std::optional<Clock::time_point> from, to; // from <= time < to
};

// The header and a line a result, each ending in LF; `rows` the number of results.
Failure exportResults(Database &db, const ExportFilter &filter, std::string &csv,
                      std::size_t &rows);

// "2026-05-01T14:03:07+02:00" as the report writes its times (local time and its offset), to
// the second.
std::string reportTime(Clock::time_point time);

// The bus logger's columns, as the monitor's CSV has them on a bus.
constexpr const char *kReadingColumns = "time,port,station,value,round_trip_ms,status";

// The bus logger's readings of the time span (`filter.batch` does not apply) in the monitor's
// CSV columns, each line ending in LF; times with milliseconds and the offset.
Failure exportReadings(Database &db, const ExportFilter &filter, std::string &csv,
                       std::size_t &rows);

} // namespace records
