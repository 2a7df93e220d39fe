#pragma once

// Programming results: one row a module that apply, gang programming or commissioning
// programmed, with every register written and read back, in one transaction, so that a result
// is either recorded whole or not at all.

#include "Database.h"

#include "production/Profile.h"
#include "production/Report.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace records {

using Clock = std::chrono::system_clock;

struct RegisterValue
{
    std::string name;
    std::string written;  // as given in the profile
    std::string readBack; // as read back last, the way the report shows it
};

struct ProgrammingResult
{
    Clock::time_point time = Clock::now();
    std::string host = stationHost();
    std::string port;
    bool commission = false; // else apply
    std::string batch;       // commissioning's batch; empty for apply
    std::optional<int> moduleId;
    std::optional<int> stationAddress; // where the module answers once programmed
    std::vector<RegisterValue> registers;
    bool passed = false;
    std::string reason; // why it failed, empty when it passed
};

// The result as the report has it: `module`'s identifier (empty when it could not be read) and
// entries, with the reasons joined by "; ".
ProgrammingResult resultOf(const std::string &port, const production::ModuleResult &module,
                           bool passed);

Failure record(Database &db, const ProgrammingResult &result);

// Records a result of `registers` registers and rolls it back, before anything is sent to a
// module: a user who may read but not write the records finds out before the module is changed,
// not after. It also warms the new session (its first record loads the tables, indexes and the
// key check's plan, about 8 ms on a small computer). Nothing stays behind but an unused row
// number. The failure the real record would meet, or none.
Failure rehearseRecord(Database &db, std::size_t registers);

// Seconds since 1970 as SQL takes them, to the microsecond.
std::string epochText(Clock::time_point time);

} // namespace records
