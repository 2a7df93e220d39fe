// records: programming results out of the records database (--db) as CSV in the report's
// columns, for a batch, a time span or both; the engine is the records library's (Export.h).

#include "Cli.h"

#include "records/Export.h"

#include <cstdio>
#include <ctime>

namespace cli {

namespace {

// A local time as typed: 2026-05-01, 2026-05-01T14:03 or 2026-05-01 14:03:07. A date alone is
// its midnight, or with `endOfDay` the next one, so that --to takes in the whole day named.
std::optional<records::Clock::time_point> localTime(const std::string &text, bool endOfDay)
{
    std::tm t = {};
    const std::size_t length = text.size();
    const char *c = text.c_str();
    int n1 = -1, n2 = -1, n3 = -1; // where each form's scan stopped
    std::sscanf(c, "%4d-%2d-%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &n1);
    const bool dateOnly = n1 >= 0 && static_cast<std::size_t>(n1) == length;
    if (!dateOnly) {
        std::sscanf(c, "%4d-%2d-%2d%*1[T ]%2d:%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                    &t.tm_min, &n2);
        if (n2 < 0 || static_cast<std::size_t>(n2) != length) {
            std::sscanf(c, "%4d-%2d-%2d%*1[T ]%2d:%2d:%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday,
                        &t.tm_hour, &t.tm_min, &t.tm_sec, &n3);
            if (n3 < 0 || static_cast<std::size_t>(n3) != length)
                return std::nullopt;
        }
    }
    if (t.tm_mon < 1 || t.tm_mon > 12 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 ||
        t.tm_min > 59 || t.tm_sec > 60)
        return std::nullopt;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    if (dateOnly && endOfDay)
        t.tm_mday += 1;
    t.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&t);
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    return records::Clock::from_time_t(seconds);
}

} // namespace

int cmdRecords(Cli &c)
{
    if (!c.args.empty())
        return c.usage("records takes no argument '" + c.args.front() + "'");
    if (!c.isSet("db"))
        return c.usage("records needs --db URI: the records database to export from");
    records::ExportFilter filter;
    filter.batch = c.value("batch");
    for (const auto &[name, endOfDay] : {std::pair{"from", false}, std::pair{"to", true}}) {
        if (!c.isSet(name))
            continue;
        const auto t = localTime(c.value(name), endOfDay);
        if (!t)
            return c.usage(std::string("--") + name + " " + c.value(name) +
                           ": expected a local time YYYY-MM-DD, YYYY-MM-DDTHH:MM or "
                           "YYYY-MM-DDTHH:MM:SS");
        (endOfDay ? filter.to : filter.from) = t;
    }
    records::Failure f;
    std::unique_ptr<records::Database> db = records::Database::open(c.value("db"), f);
    std::string csv;
    std::size_t rows = 0;
    if (db)
        f = records::exportResults(*db, filter, csv, rows);
    if (f) {
        if (c.json())
            c.printJson({{"error", "records"}, {"message", f.message}});
        c.err << "tmx27k-cli: " << f.message << "\n";
        c.err.flush();
        return ExitFailure;
    }
    c.out << csv;
    c.out.flush();
    c.progress(std::to_string(rows) + (rows == 1 ? " result" : " results") + " exported");
    return ExitOk;
}

} // namespace cli
