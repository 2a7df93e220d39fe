// records: programming results out of the records database (--db) as CSV in the report's
// columns, for a batch, a time span or both, or with --readings the bus logger's readings in the
// monitor's columns; the engine is the records library's (Export.h).

#include "Records.h"

#include "device/RegisterMap.h"
#include "records/AddressLedger.h"
#include "records/DatabaseAddressRecord.h"
#include "records/Export.h"
#include "records/ReadingLog.h"
#include "records/Results.h"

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
    // The system clock counts nanoseconds in 64 bits: it ends in 2262.
    if (t.tm_year < 1970 || t.tm_year > 2200 || t.tm_mon < 1 || t.tm_mon > 12 || t.tm_mday < 1 ||
        t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 60)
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

void sayFailure(Cli &c, const records::Failure &f)
{
    c.failWith("records", f.message, ExitFailure);
}

// What the run will write, tried and rolled back before the first frame goes out: a user who may
// only read the records is told so before any module is changed.
records::Failure checkRights(records::Database &db, std::size_t registers, bool claims)
{
    if (records::Failure f = records::rehearseRecord(db, registers))
        return f;
    return claims ? records::AddressLedger::rehearseClaim(db) : records::Failure();
}

// Readings kept while the database is away: at 100 stations a second, about 10 minutes.
constexpr std::size_t kReadingBuffer = 60000;

} // namespace

RecordsSink::RecordsSink() = default;
RecordsSink::~RecordsSink() = default;

struct RecordsSink::Opening
{
    std::unique_ptr<records::Database> db;
    records::Failure failure;
    std::promise<void> checked;
};

void RecordsSink::begin(Cli &c, std::size_t registers)
{
    if (!c.isSet("db") || m_opening)
        return;
    m_opening = std::make_shared<Opening>();
    m_checked = m_opening->checked.get_future();
    // The thread shares only the Opening, never this object.
    m_opened =
        std::async(std::launch::async, [opening = m_opening, conninfo = c.value("db"), registers] {
            opening->db = records::Database::open(conninfo, opening->failure);
            if (opening->db)
                opening->failure = checkRights(*opening->db, registers, false);
            opening->checked.set_value();
        });
}

void RecordsSink::settle()
{
    if (!m_opening)
        return;
    m_opened.wait();
    m_db = std::move(m_opening->db);
    m_opening.reset();
}

int RecordsSink::open(Cli &c, std::size_t registers, bool claims)
{
    if (!c.isSet("db"))
        return ExitOk;
    records::Failure f;
    if (m_opening) {
        m_checked.wait();
        f = m_opening->failure;
        if (f)
            settle();
    } else {
        m_db = records::Database::open(c.value("db"), f);
        if (m_db && !f)
            f = checkRights(*m_db, registers, claims);
    }
    if (f) {
        m_db.reset();
        sayFailure(c, f);
    }
    return f ? int{ExitFailure} : int{ExitOk};
}

std::string RecordsSink::record(const std::string &port, const production::ModuleResult &module,
                                bool passed, const std::string &batch, int address)
{
    const std::lock_guard lock(m_lock);
    settle();
    if (!m_db)
        return {};
    // A connection lost since the last module: one try to get it back.
    if (m_db->lost())
        m_db->reconnect();
    records::ProgrammingResult result = records::resultOf(port, module, passed);
    if (!batch.empty()) {
        result.commission = true;
        result.batch = batch;
        result.stationAddress = address;
    }
    const records::Failure f = records::record(*m_db, result);
    if (!f)
        return {};
    return port + ": module " + (module.id.empty() ? "without id" : "id " + module.id) +
           " is not in the records database (" + f.message + ")";
}

std::unique_ptr<production::AddressRecord>
RecordsSink::addressRecord(const std::string &batch, const std::string &port,
                           production::AddressRecord *report)
{
    if (!m_db)
        return nullptr;
    return std::make_unique<records::DatabaseAddressRecord>(
        *m_db, batch, port,
        [this, batch, port](const production::ModuleResult &module, bool passed, int address) {
            return record(port, module, passed, batch, address);
        },
        report);
}

int RecordsSink::openReadings(Cli &c)
{
    if (!c.isSet("db"))
        return ExitOk;
    records::Failure f;
    m_db = records::Database::open(c.value("db"), f);
    if (m_db && !f)
        f = records::rehearseReadings(*m_db);
    if (f) {
        m_db.reset();
        sayFailure(c, f);
        return ExitFailure;
    }
    m_readings = std::make_unique<records::ReadingWriter>(
        std::move(m_db), kReadingBuffer,
        [&c](const std::string &line) { c.progress("tmx27k-cli: " + line); });
    return ExitOk;
}

void RecordsSink::reading(const std::string &port, int station, const transport::Reply &reply)
{
    if (!m_readings)
        return;
    records::Reading r;
    r.port = port;
    r.station = station;
    if (reply.ok() && static_cast<std::int16_t>(reply.value()) == device::kSensorError) {
        r.status = "sensor-error"; // the module answered: its sensor did not
    } else if (reply.ok()) {
        r.value = static_cast<std::int16_t>(reply.value()) / 10.0;
        r.roundTripMs = static_cast<double>(reply.roundTrip.count()) / 1000.0;
        r.status = "ok";
    } else {
        r.status = transport::errorName(reply.error);
    }
    m_readings->add(std::move(r));
}

bool RecordsSink::finishReadings(Cli &c)
{
    if (!m_readings)
        return true;
    const records::ReadingWriter::Summary s = m_readings->finish();
    c.progress(records::ReadingWriter::describe(s, kReadingBuffer));
    return s.dropped == 0 && s.unwritten == 0;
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
        const auto t = localTime(c.value(name), endOfDay);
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
