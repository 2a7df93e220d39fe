// records: programming results out of the records database (--db) as CSV in the report's
// columns, for a batch, a time span or both, or with --readings the bus logger's readings in the
// monitor's columns; the engine is the records library's (Export.h).

#include "Records.h"

#include "records/Export.h"

#include <cstdio>

namespace cli {

namespace {

void sayFailure(Cli &c, const records::Failure &f)
{
    c.failWith("records", f.message, ExitFailure);
}

} // namespace

RecordsSink::RecordsSink() = default;
RecordsSink::~RecordsSink() = default;

void RecordsSink::begin(Cli &c, std::size_t registers)
{
    if (c.isSet("db"))
        m_recorder.begin(c.value("db"), registers);
}

int RecordsSink::open(Cli &c, std::size_t registers, bool claims)
{
    if (!c.isSet("db"))
        return ExitOk;
    const records::Failure f = m_recorder.open(c.value("db"), registers, claims);
    if (f)
        sayFailure(c, f);
    return f ? int{ExitFailure} : int{ExitOk};
}

int RecordsSink::openReadings(Cli &c)
{
    if (!c.isSet("db"))
        return ExitOk;
    const records::Failure f = m_recorder.openReadings(
        c.value("db"), [&c](const std::string &line) { c.progress("tmx27k-cli: " + line); });
    if (f)
        sayFailure(c, f);
    return f ? int{ExitFailure} : int{ExitOk};
}

bool RecordsSink::finishReadings(Cli &c)
{
    std::string summary;
    const bool complete = m_recorder.finishReadings(summary);
    if (!summary.empty())
        c.progress(summary);
    return complete;
}

int cmdRecords(Cli &c)
{
    // The export is CSV, a table that spreadsheets take; JSON would be a second format to keep.
    if (c.json())
        return c.usage("records exports CSV only: leave out --json");
    if (!c.args.empty())
        return c.usage("records takes no argument '" + c.args.front() + "'");
    if (!c.isSet("db"))
        return c.usage("records needs --db URI: the records database to export from");
    const bool readings = c.isSet("readings");
    if (readings && c.isSet("batch"))
        return c.usage("--batch goes with programming results: readings belong to no batch");
    records::ExportFilter filter;
    filter.batch = c.value("batch");
    for (const auto &[name, endOfDay] : {std::pair{"from", false}, std::pair{"to", true}}) {
        if (!c.isSet(name))
            continue;
        const auto t = records::parseLocalTime(c.value(name), endOfDay);
        if (!t)
            return c.usage(std::string("--") + name + " " + c.value(name) +
                           ": expected a local time YYYY-MM-DD, YYYY-MM-DDTHH:MM or "
                           "YYYY-MM-DDTHH:MM:SS from 1970 to 2200");
        (endOfDay ? filter.to : filter.from) = t;
    }
    records::Failure f;
    std::unique_ptr<records::Database> db = records::Database::open(c.value("db"), f);
    std::string csv;
    std::size_t rows = 0;
    if (db)
        f = readings ? records::exportReadings(*db, filter, csv, rows)
                     : records::exportResults(*db, filter, csv, rows);
    if (f) {
        sayFailure(c, f);
        return ExitFailure;
    }
    c.out << csv;
    c.out.flush();
    const char *what = readings ? " reading" : " result";
    c.progress(std::to_string(rows) + what + (rows == 1 ? "" : "s") + " exported");
    return ExitOk;
}

} // namespace cli
