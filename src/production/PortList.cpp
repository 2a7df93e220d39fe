/*
 * Turns the --port options and the --address text into checked lists. expandPorts splits each
 * option at commas and turns COM ranges into single names. It parses every name through
 * serial::parsePortName and uses the caller's key to find a port named twice. It stops at the
 * first error with a text for the user, and ports keeps the entries it accepted before that error.
 * parseStations does the same for station numbers. Both return an empty string on success.
 */
#include "PortList.h"

#include "Text.h"

#include "cliutil/Unicode.h"
#include "device/RegisterMap.h"

#include <algorithm>
#include <climits>

namespace production {

namespace {

// Empty parts are kept: "a,,b" gives "a", "" and "b", and "" gives one empty part, since the rest
// after the last separator is pushed before returning.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

bool startsWithCom(std::string_view text)
{
    // The first three characters go through lower before the compare, so "Com3" matches as well as
    // "COM3"; text shorter than three is refused before the substring is taken.
    return text.size() >= 3 && lower(text.substr(0, 3)) == "com";
}

// "COM3-COM8" or "COM3-8": the two numbers (0 where one is too large); empty for other text.
std::optional<std::pair<int, int>> range(std::string_view text)
{
    if (!startsWithCom(text))
        return std::nullopt;
    text.remove_prefix(3);
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    // For "COM3-COM8", from is "3" and to is "COM8", which loses its prefix next; "COM3-8" leaves
    // to as "8" already.
    std::string_view from = text.substr(0, dash), to = text.substr(dash + 1);
    if (startsWithCom(to))
        to.remove_prefix(3);
    auto digits = [](std::string_view d) {
        return !d.empty() &&
               std::all_of(d.begin(), d.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    };
    if (!digits(from) || !digits(to))
        return std::nullopt;
    // Past an int: no port (0), which the caller refuses.
    auto value = [](std::string_view d) {
        const auto n = cliutil::parseWhole(d);
        return n && *n <= INT_MAX ? static_cast<int>(*n) : 0;
    };
    return std::pair{value(from), value(to)};
}

} // namespace

std::string expandPorts(const std::vector<std::string> &options, int lastPort,
                        const std::function<std::string(const serial::PortName &)> &key,
                        std::vector<serial::PortName> &ports)
{
    ports.clear();
    std::vector<std::string> keys;
    for (const std::string &option : options) {
        // An address with user information is refused whole, before the list is split: a
        // comma in its password must not leave part of the password to be echoed.
        if (serial::hasPassword(option))
            return "--port " + serial::withoutPassword(option) +
                   ": user information ('@') is not allowed; an address is tcp://HOST:PORT, "
                   "rfc2217://HOST:PORT or modbus-tcp://HOST[:PORT]";
        // Counts the ports of earlier options, so an option that adds none, such as "," alone, is
        // refused after its loop.
        const std::size_t already = ports.size();
        for (const std::string_view part : split(option, ',')) {
            if (part.empty())
                continue;
            const std::string p(trimmed(part));
            // A plain name stays one entry; a range replaces it with one COM name per number, e.g.
            // "COM3-5" gives (3,5) and then COM3, COM4, COM5.
            std::vector<std::string> these{p};
            if (const auto r = range(p)) {
                // The end may not pass lastPort, and a reversed range such as COM8-COM3 is
                // refused, as is one whose number became 0.
                if (r->first < 1 || r->second > lastPort || r->first > r->second)
                    return "--port " + p + ": expected a range such as COM1-COM8";
                these.clear();
                for (int n = r->first; n <= r->second; ++n)
                    these.push_back("COM" + std::to_string(n));
            }
            for (const std::string &t : these) {
                // Every entry's form is checked and named in one form before any port opens.
                std::string why;
                std::optional<serial::PortName> name = serial::parsePortName(t, &why);
                if (!name)
                    return "--port " + serial::withoutPassword(t) + ": " + why;
                const std::string k = key(*name);
                // keys runs parallel to ports, so the index of the match also finds the earlier
                // entry's given text for the message.
                const auto at = std::find(keys.begin(), keys.end(), k);
                if (at != keys.end()) {
                    const std::string &before =
                        ports[static_cast<std::size_t>(at - keys.begin())].given;
                    // The same given text twice is a plain repeat; two different texts with one
                    // key are two spellings of one port.
                    return before == name->given
                               ? "--port " + before + " is given twice"
                               : "--port " + before + " and " + name->given + " are the same port";
                }
                keys.push_back(k);
                ports.push_back(std::move(*name));
            }
        }
        if (ports.size() == already)
            return "--port '" + option +
                   "': name a port, such as COM1, /dev/ttyUSB0 or "
                   "modbus-tcp://HOST";
    }
    return {};
}

std::string parseStations(const std::string &text, std::vector<std::uint8_t> &stations)
{
    stations.clear();
    for (const std::string_view part : split(text, ',')) {
        const auto a = cliutil::parseWhole(part);
        // Each number must lie between device::kFirstStation and kLastStation and appear once; the
        // first bad part fails the whole text.
        if (!a || *a < device::kFirstStation || *a > device::kLastStation ||
            std::find(stations.begin(), stations.end(), *a) != stations.end())
            return "--address " + text +
                   ": expected different stations 1..247, such as 1,2,5 (station 0 would make "
                   "every module answer at once)";
        stations.push_back(static_cast<std::uint8_t>(*a));
    }
    return {};
}

} // namespace production
