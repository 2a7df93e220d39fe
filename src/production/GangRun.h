#pragma once

// Gang programming: one profile over several ports at once, one module a port. Each port gets its
// own transaction engine, driven by a thread of its own: the engine is a blocking one (gap
// keeping, stale input, time-outs, stop checks and settling live inside it), and the ports share
// nothing but what the callbacks reach, and each port's end is told one port at a time. A port
// that fails, goes silent or is pulled out only ends its own thread.

#include "Programming.h"

#include "transport/ModbusMaster.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace production {

struct GangPort
{
    std::string port;                                // as the user knows it: COM3, /dev/ttyUSB2
    std::unique_ptr<transport::ModbusMaster> master; // open on the port; null: it did not open
    Outcome outcome;
    // The caller's reason the module was not programmed (the port did not open, station 0 named
    // no one module); 0 when it was.
    int code = 0;
    std::string reportError; // the report could not take this port's row
    std::string recordError; // nor the record kept besides the report (a database)
};

struct GangSetup
{
    // Programs the module on one port, in that port's thread: sets `outcome` (and `code`).
    std::function<void(GangPort &)> program;
    // A port is done, opened or not: its row goes out now, so a stop or a crash loses none that
    // were. Called for one port at a time.
    std::function<void(GangPort &)> finished;
    std::function<void(const std::string &)> progress; // standard error
    std::function<bool()> stopped;                     // Ctrl-C: a late reply is not waited for
};

// Runs every port to its end and closes the engines. Returns how many modules passed.
int runGang(const GangSetup &setup, std::vector<GangPort> &ports);

} // namespace production
