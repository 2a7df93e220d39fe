#pragma once

// Alarm limits of every station: a temperature above or below a limit, or no good reading for a
// number of seconds. Each alarm is an event when it starts and when it ends, never one per
// reading while it lasts. A sensor error or a failed read neither starts nor ends a temperature
// alarm: it says nothing of the temperature.

#include "ReadingSink.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace monitor {

struct AlarmLimits
{
    std::optional<double> above, below; // degrees Celsius
    std::optional<double> silentSeconds;
    bool any() const { return above || below || silentSeconds; }
};

class Alarms
{
public:
    using Notify = std::function<void(const AlarmEvent &)>;
    Alarms(AlarmLimits limits, Notify notify);

    // A reading at `seconds` on a steady clock (the same for every reading).
    void reading(const Reading &reading, double seconds);
    // "COM1 station 2: alarm above 30 °C started (31.2 °C)"
    static std::string describe(const AlarmEvent &event);

private:
    struct State
    {
        bool above = false, below = false, silent = false;
        std::optional<double> lastGood; // seconds of the last good reading
        double first = 0;               // seconds of the first reading
    };
    void change(bool &flag, bool now, AlarmEvent event);

    AlarmLimits m_limits;
    Notify m_notify;
    std::mutex m_lock;
    std::map<std::pair<std::string, int>, State> m_states;
};

} // namespace monitor
