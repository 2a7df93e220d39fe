#pragma once

// Commissioning's record of addresses in the database, shared by every station of a line. Each
// batch is its own address space. The rules are the report's: every row holds its address, also
// a failed one (the module may have taken it before it failed) and a pending one (a station is
// commissioning it now); an address in the record is never given again. A module whose id the
// record holds gets a new address, unless the run asks for its own one back.
//
// A claim is one statement against the UNIQUE(batch, address) constraint: of two stations that
// pick the same free address at the same moment one inserts it, the other finds it taken and
// picks the next, so no address is given twice, across any number of computers.

#include "Database.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace records {

enum class AddressState
{
    Pending,  // claimed, the module is being commissioned
    Given,    // written to the module
    Verified, // the module answered at it after its restart
    Failed,   // commissioning failed; the address stays held
};
const char *stateName(AddressState state);

struct AddressRange
{
    int first = 2, last = 247;
    int factoryStation = 1; // where new modules answer: never given
};

class AddressLedger
{
public:
    AddressLedger(Database &db, std::string batch, std::string port,
                  std::string host = stationHost());

    const std::string &batch() const { return m_batch; }
    // The address the batch's record gave module `id` last, 0 when none.
    Failure addressOf(std::uint16_t id, int &address);
    // Whether a row of the batch holds `address`.
    Failure isGiven(int address, bool &given);
    // Claims the lowest address of `range` that no row of the batch holds and that is not in
    // `answering` (stations found answering on this station's bus): a pending row for module
    // `id` on this station. `address` is 0 when every address of the range is held.
    Failure claim(std::uint16_t id, const AddressRange &range, const std::set<int> &answering,
                  int &address);
    // The module's own recorded address again (--reuse-own-address, once nothing answers
    // there): its row becomes pending for this station.
    Failure reclaim(std::uint16_t id, int address);
    Failure setState(int address, AddressState state);

    // For a caller that chooses the address itself (commissioning, which asks the bus first):
    // holds the batch against the other stations that do the same, until unlock(), on this
    // connection (a lost connection lets go of it too). `held` is false when another holds it.
    Failure lock(bool &held);
    Failure unlock();
    struct Assignment
    {
        std::uint16_t id = 0;
        int address = 0;
        AddressState state = AddressState::Pending;
    };
    // Every row of the batch, oldest first.
    Failure assignments(std::vector<Assignment> &rows);
    // A pending row for module `id` at `address`; the module's own row there becomes pending
    // again. Fails when another module's row holds `address`.
    Failure claimAt(std::uint16_t id, int address);

    // Claims an address of a batch of its own and changes its state, rolled back: whether this
    // user may do what commissioning does, found out before the first module is touched.
    static Failure rehearseClaim(Database &db);

private:
    Database &m_db;
    std::string m_batch, m_port, m_host;
};

} // namespace records
