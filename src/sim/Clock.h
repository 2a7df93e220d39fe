#pragma once

// Time as the virtual module sees it: the serial layer's one clock seam. The model asks a Clock
// instead of the system so that tests can step through the reset window and the temperature drift
// without sleeping.

#include "serial/Clock.h"

namespace sim {

using Clock = serial::Clock;
using TimePoint = serial::Clock::TimePoint;
using SteadyClock = serial::SystemClock;

} // namespace sim
