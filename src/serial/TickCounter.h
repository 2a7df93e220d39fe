#pragma once

#include <QtGlobal>

// Milliseconds as a 32-bit count that wraps about every 49.7 days. Elapsed time is taken as the
// unsigned difference of two counts, which stays right across the wrap.
class TickCounter
{
public:
    virtual ~TickCounter() = default;
    virtual quint32 tickCount() = 0;

    // Monotonic clock of the system (never jumps with the wall clock).
    static TickCounter &system();
};
