#pragma once

// Faults the virtual module can put on its replies, so that the tool's handling of a bad line can
// be seen and tested: damaged CRC, split replies, late replies, silence, leading garbage,
// exception replies, random corruption and an unasked flood of bytes. The injector also lays a
// reply out in time (turnaround, pacing at the line's byte time).

#include "rtu/Rtu.h"
#include "sim/Words.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>

namespace sim {

struct FaultSettings
{
    int crcEvery = 0;         // every Nth reply gets a wrong CRC; 0 off, 1 every reply
    int splitPieces = 1;      // the reply goes out in this many pieces
    int splitGapMs = 0;       // silence between the pieces
    int delayMs = 0;          // extra wait before the reply
    bool mute = false;        // no reply at all
    int garbage = 0;          // random bytes written just before every reply
    int exceptionCode = 0;    // answer every request with this exception; 0 off
    double corruptRate = 0.0; // probability that one bit of a reply is flipped

    bool operator==(const FaultSettings &) const = default;
};

struct Chunk
{
    std::chrono::microseconds at{0}; // from the end of the request
    rtu::Frame bytes;
    std::chrono::microseconds byteTime{0}; // > 0: written one byte per byteTime (paced)
};

struct ReplyTiming
{
    std::chrono::microseconds turnaround{0};
    std::chrono::microseconds byteTime{0}; // 0: written at once
};

struct Shaped
{
    std::vector<Chunk> chunks; // in time order; empty when nothing is sent
    Words faults;              // the faults applied, for the traffic log
};

class FaultInjector
{
public:
    explicit FaultInjector(std::uint32_t seed);

    FaultSettings &settings() { return settings_; }
    const FaultSettings &settings() const { return settings_; }
    void clear() { settings_ = {}; }

    // Applies the faults to a reply (a frame with CRC; empty = the module stays silent).
    Shaped shape(const rtu::Frame &reply, const ReplyTiming &timing);

    // One flood, sent once; the caller decides when (see Simulator).
    void requestFlood(int bytes) { floodBytes_ = bytes; }
    bool floodPending() const { return floodBytes_ > 0; }
    rtu::Frame takeFlood();

    // Handles a fault command of the console (already split into words). Empty when the first
    // word is not a fault command; otherwise the answer, and ok tells whether it was accepted.
    std::optional<std::string> command(const Words &words, bool &ok);

    // "crc every 3, delay 100 ms" or "none".
    std::string describe() const;

    // The help lines of the fault commands.
    static Words commandHelp();

private:
    rtu::Frame randomBytes(int count);

    FaultSettings settings_;
    int floodBytes_ = 0;
    std::uint64_t replies_ = 0;
    std::mt19937 random_;
};

} // namespace sim
