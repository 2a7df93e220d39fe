/*
 * Reports the first way a line's speed, stop bits or parity keeps the module from understanding
 * it, checked in that order. A line at 4800 bit/s with two stop bits, for example, is reported
 * only for its speed.
 */
#include "sim/LineSettings.h"

namespace sim {

std::optional<std::string> lineMismatch(const serial::LineSettings &line,
                                        const CommSettings &module)
{
    if (line.baud != module.baud())
        return "line at " + std::to_string(line.baud) + " bit/s, module at " +
               std::to_string(module.baud());
    if (line.stopBits != module.stopBits())
        return "line with " + std::to_string(line.stopBits) + " stop bit(s), module with " +
               std::to_string(module.stopBits());
    if (module.parity() == serial::Parity::Odd && line.parity != serial::Parity::Odd)
        return std::string("line without odd parity (PARODD clear), module at odd parity");
    return std::nullopt;
}

} // namespace sim
