#pragma once

// The settings that the program on the other end of the pseudo-terminal gave its side of the
// line, as far as the pty driver keeps them. Linux keeps the speed, CSTOPB and PARODD of the
// slave and answers them to the master; it clears PARENB and forces CS8, so even parity looks
// exactly like none and the data bits cannot be seen at all. Such a view is a
// serial::LineSettings whose parity is Odd when PARODD is set and None otherwise.

#include "serial/LineSettings.h"
#include "sim/CommSettings.h"

#include <optional>
#include <string>

namespace sim {

// Reads the slave's settings through the master descriptor. Empty when the query fails.
std::optional<serial::LineSettings> readLineSettings(int masterFd);

// Puts the slave into raw mode (8 data bits, no echo, no line editing, no flow control) at these
// settings, through the master descriptor; rates without a B constant are set with BOTHER. Only
// odd parity leaves a trace (PARODD).
bool writeRawLineSettings(int masterFd, const serial::LineSettings &line);

// Why a module with these settings would not understand the line, or nothing when it would:
// "line at 4800 bit/s, module at 9600". The speed and stop bits must match. For parity only one
// direction can be told: a module at odd parity needs PARODD on the line; a module at none or
// even accepts any PARODD, because a program at none may leave a stale PARODD behind (harmless
// on a real UART without PARENB) and even cannot be told from none.
std::optional<std::string> lineMismatch(const serial::LineSettings &line,
                                        const CommSettings &module);

} // namespace sim
