#pragma once

// The traffic log on standard error: every received frame (RX) and every piece of a reply sent
// (TX) in hex, and notes on what the module did and why it stayed silent, each with the time of
// day to the millisecond so that it can be set beside the tool's own monitor.

#include <cstdint>
#include <span>
#include <string>

namespace sim {

class TrafficLog
{
public:
    explicit TrafficLog(bool quiet) : quiet_(quiet) {}

    void rx(std::span<const std::uint8_t> bytes, const std::string &note = {});
    void tx(std::span<const std::uint8_t> bytes, const std::string &note = {});
    void note(const std::string &text);

    // The bytes in hex, at most `shown` of them, then " ..." and, with a count, how many there
    // were: "01 03 ... (300 bytes)".
    static std::string hexOf(std::span<const std::uint8_t> bytes, std::size_t shown,
                             bool withCount);

private:
    void line(const char *tag, const std::string &text);

    bool quiet_;
};

} // namespace sim
