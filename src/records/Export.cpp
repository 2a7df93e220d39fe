#include "Export.h"

#include "production/Text.h"

#include <algorithm>
#include <ctime>
#include <map>

namespace records {

namespace {

constexpr const char *kWhere =
    " WHERE ($1::text IS NULL OR r.batch = $1) AND "
    "($2::numeric IS NULL OR r.recorded_at >= to_timestamp($2::numeric)) AND "
    "($3::numeric IS NULL OR r.recorded_at < to_timestamp($3::numeric))";

Field timeParam(const std::optional<Clock::time_point> &t)
{
    return t ? Field(epochText(*t)) : Field();
}

} // namespace

std::string reportTime(Clock::time_point time)
{
    const std::time_t seconds = Clock::to_time_t(time);
    std::tm local = {};
    localtime_r(&seconds, &local);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(text, n);
}

Failure exportResults(Database &db, const ExportFilter &filter, std::string &csv, std::size_t &rows)
{
    const std::vector<Field> params = {filter.batch.empty() ? Field() : Field(filter.batch),
                                       timeParam(filter.from), timeParam(filter.to)};
    std::vector<Row> results, registers;
    // One snapshot for both queries: a row added between them would lack its registers.
    if (Failure f = db.transaction([&]() -> Failure {
            if (Failure g = db.exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY"))
                return g;
            if (Failure g = db.exec(
                    std::string("SELECT r.id, floor(extract(epoch FROM r.recorded_at))::bigint, "
                                "r.port, r.module_id, r.station_address, r.kind, r.result "
                                "FROM programming_results r") +
                        kWhere + " ORDER BY r.recorded_at, r.id",
                    params, &results))
                return g;
            return db.exec(std::string("SELECT g.result_id, g.register, g.read_back FROM "
                                       "result_registers g JOIN programming_results r ON "
                                       "r.id = g.result_id") +
                               kWhere + " ORDER BY g.result_id, g.ordinal",
                           params, &registers);
        }))
        return f;

    // The columns: every register in the order first met.
    std::vector<std::string> names;
    std::map<std::string, std::map<std::string, std::string>> valuesOf; // result id -> values
    for (const Row &g : registers) {
        const std::string name = g[1].value_or("");
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
        valuesOf[g[0].value_or("")][name] = g[2].value_or("");
    }
    const bool commission = std::any_of(results.begin(), results.end(),
                                        [](const Row &r) { return r[5] == "commission"; });
    std::vector<std::string> header{"time", "port", "id"};
    if (commission)
        header.push_back("address");
    header.insert(header.end(), names.begin(), names.end());
    header.push_back("result");
    csv = production::joined(header, ',') + '\n';
    for (const Row &r : results) {
        const Clock::time_point time = Clock::from_time_t(std::stoll(r[1].value_or("0")));
        std::vector<std::string> line{reportTime(time), production::csvField(r[2].value_or("")),
                                      r[3].value_or("")};
        if (commission)
            line.push_back(r[4].value_or(""));
        const auto &values = valuesOf[r[0].value_or("")];
        for (const std::string &name : names) {
            const auto v = values.find(name);
            line.push_back(v == values.end() ? std::string() : production::csvField(v->second));
        }
        line.push_back(r[6].value_or(""));
        csv += production::joined(line, ',') + '\n';
    }
    rows = results.size();
    return {};
}

} // namespace records
