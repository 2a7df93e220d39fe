#pragma once

// Time and waiting, behind one seam for everything below the window that keeps time: the
// transaction engine and the scan (deadlines, the gap between frames, waiting for input), the
// virtual module (reset windows, drift) and the serial object's tick counter. Tests give a fake
// clock that moves only when someone waits.

#include <chrono>
#include <cstdint>

namespace serial {

class Clock
{
public:
    using Duration = std::chrono::microseconds;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    // Monotonic time: never jumps with the wall clock.
    virtual TimePoint now() const = 0;
    virtual void sleepFor(Duration duration) = 0;
    // Waits until the port may have input or `longest` has passed, whichever comes first.
    // Returning early is always allowed: callers read and look at the clock again.
    virtual void waitForInput(int port, Duration longest) = 0;

    // The same in whole microseconds since the clock's epoch, for code that counts in numbers.
    std::int64_t nowUs() const;
    void sleepUs(std::int64_t us) { sleepFor(Duration(us)); }

    // The steady clock of the system (SystemClock).
    static Clock &system();
};

// std::chrono::steady_clock; waits with poll() on the port's descriptor where the serial library
// gives one (POSIX), otherwise in steps of at most a millisecond (Win32).
class SystemClock final : public Clock
{
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleepFor(Duration duration) override;
    void waitForInput(int port, Duration longest) override;
};

} // namespace serial
