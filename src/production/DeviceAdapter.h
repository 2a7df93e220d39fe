#pragma once

// What the production commands need to know of the module's registers beyond the device table:
// the line a module comes back at after a restart.

#include "device/RegisterMap.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace production {

// The device's own register table: a profile's entries point into it.
using device::findRegister;
using device::Register;
using device::registers;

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
