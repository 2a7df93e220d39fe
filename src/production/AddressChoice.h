#pragma once

// Commissioning's choice of a module's address: its own again when the record holds its
// identifier and nothing else answers there, otherwise the next address that is neither recorded
// nor answering. Only silence says that nothing is at a station: a reply, an exception or the
// garbled bytes of two colliding modules all mean something is there.

#include "AddressBook.h"

#include "transport/ModbusMaster.h"

#include <cstdint>
#include <functional>
#include <string>

namespace production {

struct AddressSearch
{
    int factoryStation = 1; // where new modules answer
    int first = 2, last = 247;
    // Reads the identifier at a station, with a short time-out.
    std::function<transport::Reply(int station)> probe;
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
