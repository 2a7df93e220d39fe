#pragma once

// The command line's side of the records database: --db on the commands that record. Where the
// records library is not built (Windows), --db is no option and this records nothing.

#include "Cli.h"

#include "production/AddressRecord.h"
#include "production/Report.h"

#include <memory>
#include <string>

#ifdef TMX_HAVE_RECORDS

#include "records/Recorder.h"

namespace cli {

// --db on the commands that record: the records library's Recorder, told the option's value, and
// its failures said on standard error in one line (ExitFailure, before anything was sent to a
// module).
class RecordsSink
{
public:
    RecordsSink();
    ~RecordsSink();
    RecordsSink(const RecordsSink &) = delete;
    RecordsSink &operator=(const RecordsSink &) = delete;

    int open(Cli &c, std::size_t registers = 0, bool claims = false);
    void begin(Cli &c, std::size_t registers);
    bool active() const { return m_recorder.active(); }
    std::string record(const std::string &port, const production::ModuleResult &module, bool passed,
                       const std::string &batch = {}, int address = 0)
    {
        return m_recorder.record(port, module, passed, batch, address);
    }
    std::unique_ptr<production::AddressRecord> addressRecord(const std::string &batch,
                                                             const std::string &port,
                                                             production::AddressRecord *report)
    {
        return m_recorder.addressRecord(batch, port, report);
    }
    int openReadings(Cli &c);
    void reading(const std::string &port, int station, const transport::Reply &reply)
    {
        m_recorder.reading(port, station, reply);
    }
    bool finishReadings(Cli &c);

private:
    records::Recorder m_recorder;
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
