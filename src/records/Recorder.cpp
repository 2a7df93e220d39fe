/*
 * Runs the Recorder for each kind of use. open(), or begin() followed by open(), connects and
 * rehearses the writes before any module is touched. record() then writes each module's result
 * under a lock on one connection. openReadings() instead hands a rehearsed connection to a
 * ReadingWriter, which reading() feeds and finishReadings() drains. begin()'s thread shares only
 * an Opening with this object; open() waits on its promise, and settle() moves the connection into
 * m_db once that thread has ended.
 */
#include "records/Recorder.h"

#include "records/AddressLedger.h"
#include "records/DatabaseAddressRecord.h"
#include "records/Results.h"

#include "device/RegisterMap.h"

namespace records {

namespace {

// What the run will write, tried and rolled back.
Failure checkRights(Database &db, std::size_t registers, bool claims)
{
    // The record is rehearsed first, and the claim only when the record could be written; the
    // first failure is the one returned.
    if (Failure f = rehearseRecord(db, registers))
        return f;
    return claims ? AddressLedger::rehearseClaim(db) : Failure();
}

// Readings kept while the database is away: at 100 stations a second, about 10 minutes.
constexpr std::size_t kReadingBuffer = 60000;

} // namespace

// Filled by begin()'s thread: db and failure are set before the promise, so once the future is
// ready failure may be read, while db is taken only after the thread has ended.
struct Recorder::Opening
{
    std::unique_ptr<Database> db;
    Failure failure;
    std::promise<void> checked;
};

Recorder::Recorder() = default;
Recorder::~Recorder() = default;

void Recorder::begin(const std::string &conninfo, std::size_t registers)
{
    // A second begin() while one is under way does nothing.
    if (m_opening)
        return;
    m_opening = std::make_shared<Opening>();
    m_checked = m_opening->checked.get_future();
    // The thread shares only the Opening, never this object.
    m_opened = std::async(std::launch::async, [opening = m_opening, conninfo, registers] {
        opening->db = Database::open(conninfo, opening->failure);
        // This thread rehearses the record only, with claims false, whatever open() is later
        // given.
        if (opening->db)
            opening->failure = checkRights(*opening->db, registers, false);
        opening->checked.set_value();
    });
}

void Recorder::settle()
{
    if (!m_opening)
        return;
    // Waits for the whole thread, not just the promise, so the thread no longer touches db when it
    // is moved.
    m_opened.wait();
    m_db = std::move(m_opening->db);
    // Without an Opening, later calls of settle() return at once.
    m_opening.reset();
}

Failure Recorder::open(const std::string &conninfo, std::size_t registers, bool claims)
{
    Failure f;
    if (m_opening) {
        m_checked.wait();
        f = m_opening->failure;
        // On failure the connection is collected so that it can be dropped below; on success it
        // stays in the Opening until record() settles it.
        if (f)
            settle();
    } else {
        m_db = Database::open(conninfo, f);
        if (m_db && !f)
            f = checkRights(*m_db, registers, claims);
    }
    // Any failure leaves no connection, so active() is false and record() returns empty.
    if (f)
        m_db.reset();
    return f;
}

std::string Recorder::record(const std::string &port, const production::ModuleResult &module,
                             bool passed, const std::string &batch, int address)
{
    // Serialises the modules of several threads on the one connection, and settle() with them.
    const std::lock_guard lock(m_lock);
    settle();
    if (!m_db)
        return {};
    // A connection lost since the last module: one try to get it back.
    if (m_db->lost())
        m_db->reconnect();
    ProgrammingResult result = resultOf(port, module, passed);
    // A batch marks commissioning: kind "commission", with the batch and the module's address.
    if (!batch.empty()) {
        result.commission = true;
        result.batch = batch;
        result.stationAddress = address;
    }
    const Failure f = records::record(*m_db, result);
    if (!f)
        return {};
    // With an empty id: "COM3: module without id is not in the records database (...)".
    return port + ": module " + (module.id.empty() ? "without id" : "id " + module.id) +
           " is not in the records database (" + f.message + ")";
}

std::unique_ptr<production::AddressRecord>
Recorder::addressRecord(const std::string &batch, const std::string &port,
                        production::AddressRecord *report)
{
    if (!m_db)
        return nullptr;
    // The callback captures this, so the address record must not outlive the Recorder; its results
    // take record()'s lock and reconnect.
    return std::make_unique<DatabaseAddressRecord>(
        *m_db, batch, port,
        [this, batch, port](const production::ModuleResult &module, bool passed, int address) {
            return record(port, module, passed, batch, address);
        },
        report);
}

Failure Recorder::openReadings(const std::string &conninfo,
                               std::function<void(const std::string &)> progress)
{
    Failure f;
    m_db = Database::open(conninfo, f);
    if (m_db && !f)
        f = rehearseReadings(*m_db);
    if (f) {
        m_db.reset();
        return f;
    }
    // The connection moves into the writer, leaving m_db null: record() then returns empty, while
    // active() stays true through m_readings.
    m_readings =
        std::make_unique<ReadingWriter>(std::move(m_db), kReadingBuffer, std::move(progress));
    return f;
}

void Recorder::reading(const std::string &port, int station, const transport::Reply &reply)
{
    if (!m_readings)
        return;
    Reading r;
    r.port = port;
    r.station = station;
    // The value is taken as signed 16 bits; a sensor error keeps value and round trip empty.
    if (reply.ok() && static_cast<std::int16_t>(reply.value()) == device::kSensorError) {
        r.status = "sensor-error"; // the module answered: its sensor did not
    } else if (reply.ok()) {
        // Signed tenths: raw 235 gives 23.5, raw 0xFFF6 gives -10 and so -1.0.
        r.value = static_cast<std::int16_t>(reply.value()) / 10.0;
        r.roundTripMs = static_cast<double>(reply.roundTrip.count()) / 1000.0;
        r.status = "ok";
    } else {
        // A failed reply leaves value empty and names the error.
        r.status = transport::errorName(reply.error);
    }
    m_readings->add(std::move(r));
}

bool Recorder::finishReadings(std::string &summary)
{
    // Without a logger there is nothing to lose, so it counts as success.
    if (!m_readings)
        return true;
    const ReadingWriter::Summary s = m_readings->finish();
    summary = ReadingWriter::describe(s, kReadingBuffer);
    // True only when none were dropped and none left unwritten.
    return s.dropped == 0 && s.unwritten == 0;
}

} // namespace records
