#pragma once

// Station 0 reaches every module on a line. Before a change is sent to it, the module that is
// meant must be the only one there: the identifier is read at station 0, and only a clean reply,
// with nothing after it for a whole first-byte time-out, names the one module and the station to
// send the change to.

#include "serial/Clock.h"
#include "serial/SerialLibrary.h"
#include "transport/ModbusMaster.h"

#include <cstdint>
#include <string>

namespace production {

struct LoneModuleSetup
{
    transport::ModbusMaster *master = nullptr; // open on the line
    SerialLibrary *library = nullptr;          // the engine's, to listen for a second reply
    serial::Clock *clock = nullptr;            // the engine's; the system clock when none
};

struct LoneModule
{
    enum class Found
    {
        One,     // a clean reply, nothing after it: `station` is the module's own
        Several, // a reply that fails its CRC, garbled bytes, or a second reply
        None,    // no reply at all
        Failed   // the port failed or the user stopped: `reply.error` says which
    };
    Found found = Found::None;
    std::uint8_t station = 0;
    transport::Reply reply; // the identifier's read as it went
};

LoneModule findLoneModule(const LoneModuleSetup &setup);

// A write to station 0 that every module on the line obeys, sent on purpose and without waiting
// for a reply: a standard slave sends none, and the echoes of several modules would collide
// anyway. Error::None once it is on the wire; port failures and a stop as they come.
transport::Error broadcastWrite(transport::ModbusMaster &master, std::uint16_t address,
                                std::uint16_t value);

// "more than one module answers station 0: give --address N", with what shows the stations.
std::string severalModulesText();

} // namespace production
