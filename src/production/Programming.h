#pragma once

// Programming one module over an open transaction engine, as apply, gang programming and
// commissioning do it: read the identifier, write the entries in the order given, read every
// value back and, when asked, restart the module and reach it again at its new line settings and
// station to read everything back once more.

#include "Report.h"

#include "transport/ModbusMaster.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace production {

// The result of programming one module.
// A module whose result could not be recorded where the run keeps its records (the database) has
// failed, whatever it answered: a pass that only the screen shows would be a module nobody can
// trace, and the screen, the report and the records must tell one story.
struct Outcome : ModuleResult
{
    transport::Error failure = transport::Error::None;
    bool recorded = true;
    bool pass() const { return failure == transport::Error::None && recorded; }
    // The record refused the result: it fails, saying why, in every output that follows.
    void markUnrecorded(const std::string &why)
    {
        recorded = false;
        problems.push_back(why);
    }
};

// Where the module is and what is said on the way.
struct ModuleTarget
{
    std::uint8_t station = 1;
    transport::LineSettings line; // the line it is reached at now
    bool restart = false;
    // Gets "FAIL what" for every problem and, with `steps`, a line for every step done.
    std::function<void(const std::string &)> say;
    bool steps = false;
    // Asked while waiting for a restarted module; true ends the wait.
    std::function<bool()> stop;
    serial::Clock *clock = nullptr; // for that wait; the system clock when none is given
};

// A restarted module is given this long to answer again.
constexpr int kRestartTries = 15;
constexpr std::int64_t kRestartPauseUs = 200000; // between two tries

// Writes `entries` (already in the safe write order) and reads them back. A module whose values
// did not stick is not restarted: it stays where it can be reached.
Outcome programModule(transport::ModbusMaster &m, const std::vector<Entry> &entries,
                      const ModuleTarget &target);

} // namespace production
