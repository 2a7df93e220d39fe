/*
 * Turns the text a user gives for a port into a PortName. parsePortName tries a COM number first,
 * then a network address, then a device path, and otherwise fails with the list of accepted forms.
 * parseDevice classifies a device string from the port map, which is never a number.
 */
#include "serial/PortName.h"

#include "cliutil/Unicode.h"
#include "serial/sio.h"

namespace serial {

namespace {

// 1..SIO_MAX_PORT after an optional "COM" in any case; 0 for anything else. The number follows
// at once: "COM 3" and "COM+3" are not how a port is named.
int portNumber(std::string_view t)
{
    if (t.size() >= 3 && (t[0] == 'C' || t[0] == 'c') && (t[1] == 'O' || t[1] == 'o') &&
        (t[2] == 'M' || t[2] == 'm'))
        t.remove_prefix(3);
    if (t.empty() || t.front() < '0' || t.front() > '9')
        return 0;
    const std::optional<long long> n = cliutil::parseWhole(t);
    // An out-of-range number such as "COM0" gives 0, so it ends in the format error unless it
    // looks like an address.
    return n && *n >= 1 && *n <= SIO_MAX_PORT ? static_cast<int>(*n) : 0;
}

} // namespace

std::optional<PortName> parsePortName(std::string_view text, std::string *error)
{
    const std::string_view t = cliutil::trimmedBlanks(text);
    PortName name;
    name.given = std::string(t);
    // Numbers come first, so "3" is never tried as an address or a path.
    if (const int n = portNumber(t)) {
        name.number = n;
        return name;
    }
    if (looksLikeNetAddress(t)) {
        std::string why;
        auto address = parseNetAddress(t, &why);
        if (!address) {
            if (error)
                *error = why;
            return std::nullopt;
        }
        name.kind = PortName::Kind::Address;
        name.address = std::move(*address);
        return name;
    }
    // Another scheme ("ftp://", "http://") is no device path either.
    const bool url = t.find("://") != std::string_view::npos;
    if (!url && (t.find('/') != std::string_view::npos || t.rfind("\\\\.\\", 0) == 0)) {
        name.kind = PortName::Kind::Path;
        name.path = std::string(t);
        return name;
    }
    if (error)
        *error = "expected COM1..COM" + std::to_string(SIO_MAX_PORT) +
                 ", a device path, tcp://HOST:PORT, rfc2217://HOST:PORT or "
                 "modbus-tcp://HOST[:PORT]";
    return std::nullopt;
}

std::optional<PortName> parseDevice(std::string_view device, std::string *error)
{
    PortName name;
    name.given = std::string(device);
    // Anything that is not an address is taken as a path, so an empty device string gives a Path
    // with an empty path rather than a failure.
    if (!looksLikeNetAddress(device)) {
        name.kind = PortName::Kind::Path;
        name.path = std::string(device);
        return name;
    }
    auto address = parseNetAddress(device, error);
    if (!address)
        return std::nullopt;
    name.kind = PortName::Kind::Address;
    name.address = std::move(*address);
    return name;
}

} // namespace serial
