#pragma once

// What apply, gang programming and address commissioning share: the profile, the CSV report that
// records every module, and the programming of one module over an open transaction engine. The
// engines are the production library's; these are the command line's adapters to them.

#include "Cli.h"

#include "production/Profile.h"
#include "production/Programming.h"
#include "production/Report.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cli {

using production::Entry;
using production::Outcome;
using production::Profile;
using production::Report;

// The reason a module fails whose result the records database did not take.
inline constexpr char kNotRecorded[] = "not in the records database";

// Reads and checks a profile (a file, a pipe or - for standard input) with the command line's
// value rules. Returns an error text, empty on success.
std::string parseProfile(Cli &c, const std::string &path, Profile &profile);

// Opens the profile's report, if it names one, with the header of its registers; a report that
// cannot be used is said on standard error. ExitOk, or ExitFailure before anything was sent.
int openProfileReport(Cli &c, const Profile &profile, Report &report);

// production::programModule with the command line's stop flag: reads the module's identifier,
// writes the entries, reads every value back and with `restart` reaches the module again at its
// new settings and station (up to 3 s) and reads back once more. `say` gets "FAIL what" for
// every problem and, with `steps`, a line for every step done.
Outcome programModule(transport::ModbusMaster &m, const std::vector<Entry> &entries,
                      std::uint8_t station, const transport::LineSettings &line, bool restart,
                      const std::function<void(const std::string &)> &say, bool steps);

// The outcome of a module that was not programmed because station 0 did not name one module
// (`code` ExitUsage: several answer; ExitNoReply: none), with the problem as its reason.
Outcome notProgrammed(const Profile &profile, int code, const std::string &problem);

cliutil::json::Object outcomeJson(const Outcome &o, const std::string &reportError);

// apply over several ports at once, one module each (Gang.cpp).
int applyGang(Cli &c, Profile &profile, const std::vector<serial::PortName> &ports);

} // namespace cli
