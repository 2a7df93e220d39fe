// Port names as users type them (--port, a list of them) and as the port map stores them, on
// arbitrary text: every name that is taken is one the programs can open, an address reads back as
// itself, and no message depends on a password typed into an address.

#include "FuzzCheck.h"

#include "production/PortList.h"
#include "serial/NetAddress.h"
#include "serial/PortName.h"
#include "serial/sio.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The password part of an address as withoutPassword() finds it: between the first ':' after
// the scheme and the last '@'. Replaced by as many 'Q's (neither a ':' nor an '@'), so that the
// same part is found again.
std::string otherPassword(const std::string &text)
{
    const std::size_t scheme = text.find("://");
    const std::size_t at = text.rfind('@');
    if (scheme == std::string::npos || at == std::string::npos || at < scheme + 3)
        return text;
    const std::size_t colon = text.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at)
        return text;
    std::string other = text;
    for (std::size_t i = colon + 1; i < at; ++i)
        other[i] = 'Q';
    return other;
}

std::string key(const serial::PortName &name)
{
    switch (name.kind) {
    case serial::PortName::Kind::Number:
        return "COM" + std::to_string(name.number);
    case serial::PortName::Kind::Path:
        return name.path;
    case serial::PortName::Kind::Address:
        break;
    }
    return name.address.text();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 512)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);

    const std::string shown = serial::withoutPassword(text);
    FUZZ_CHECK(serial::withoutPassword(shown) == shown);

    // One name.
    std::string why;
    if (const auto name = serial::parsePortName(text, &why)) {
        FUZZ_CHECK(!name->given.empty() && text.find(name->given) != std::string::npos);
        switch (name->kind) {
        case serial::PortName::Kind::Number:
            FUZZ_CHECK(name->number >= 1 && name->number <= SIO_MAX_PORT);
            break;
        case serial::PortName::Kind::Path:
            FUZZ_CHECK(!name->path.empty() && !serial::looksLikeNetAddress(name->path));
            break;
        case serial::PortName::Kind::Address: {
            FUZZ_CHECK(name->address.port >= 1 && name->address.port <= 65535);
            const auto again = serial::parseNetAddress(name->address.text());
            FUZZ_CHECK(again && again->text() == name->address.text());
            break;
        }
        }
    } else {
        FUZZ_CHECK(!why.empty());
    }

    // A port map entry: anything that is not an address is a path as it stands.
    if (const auto device = serial::parseDevice(text)) {
        if (device->kind == serial::PortName::Kind::Path)
            FUZZ_CHECK(device->path == text && !serial::looksLikeNetAddress(text));
    } else {
        FUZZ_CHECK(serial::looksLikeNetAddress(text));
    }

    // A command line's --port options, a line each.
    std::vector<std::string> options;
    std::vector<std::string> others;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        options.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        others.push_back(otherPassword(options.back()));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::vector<serial::PortName> ports;
    const std::string error = production::expandPorts(options, SIO_MAX_PORT, key, ports);
    std::vector<serial::PortName> otherPorts;
    FUZZ_CHECK(production::expandPorts(others, SIO_MAX_PORT, key, otherPorts) == error);
    if (error.empty()) {
        FUZZ_CHECK(!ports.empty());
        for (std::size_t i = 0; i < ports.size(); ++i)
            for (std::size_t j = i + 1; j < ports.size(); ++j)
                FUZZ_CHECK(key(ports[i]) != key(ports[j]));
    }
    return 0;
}
