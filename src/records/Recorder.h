#pragma once

// What a production command records, when it is given a database: each module's result (apply,
// gang apply, commissioning, with commissioning's address claims), or the bus logger's readings.
// The connection is made and every write rehearsed (rolled back) before the first frame goes to
// a module, so that missing rights stop a run before it changes anything.

#include "records/Database.h"
#include "records/ReadingLog.h"

#include "production/AddressRecord.h"
#include "production/Report.h"
#include "transport/ModbusMaster.h"

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace records {

class Recorder
{
public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Connects to `conninfo`, makes or upgrades its tables and rehearses the record of a module of
    // `registers` registers, and with `claims` commissioning's claim of an address.
    Failure open(const std::string &conninfo, std::size_t registers = 0, bool claims = false);
    // Starts the same connection and rehearsal in a thread of its own, so that loading libpq and
    // the server's new session (tens of milliseconds) overlap the opening of the ports; open()
    // then waits for it. Nothing may be sent to a module before open() has succeeded.
    void begin(const std::string &conninfo, std::size_t registers);
    bool active() const { return m_db != nullptr || m_readings != nullptr; }

    // A module's result; safe from several threads. Empty when recorded or when no database is
    // open, else "COM3: module id 4660 is not in the records database (...)". Commissioning gives
    // its batch and the address the module got.
    std::string record(const std::string &port, const production::ModuleResult &module, bool passed,
                       const std::string &batch = {}, int address = 0);

    // Commissioning's record of addresses, batch `batch`, for the line at `port`: each module's
    // result recorded with record(), then `report`'s record when given. Null without a database.
    std::unique_ptr<production::AddressRecord> addressRecord(const std::string &batch,
                                                             const std::string &port,
                                                             production::AddressRecord *report);

    // The bus logger: connects as open() does and rehearses a reading; each reading is buffered
    // and written by a thread of its own, `progress` told of a lost and regained server.
    Failure openReadings(const std::string &conninfo,
                         std::function<void(const std::string &)> progress);
    void reading(const std::string &port, int station, const transport::Reply &reply);
    // Writes the rest. `summary` says what was written and dropped; false when readings were
    // dropped or not written.
    bool finishReadings(std::string &summary);

private:
    struct Opening;
    // The connection while begin()'s thread still holds it; record() takes it over.
    void settle();

    std::shared_ptr<Opening> m_opening;
    std::future<void> m_checked;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<ReadingWriter> m_readings;
    std::mutex m_lock;
    std::future<void> m_opened; // last: its destructor waits for begin()'s thread first
};

} // namespace records
