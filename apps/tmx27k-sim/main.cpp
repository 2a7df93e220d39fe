// tmx27k-sim: a virtual TMX27K module on a pseudo-terminal, for demonstrations and as the test
// peer of the configuration tool. See docs/simulator.md.

#include "cliutil/CommandLine.h"
#include "device/RegisterMap.h"
#include "sim/SimOptions.h"
#include "sim/Simulator.h"

#include <cstdio>

int main(int argc, char **argv)
{
    const sim::ParsedOptions parsed = sim::parseOptions(cliutil::argumentList(argc, argv));
    switch (parsed.action) {
    case sim::ParsedOptions::Action::Error:
        std::fprintf(stderr, "tmx27k-sim: %s\nTry 'tmx27k-sim --help'.\n", parsed.error.c_str());
        return 2;
    case sim::ParsedOptions::Action::Help:
        std::fputs(sim::helpText().c_str(), stdout);
        return 0;
    case sim::ParsedOptions::Action::Version:
        std::printf("tmx27k-sim %s\n", TMX_VERSION);
        return 0;
    case sim::ParsedOptions::Action::Run:
        break;
    }

    sim::SimOptions options = parsed.options;
    // The values the tool sends are configurable in the same settings store; the virtual module
    // expects whatever the tool of this user sends.
    options.module.restartGuard = device::restartGuard();
    options.module.resetGuard = device::resetGuard();
    sim::Simulator simulator(options);
    return simulator.run();
}
