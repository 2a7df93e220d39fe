#pragma once

// The commands typed on the virtual module's standard input, one a line: faults on and off,
// power-cycling the module and changing what it measures while it runs.

#include "sim/Words.h"

#include <string>

namespace sim {

class FaultInjector;
class ModuleModel;

class Console
{
public:
    struct Answer
    {
        bool ok = true;
        std::string text; // one or more lines, without a final line break; empty for a blank line
        bool quit = false;
        bool floodRequested = false;
    };

    Console(ModuleModel &model, FaultInjector &faults) : model_(model), faults_(faults) {}

    Answer execute(const std::string &line);

    static Words help();

private:
    ModuleModel &model_;
    FaultInjector &faults_;
};

} // namespace sim
