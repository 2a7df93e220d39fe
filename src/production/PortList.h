#pragma once

// The ports and stations that one run of a production command serves: --port given more than
// once, as a list (COM1,COM2) or a range (COM1-COM8), and --address as a list of stations.

#include "serial/PortName.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace production {

// The ports in the order given, each parsed once (serial::parsePortName). `key` names a port in
// one form, so that one port named twice in two forms is found. Returns an error text, empty on
// success.
std::string expandPorts(const std::vector<std::string> &options, int lastPort,
                        const std::function<std::string(const serial::PortName &)> &key,
                        std::vector<serial::PortName> &ports);

// "1,2,5": different stations 1..247. Returns an error text, empty on success.
std::string parseStations(const std::string &text, std::vector<std::uint8_t> &stations);

} // namespace production
