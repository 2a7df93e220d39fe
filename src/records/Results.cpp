#include "Results.h"

#include <charconv>
#include <cstdio>

namespace records {

std::string epochText(Clock::time_point time)
{
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    // Whole seconds and six digits: exact, where a double would round.
    const auto seconds = us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(seconds),
                  static_cast<long long>(us - seconds * 1000000));
    return text;
}

ProgrammingResult resultOf(const std::string &port, const production::ModuleResult &module,
                           bool passed)
{
    ProgrammingResult r;
    r.port = port;
    int id = 0;
    const char *end = module.id.data() + module.id.size();
    if (!module.id.empty() && std::from_chars(module.id.data(), end, id).ptr == end)
        r.moduleId = id;
    for (const production::Entry &e : module.entries)
        r.registers.push_back({e.reg->name, e.text, e.shown});
    r.passed = passed;
    r.reason = production::joinedReasons(module.problems);
    return r;
}

Failure record(Database &db, const ProgrammingResult &r)
{
    const auto optionalText = [](const std::optional<int> &v) {
        return v ? Field(std::to_string(*v)) : Field();
    };
    std::string names = "{", written = "{", readBack = "{";
    for (std::size_t i = 0; i < r.registers.size(); ++i) {
        const char *comma = i ? "," : "";
        names += comma + arrayElement(r.registers[i].name);
        written += comma + arrayElement(r.registers[i].written);
        readBack += comma + arrayElement(r.registers[i].readBack);
    }
    // One statement, so one round trip and one commit: a single statement is atomic on its own,
    // the module's row never stands without its registers. Stations finishing together queue for
    // the one connection, and each transaction of four round trips would keep the others waiting.
    return db.exec(
        "WITH result AS (INSERT INTO programming_results (recorded_at, station_host, port, kind, "
        "batch, module_id, station_address, result, reason) "
        "VALUES (to_timestamp($1::numeric), $2, $3, $4, $5, $6, $7, $8, $9) RETURNING id) "
        "INSERT INTO result_registers (result_id, ordinal, register, written, read_back) "
        "SELECT result.id, n, g, w, b FROM result, unnest($10::text[], $11::text[], "
        "$12::text[]) WITH ORDINALITY AS u(g, w, b, n)",
        {epochText(r.time), r.host, r.port, r.commission ? "commission" : "apply",
         r.batch.empty() ? Field() : Field(r.batch), optionalText(r.moduleId),
         optionalText(r.stationAddress), r.passed ? "pass" : "fail", r.reason, names + "}",
         written + "}", readBack + "}"});
}

Failure rehearseRecord(Database &db, std::size_t registers)
{
    ProgrammingResult r;
    r.time = Clock::now();
    r.port = "rehearsal";
    r.registers.assign(registers, {"rehearsal", "0", "0"});
    return db.rehearse([&] { return record(db, r); });
}

} // namespace records
