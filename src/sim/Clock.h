#pragma once

// Time as the virtual module sees it. The model asks a Clock instead of the system so that tests
// can step through the reset window and the temperature drift without sleeping.

#include <chrono>

namespace sim {

using TimePoint = std::chrono::steady_clock::time_point;

class Clock
{
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SteadyClock final : public Clock
{
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

} // namespace sim
