#pragma once

// Where the window saves its port and rate, so that the command line reads and writes the same
// entries: application "tmx27k", section "Config", the list positions (in the window's list of
// ports that open, and in device::windowBaudRates()) as whole numbers.

namespace device::windowSettings {

inline constexpr char kApplication[] = "tmx27k";
inline constexpr char kSection[] = "Config";
inline constexpr char kComPort[] = "ComPort";
// The saved port's name ("COM41") beside its position: the list of ports that open changes as
// adapters come and go, and a position alone may then name another module's port. Read first;
// the position serves only files that hold no name.
inline constexpr char kComPortName[] = "ComPortName";
inline constexpr char kBaudrate[] = "Baudrate";

// The per-user settings of the module's guard values (restartGuard(), resetGuard()): application
// "module", keys in the [General] group, values in hexadecimal.
inline constexpr char kGuardApplication[] = "module";

} // namespace device::windowSettings
