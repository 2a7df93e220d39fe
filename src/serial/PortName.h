#pragma once

// What a user names a port with, parsed once for every front end (the command line's --port,
// the window's --port, the port map's lists): a COM number ("COM3", "com3" or "3"), a device path
// ("/dev/ttyUSB0", "\\.\COM12"), or a device server's URL (tcp://, rfc2217://, modbus-tcp://).
// Which port number a path or URL then stands for is the caller's business (the port map).

#include "serial/NetAddress.h"

#include <optional>
#include <string>
#include <string_view>

namespace serial {

struct PortName
{
    enum class Kind
    {
        Number,
        Path,
        Address
    } kind = Kind::Number;
    int number = 0;     // Number: 1..100
    std::string path;   // Path: as given, without surrounding blanks
    NetAddress address; // Address
    // As the user wrote it, without surrounding blanks ("3", "com3", a path, a URL), for
    // messages and reports that echo the user's own words.
    std::string given;
};

// The name, or nothing with `error` (if given) saying what is wrong and which forms there are. A
// password in a URL never appears in the error.
std::optional<PortName> parsePortName(std::string_view text, std::string *error = nullptr);

// What a port number's device (PortMap::devicePath) stands for: a network address, else a device
// path as it stands (empty: no device). Nothing, with `error` saying why, for a malformed address.
std::optional<PortName> parseDevice(std::string_view device, std::string *error = nullptr);

} // namespace serial
