#pragma once

// Commissioning's choice of a module's address: the next one that is neither recorded nor
// answering. Only silence says that nothing is at a station: a reply, an exception, the garbled
// bytes of two colliding modules, or a reply that comes after the time-out all mean something is
// there. A module whose identifier the record holds gets a new address too (identifiers are
// random 16-bit numbers and repeat), unless the user asks for its own one back; it gets that only
// when nothing answers there.

#include "AddressBook.h"

#include "transport/ModbusMaster.h"

#include <cstdint>
#include <functional>
#include <string>

namespace production {

// What a station gave when asked whether it is free.
struct StationProbe
{
    transport::Reply reply;
    bool late = false; // nothing within the time-out, but bytes came after it
    bool answered() const { return reply.error != transport::Error::NoReply || late; }
    // "id 99", "bad-crc", "a late reply"
    std::string describe() const;
};

// Reads the identifier at `station` with the time-out of `timing` (the user's: a module is not
// faster because it is asked whether it is there), then, when nothing came, listens on as long as
// the engine waits for a late reply to come and go: any byte heard then is that station's answer
// too. A late reply of an earlier request is let go first, so that it is not taken for this
// station's.
StationProbe probeStation(transport::ModbusMaster &m, std::uint8_t station,
                          const transport::Timing &timing);

struct AddressSearch
{
    int factoryStation = 1; // where new modules answer
    int first = 2, last = 247;
    // A module whose identifier is recorded gets that address back when nothing answers there.
    bool reuseOwnAddress = false;
    // Asks a station whether it is free (probeStation on the bus).
    std::function<StationProbe(int station)> probe;
    std::function<void(const std::string &)> progress; // what is decided, on standard error
    std::function<void(const std::string &)> note;     // stations skipped
    std::function<bool()> stop;
};

struct AddressChoice
{
    int address = 0; // 0: none found (see portFailure) or stopped
    // The probe that found the port failing, which ends the search.
    transport::Reply portFailure;
};

// Whether something answers at the address the record gave module `id` (not at the factory
// station, where the module itself is).
bool answersAtRecorded(const AddressBook &record, std::uint16_t id, const AddressSearch &search);

// Stations found answering are marked taken in `record`.
AddressChoice chooseAddress(AddressBook &record, std::uint16_t id, const AddressSearch &search);

} // namespace production
