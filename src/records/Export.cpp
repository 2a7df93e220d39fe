/*
 * Turns the database's programming_results with their result_registers, or its bus_readings, into
 * CSV text, and parses the local times typed for the filter. Both result queries share one WHERE
 * clause and one parameter list, and run in one read-only REPEATABLE READ transaction, so both see
 * the same rows. The register rows are then grouped by result id into columns, and each result
 * becomes one line with its registers in those columns.
 */
#include "Export.h"

#include "production/Text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

namespace records {

namespace {

// Each condition is switched off by a NULL parameter: no batch, no start, no end. The times are
// epoch seconds as text, compared through to_timestamp, so the span is start <= time < end.
constexpr const char *kWhere =
    " WHERE ($1::text IS NULL OR r.batch = $1) AND "
    "($2::numeric IS NULL OR r.recorded_at >= to_timestamp($2::numeric)) AND "
    "($3::numeric IS NULL OR r.recorded_at < to_timestamp($3::numeric))";

// An absent time is SQL NULL, which turns its condition off.
Field timeParam(const std::optional<Clock::time_point> &t)
{
    return t ? Field(epochText(*t)) : Field();
}

} // namespace

std::string reportTime(Clock::time_point time)
{
    return production::isoTimestamp(time);
}

Failure exportResults(Database &db, const ExportFilter &filter, std::string &csv, std::size_t &rows)
{
    // An empty batch is passed as NULL, so every batch is exported.
    const std::vector<Field> params = {filter.batch.empty() ? Field() : Field(filter.batch),
                                       timeParam(filter.from), timeParam(filter.to)};
    std::vector<Row> results, registers;
    // One snapshot for both queries: a row added between them would lack its registers.
    if (Failure f = db.transaction([&]() -> Failure {
            // Must be the first statement after BEGIN for PostgreSQL to accept it.
            if (Failure g = db.exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY"))
                return g;
            // Columns by index: 0 id, 1 whole epoch seconds, 2 port, 3 module id, 4 station
            // address, 5 kind, 6 result, 7 reason; the code below reads them by these numbers.
            if (Failure g = db.exec(
                    std::string("SELECT r.id, floor(extract(epoch FROM r.recorded_at))::bigint, "
                                "r.port, r.module_id, r.station_address, r.kind, r.result, "
                                "r.reason "
                                "FROM programming_results r") +
                        kWhere + " ORDER BY r.recorded_at, r.id",
                    params, &results))
                return g;
            // Ordered by result and then ordinal, so each result's registers come in their own
            // order, which is the order `names` first meets them in.
            return db.exec(std::string("SELECT g.result_id, g.register, g.read_back FROM "
                                       "result_registers g JOIN programming_results r ON "
                                       "r.id = g.result_id") +
                               kWhere + " ORDER BY g.result_id, g.ordinal",
                           params, &registers);
        }))
        return f;

    // The columns: every register in the order first met. Commissioning's address is a column
    // of its own, before the registers, as in its report: a register of that name (an apply
    // profile that sets the address) fills the same column.
    const bool commission = std::any_of(results.begin(), results.end(),
                                        [](const Row &r) { return r[5] == "commission"; });
    const std::string kAddress = "address";
    std::vector<std::string> names;
    std::map<std::string, std::map<std::string, std::string>> valuesOf; // result id -> values
    for (const Row &g : registers) {
        const std::string name = g[1].value_or("");
        if (std::find(names.begin(), names.end(), name) == names.end() &&
            !(commission && name == kAddress))
            names.push_back(name);
        // Keyed by the result id as text, as column 0 of the results is; a register named twice in
        // one result keeps its last value.
        valuesOf[g[0].value_or("")][name] = g[2].value_or("");
    }
    std::vector<std::string> header{"time", "port", "id"};
    if (commission)
        header.push_back(kAddress);
    header.insert(header.end(), names.begin(), names.end());
    header.push_back("result");
    header.push_back("reason");
    csv = production::joined(header, ',') + '\n';
    for (const Row &r : results) {
        // Column 1 is whole seconds (floored in SQL); a NULL would read as the epoch itself.
        const Clock::time_point time = Clock::from_time_t(std::stoll(r[1].value_or("0")));
        std::vector<std::string> line{reportTime(time), production::csvCell(r[2].value_or("")),
                                      r[3].value_or("")};
        // operator[] gives a result without registers an empty map, so all its register cells are
        // empty.
        const auto &values = valuesOf[r[0].value_or("")];
        const auto valueOf = [&values](const std::string &name) {
            const auto v = values.find(name);
            return v == values.end() ? std::string() : production::csvCell(v->second);
        };
        if (commission)
            line.push_back(r[4] ? *r[4] : valueOf(kAddress));
        for (const std::string &name : names)
            line.push_back(valueOf(name));
        line.push_back(r[6].value_or(""));
        line.push_back(production::csvCell(r[7].value_or("")));
        csv += production::joined(line, ',') + '\n';
    }
    rows = results.size();
    return {};
}

Failure exportReadings(Database &db, const ExportFilter &filter, std::string &csv,
                       std::size_t &rows)
{
    std::vector<Row> readings;
    // Column 0 is epoch milliseconds, so the times keep their fraction of a second.
    if (Failure f = db.exec("SELECT (extract(epoch FROM read_at) * 1000)::bigint, port, station, "
                            "value, round_trip_ms, status FROM bus_readings WHERE "
                            "($1::numeric IS NULL OR read_at >= to_timestamp($1::numeric)) AND "
                            "($2::numeric IS NULL OR read_at < to_timestamp($2::numeric)) "
                            "ORDER BY read_at, port, station",
                            {timeParam(filter.from), timeParam(filter.to)}, &readings))
        return f;
    csv = std::string(kReadingColumns) + '\n';
    // As the logger prints them: tenths of a degree, round trips to 0.01 ms.
    const auto number = [](const Field &f, int decimals) {
        // A NULL value or round trip is an empty cell.
        return f ? production::fixed(std::stod(*f), decimals) : std::string();
    };
    for (const Row &r : readings) {
        const Clock::time_point time{std::chrono::milliseconds(std::stoll(r[0].value_or("0")))};
        csv += production::joined({production::isoTimestamp(time, true),
                                   production::csvCell(r[1].value_or("")), r[2].value_or(""),
                                   number(r[3], 1), number(r[4], 2),
                                   production::csvCell(r[5].value_or(""))},
                                  ',') +
               '\n';
    }
    rows = readings.size();
    return {};
}

std::optional<Clock::time_point> parseLocalTime(const std::string &text, bool endOfDay)
{
    std::tm t = {};
    const std::size_t length = text.size();
    const char *c = text.c_str();
    // %n is only reached when the whole pattern before it matched, so -1 left in place means that
    // form did not match.
    int n1 = -1, n2 = -1, n3 = -1; // where each form's scan stopped
    std::sscanf(c, "%4d-%2d-%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &n1);
    // A date alone counts only when the scan used the whole text: "2026-05-01" gives n1 = 10 of
    // 10.
    const bool dateOnly = n1 >= 0 && static_cast<std::size_t>(n1) == length;
    if (!dateOnly) {
        // %*1[T ] takes exactly one T or space between date and time; the scan starts again from
        // the first character.
        std::sscanf(c, "%4d-%2d-%2d%*1[T ]%2d:%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                    &t.tm_min, &n2);
        if (n2 < 0 || static_cast<std::size_t>(n2) != length) {
            // Tried only when the form without seconds did not cover the whole text, e.g.
            // "2026-05-01 14:03:07" stops the second scan at 16 of 19.
            std::sscanf(c, "%4d-%2d-%2d%*1[T ]%2d:%2d:%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday,
                        &t.tm_hour, &t.tm_min, &t.tm_sec, &n3);
            if (n3 < 0 || static_cast<std::size_t>(n3) != length)
                return std::nullopt;
        }
    }
    // The system clock counts nanoseconds in 64 bits: it ends in 2262.
    if (t.tm_year < 1970 || t.tm_year > 2200 || t.tm_mon < 1 || t.tm_mon > 12 || t.tm_mday < 1 ||
        t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 60)
        return std::nullopt;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // The day after can be past the month's end: 2026-05-31 becomes day 32, which mktime
    // normalises to 2026-06-01.
    if (dateOnly && endOfDay)
        t.tm_mday += 1;
    // Negative lets mktime decide whether daylight saving applies at that local time.
    t.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&t);
    // mktime returns -1 when it cannot represent the time.
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    return Clock::from_time_t(seconds);
}

} // namespace records
