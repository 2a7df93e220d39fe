#pragma once

// Time and waiting, behind a seam so that the transaction engine can be tested without a line:
// the fake clock moves only when the engine waits.

#include <QtGlobal>

namespace transport {

class Clock
{
public:
    virtual ~Clock() = default;
    // Monotonic time in microseconds.
    virtual qint64 nowUs() = 0;
    virtual void sleepUs(qint64 us) = 0;
    // Waits until the port may have input or maxUs have passed, whichever comes first. Returning
    // early is always allowed: callers read and look at the clock again.
    virtual void waitForInput(int port, qint64 maxUs) = 0;

    // Steady clock; waits with poll() on the port's descriptor where the serial library gives
    // one, otherwise in steps of at most a millisecond.
    static Clock &system();
};

} // namespace transport
