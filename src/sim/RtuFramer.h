#pragma once

// Cuts the received byte stream into Modbus RTU frames: a frame ends when the line has been
// silent for the RTU frame gap at the line's rate (rtu::gapUs, 11 bits a character), but never
// less than 2 ms, because a pty delivers a frame in bursts whose spacing has nothing to do with
// the rate.

#include "rtu/Rtu.h"
#include "serial/Clock.h"

#include <chrono>
#include <optional>
#include <span>

namespace sim {

class RtuFramer
{
public:
    using TimePoint = serial::Clock::TimePoint;

    // Bytes kept for one frame; more cannot be a Modbus RTU frame and are counted, not stored.
    static constexpr std::size_t kMaxBytes = rtu::kMaxFrame;

    static std::chrono::microseconds byteTime(int baud);
    static std::chrono::microseconds silence(int baud);

    void feed(std::span<const std::uint8_t> bytes, TimePoint now, int baud);

    // When the frame being received ends if nothing more arrives; empty when nothing is pending.
    std::optional<TimePoint> deadline() const;

    // The received frame (at most kMaxBytes) and a clean start for the next one.
    rtu::Frame take();
    // Bytes of the last frame that did not fit; valid from take() to the next feed().
    std::size_t dropped() const { return dropped_; }

private:
    rtu::Frame buffer_;
    std::size_t dropped_ = 0;
    std::optional<TimePoint> deadline_;
};

} // namespace sim
