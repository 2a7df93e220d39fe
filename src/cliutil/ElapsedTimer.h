#pragma once

// Time since a start, on the monotonic clock: a trace's timestamps and a command's duration do
// not jump when the wall clock is set.

#include <chrono>
#include <cstdint>

namespace cliutil {

class ElapsedTimer
{
public:
    using Clock = std::chrono::steady_clock;

    ElapsedTimer() : m_start(Clock::now()) {}
    void restart() { m_start = Clock::now(); }
    Clock::duration elapsed() const { return Clock::now() - m_start; }
    std::int64_t nsecsElapsed() const
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed()).count();
    }
    std::int64_t msecsElapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count();
    }

private:
    Clock::time_point m_start;
};

} // namespace cliutil
