#pragma once

// Comparing a module with a profile: each of the profile's values read from the module and set
// beside the value the profile gives. The command line's `compare` reads the module over its own
// engine (compareModule); the window reads through its command channel, one register at a time,
// and adds each read with addReading, so both say the same about the same module.

#include "Profile.h"

#include "transport/ModbusMaster.h"

#include <cstdint>
#include <string>
#include <vector>

namespace production {

// One of the profile's values beside the module's.
struct ValueComparison
{
    const Register *reg = nullptr;
    std::string profileText;       // as the profile gives it
    std::uint16_t profileWord = 0; // what the profile would write
    std::uint16_t moduleWord = 0;  // as read from the module
    std::string moduleText;        // the module's word as the window shows it
    bool same() const { return moduleWord == profileWord; }
};

// The module's word beside the entry's: the same word is a match, as apply's read-back judges it.
ValueComparison compareValue(const Entry &entry, std::uint16_t moduleWord);

// "offset: module 0, profile 0.5": one difference on one line.
std::string differenceText(const ValueComparison &c);

struct Comparison
{
    std::vector<ValueComparison> values; // in the profile's order, up to a failed read
    // A read that failed ends the comparison: its register and the reply.
    const Register *failedRegister = nullptr;
    transport::Reply failure;

    bool complete() const { return failedRegister == nullptr; }
    int differing() const;
    bool match() const { return complete() && differing() == 0; }
};

// Adds the read of `entry`'s register to the comparison: its value compared, or the failure
// that ends it. False when the read failed. compareModule reads a module with it on one engine;
// the window reads one register a step between its buttons' requests and adds each here.
bool addReading(Comparison &comparison, const Entry &entry, const transport::Reply &reply);

// Reads each of the entries' registers at `station` and compares it; stops at the first read that
// fails (a module that does not answer one register holds nothing that could be trusted as a
// match).
Comparison compareModule(transport::ModbusMaster &m, std::uint8_t station,
                         const std::vector<Entry> &entries);

} // namespace production
