#pragma once

// A production profile: the register values that every module of a batch gets, and how the batch
// is run.
//
//   [registers]          ; keys outside any section count as well
//   offset = 0.5
//   led-mode = mode1
//   baud = 19200
//   [apply]
//   restart = yes        ; same as --restart
//   report = modules.csv ; same as --report
//
// Values are written in table order with the communication settings (address, baud rate, stop
// bits, parity) last, so that nothing after them depends on the line.

#include "DeviceAdapter.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace production {

struct Entry
{
    const Register *reg = nullptr;
    std::string text;                           // as given
    std::uint16_t word = 0;                     // as written
    std::string shown;                          // as read back last
    std::optional<std::uint16_t> readBack = {}; // the word read back last, when one was
};

struct Profile
{
    std::vector<Entry> entries; // in the safe write order
    bool restart = false;
    std::string report;
};

// How values turn into register words. `encode` gives the word or sets `error` ("offset must be
// a number from ..."); `refuse`, when set, says why a valid word must not be written (empty: it
// may).
struct ValueRules
{
    std::function<std::optional<std::uint16_t>(const std::string &name, const std::string &text,
                                               std::string &error)>
        encode;
    std::function<std::string(const std::string &name, std::uint16_t word)> refuse;
};

// A profile is a few dozen lines; anything much larger is not one.
constexpr std::size_t kMaxProfileBytes = 64 * 1024;

// Reads a profile from a regular file, a pipe (a FIFO, a shell's <(...)) or "-" for standard
// input, as a stream up to its end. `waiting` is told before the read waits on a named pipe for
// its writer; `stopped` (a stop signal) ends any wait. Returns an error text, empty on success.
std::string readProfile(const std::string &path, std::string &text,
                        const std::function<void(const std::string &)> &waiting,
                        const std::function<bool()> &stopped = {});

// Checks a profile's text line by line; errors name the place ("station.ini:4: ..."). `where` is
// the name used there. Returns an error text, empty on success.
std::string parseProfile(std::string_view text, const std::string &where, const ValueRules &rules,
                         Profile &profile);

// Puts entries into the safe write order: table order, communication settings last.
std::vector<Entry> inWriteOrder(const std::vector<Entry> &entries);

} // namespace production
