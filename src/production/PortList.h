#pragma once

// The ports and stations that one run of a production command serves: --port given more than
// once, as a list (COM1,COM2) or a range (COM1-COM8), and --address as a list of stations.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace production {

// The ports in the order given. `key` names a port in one form (empty: the text is no port), so
// that one port named twice in two forms is found. Returns an error text, empty on success.
std::string expandPorts(const std::vector<std::string> &options, int lastPort,
                        const std::function<std::string(const std::string &)> &key,
                        std::vector<std::string> &ports);

// "1,2,5": different stations 1..247. Returns an error text, empty on success.
std::string parseStations(const std::string &text, std::vector<std::uint8_t> &stations);

} // namespace production
