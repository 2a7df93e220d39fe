#pragma once

// What the production commands need to know of the module's registers, in standard types. The
// one place of this library that reads the device tables.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace production {

struct RegisterInfo
{
    std::string name; // as on the command line and in profiles: "offset"
    std::uint16_t address = 0;
    bool afterRestart = false; // a communication setting: takes effect when the module restarts
};

// Every register, in the device table's order.
const std::vector<RegisterInfo> &registerTable();
const RegisterInfo *findRegister(std::string_view name);

// The communication settings that values about to be written give a module once it restarts;
// 0 (or empty) where the values leave one as it is.
struct LineAfterRestart
{
    int baud = 0;
    int stopBits = 0;
    std::string parity; // "none", "odd", "even"
    int station = 0;
};
struct Entry;
LineAfterRestart lineAfterRestart(const std::vector<Entry> &entries);

} // namespace production
