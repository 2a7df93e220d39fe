#pragma once

#include "sim/Clock.h"

// A clock that moves only when the test says so.
class FakeClock final : public sim::Clock
{
public:
    sim::TimePoint now() const override { return now_; }
    void advance(std::chrono::milliseconds step) { now_ += step; }

private:
    sim::TimePoint now_{std::chrono::hours(1)};
};
