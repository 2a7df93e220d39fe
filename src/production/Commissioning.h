#pragma once

// Address commissioning: factory-fresh modules, one after the other on one bus, each get the next
// free station address. For each module: read its identifier at the factory station, claim an
// address in the record (held against other runs, read afresh, chosen, recorded as pending), then
// program it like apply does (profile registers, address last, restart, read back at the new
// address) and record its result. The command line parses, calls and prints; this is the loop.

#include "AddressChoice.h"
#include "AddressRecord.h"
#include "Programming.h"

#include "transport/ModbusMaster.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace production {

struct CommissionSetup
{
    transport::ModbusMaster *master = nullptr; // open at the factory line
    AddressRecord *record = nullptr;           // opened and checked
    std::vector<Entry> profile;                // registers written before the address
    std::string portText;                      // for the record's rows
    std::uint8_t factoryStation = 1;           // where fresh modules answer
    transport::LineSettings factoryLine;       // ... and at which line settings
    transport::Timing timing;                  // the user's
    int lookTimeoutMs = 100; // reading the factory station while waiting for a module
    int first = 2, last = 247;
    bool wait = false; // for each next module, until stopped or `count`
    int count = 0;     // with `wait`: modules to commission, 0 for no limit
    bool resetComm = false;
    bool reuseOwnAddress = false;
    serial::Clock *clock = nullptr; // the system clock when none is given
    std::function<bool()> stop;
    std::function<void(const std::string &)> progress; // standard error
    std::function<void(const std::string &)> note;     // "note: ..." on standard error
    std::function<void(const std::string &)> problem;  // what ends the run, on standard error
    // A transaction that ended the run, and what was being done.
    std::function<void(const std::string &what, const transport::Reply &)> failed;
    // A module done, with its address and why its result is not recorded (empty when it is).
    std::function<void(const Outcome &, int address, const std::string &recordError)> done;
};

struct CommissionResult
{
    int done = 0, passed = 0;
    transport::Error firstFailure = transport::Error::None; // of the first module that failed
    transport::Error lineError = transport::Error::None;    // the transaction that ended the run
    bool recordFailed = false; // the record, its lock, or no address left ended the run
};

// A module this run restarted listens for a reset of its settings for 2 s after: none is sent to
// the bus until then, or the module just commissioned would be reset again.
constexpr std::int64_t kResetHoldOffUs = 2100000;
constexpr std::int64_t kLookPauseUs = 200000; // between looks for the next module

CommissionResult commission(const CommissionSetup &setup);

} // namespace production
