#pragma once

// The reset of a module's communication settings (address, baud rate, stop bits, parity) to the
// factory settings. The module takes it only within 2 s of being switched on, and in that time
// also hears it at 9600 8N1; so the request is tried at each of the lines given, and with `wait`
// tried again and again until a module that is being switched on answers (or the engine's stop
// check ends it).

#include "transport/ModbusMaster.h"

#include <cstdint>
#include <vector>

namespace production {

struct ResetCommSetup
{
    std::uint8_t station = 0;
    std::vector<transport::LineSettings> lines; // tried in this order, each try
    std::uint16_t guard = 0;                    // the value the firmware checks
    bool wait = false;                          // repeat until a module answers
};

struct ResetCommResult
{
    // None: reset and confirmed. Exception: refused (outside its 2 s, when `refused`).
    // EchoMismatch: an answer that did not confirm the reset. Others: the last try's failure.
    transport::Error error = transport::Error::NoReply;
    bool refused = false;            // some try got an exception: the module is there
    transport::LineSettings heardAt; // for None: the line the module answered at
    transport::Reply last;           // the last try
};

ResetCommResult resetComm(transport::ModbusMaster &master, const ResetCommSetup &setup);

} // namespace production
