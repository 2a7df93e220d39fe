#pragma once

// The four communication settings of the module, as list positions of its registers. They are
// kept twice in the model: the values stored by writes and the values the line runs at, which
// only change at a restart (or a reset of the communication settings).

#include "serial/LineSettings.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

struct CommSettings
{
    std::uint16_t address = 1;
    int baudPosition = 5;   // 9600 bit/s
    int stopPosition = 0;   // 1 stop bit
    int parityPosition = 0; // none

    int baud() const;
    int stopBits() const;
    // Empty for a position that names no parity.
    std::optional<serial::Parity> parity() const;
    // The line these settings run at (parity none for a position that names none).
    serial::LineSettings line() const;

    // "station 1, 9600 8N1"
    std::string describe() const;

    bool operator==(const CommSettings &) const = default;
};

// What a reset of the communication settings restores: station 1, 9600 bit/s, 8N1.
inline CommSettings factoryComm()
{
    return {};
}

} // namespace sim
