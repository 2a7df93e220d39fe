/*
 * Turns the register list positions held in the settings into a speed, a stop-bit count and a
 * parity through the device register map, and builds both a serial::LineSettings and a short text
 * from them.
 */
#include "sim/CommSettings.h"

#include "device/RegisterMap.h"

#include <cctype>

namespace sim {

int CommSettings::baud() const
{
    return device::baudForPosition(baudPosition);
}

int CommSettings::stopBits() const
{
    return device::stopBitsForPosition(stopPosition);
}

std::optional<serial::Parity> CommSettings::parity() const
{
    // The map gives a parity name for the position; parseParity turns that name into a Parity, or
    // into nothing when the name is not a parity.
    return serial::parseParity(device::parityForPosition(parityPosition));
}

serial::LineSettings CommSettings::line() const
{
    serial::LineSettings line;
    line.baud = baud();
    // A position that names no parity runs the line at None instead of failing.
    line.parity = parity().value_or(serial::Parity::None);
    line.stopBits = stopBits();
    return line;
}

std::string CommSettings::describe() const
{
    const std::string p = device::parityForPosition(parityPosition);
    // Only the first letter of the map's parity name is shown, upper-cased, and an empty name
    // gives '?'. The cast to unsigned char keeps toupper defined for bytes above 127.
    const char parityLetter =
        p.empty() ? '?' : static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    return "station " + std::to_string(address) + ", " + std::to_string(baud()) + " 8" +
           parityLetter + std::to_string(stopBits());
}

} // namespace sim
