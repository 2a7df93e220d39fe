#pragma once

// Programming results out of the database as CSV in the report's columns (time, port, id, the
// address for commissioning, the registers read back, result), so that the spreadsheets made for
// the CSV reports keep working. Rows of runs with other registers share one header: the union of
// their registers in the order first met, empty where a row has none.

#include "Database.h"
#include "Results.h"

#include <cstddef>
#include <optional>
#include <string>

namespace records {

struct ExportFilter
{
    std::string batch;                         // empty: every batch, and apply's rows
    std::optional<Clock::time_point> from, to; // from <= time < to
};

// The header and a line a result, each ending in LF; `rows` the number of results.
Failure exportResults(Database &db, const ExportFilter &filter, std::string &csv,
                      std::size_t &rows);

// "2026-05-01T14:03:07" as the report writes its times (local time), to the second.
std::string reportTime(Clock::time_point time);

} // namespace records
