#pragma once

// The command line of tmx27k-sim.

#include "sim/ModuleModel.h"
#include "sim/Words.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct SimOptions
{
    ModuleConfig module; // guard values are filled in by the caller
    std::vector<std::pair<std::uint16_t, std::uint16_t>> writes; // --set NAME=VALUE
    std::vector<int> stations;                                   // --stations: several modules
    bool ignoreWrites = false;                                   // --ignore-writes
    std::string link;                                            // --link
    int com = 0;                                                 // --com, 0 = none
    std::string modbusTcp; // --modbus-tcp HOST:PORT, empty = none
    bool paced = false;
    std::optional<int> turnaroundMs;
    std::vector<Words> faultCommands; // console fault commands that the options stand for
    std::optional<std::uint32_t> seed;
    bool quiet = false;
};

struct ParsedOptions
{
    enum class Action
    {
        Run,
        Help,
        Version,
        Error
    };
    Action action = Action::Run;
    SimOptions options;
    std::string error; // for Action::Error
};

// arguments[0] is the program name.
ParsedOptions parseOptions(const std::vector<std::string> &arguments);

std::string helpText();

} // namespace sim
