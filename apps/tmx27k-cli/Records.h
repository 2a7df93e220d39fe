#pragma once

// The command line's side of the records database: --db on the commands that record. Where the
// records library is not built (Windows), --db is no option and this records nothing.

#include "Cli.h"

#include "production/AddressRecord.h"
#include "production/Report.h"

#include <future>
#include <memory>
#include <mutex>
#include <string>

#ifdef TMX_HAVE_RECORDS

namespace records {
class Database;
class ReadingWriter;
} // namespace records

namespace cli {

class RecordsSink
{
public:
    RecordsSink();
    ~RecordsSink();
    RecordsSink(const RecordsSink &) = delete;
    RecordsSink &operator=(const RecordsSink &) = delete;

    // Connects to --db, when given, makes or upgrades its tables and rehearses (rolled back) the
    // record of a module of `registers` registers, and with `claims` commissioning's claim of an
    // address, so that missing rights are found before a module is changed; a failure is said on
    // standard error in one line. ExitOk, or ExitFailure before anything was sent to a module.
    int open(Cli &c, std::size_t registers = 0, bool claims = false);
    // Starts the same connection and rehearsal in a thread of its own, so that loading libpq and
    // the server's new session (tens of milliseconds) overlap the opening of the ports; open()
    // then waits for the check. Nothing may be sent to a module before open() has returned
    // ExitOk.
    void begin(Cli &c, std::size_t registers);
    bool active() const { return m_db != nullptr || m_readings != nullptr; }

    // A module's result, recorded before its report row; safe from several threads. Empty when
    // recorded or without --db, else "COM3: module id 4660 is not in the records database (...)".
    // Commissioning gives its batch and the address the module got.
    std::string record(const std::string &port, const production::ModuleResult &module, bool passed,
                       const std::string &batch = {}, int address = 0);

    // Commissioning's record of addresses in the database, batch `batch`, for the line at
    // `port`: each module's result recorded with record(), then `report`'s record when given.
    // Null without --db.
    std::unique_ptr<production::AddressRecord> addressRecord(const std::string &batch,
                                                             const std::string &port,
                                                             production::AddressRecord *report);

    // The bus logger: connects as open() does and rehearses a reading; each reading is buffered and
    // written by a thread of its own; finishReadings() writes the rest and says what was written
    // and dropped: false when readings were dropped or not written.
    int openReadings(Cli &c);
    void reading(const std::string &port, int station, const transport::Reply &reply);
    bool finishReadings(Cli &c);

private:
    struct Opening;
    // The connection while begin()'s thread still holds it; record() takes it over.
    void settle();

    std::shared_ptr<Opening> m_opening;
    std::future<void> m_checked;
    std::unique_ptr<records::Database> m_db;
    std::unique_ptr<records::ReadingWriter> m_readings;
    std::mutex m_lock;
    std::future<void> m_opened; // last: its destructor waits for begin()'s thread first
};

} // namespace cli

#else

namespace cli {

// Without the records library --db is no option of any command: nothing to record.
class RecordsSink
{
public:
    int open(Cli &, std::size_t = 0, bool = false) { return ExitOk; }
    void begin(Cli &, std::size_t) {}
    bool active() const { return false; }
    std::string record(const std::string &, const production::ModuleResult &, bool,
                       const std::string & = {}, int = 0)
    {
        return {};
    }
    std::unique_ptr<production::AddressRecord>
    addressRecord(const std::string &, const std::string &, production::AddressRecord *)
    {
        return nullptr;
    }
    int openReadings(Cli &) { return ExitOk; }
    void reading(const std::string &, int, const transport::Reply &) {}
    bool finishReadings(Cli &) { return true; }
};

} // namespace cli

#endif
