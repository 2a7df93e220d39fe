#pragma once

#include <cstdint>

// Milliseconds as a 32-bit count that wraps about every 49.7 days. Elapsed time is taken as the
// unsigned difference of two counts, which stays right across the wrap.
class TickCounter
{
public:
    virtual ~TickCounter() = default;
    virtual std::uint32_t tickCount() = 0;

    // The milliseconds of the system's clock (serial::Clock::system(), monotonic: never jumps
    // with the wall clock).
    static TickCounter &system();
};
