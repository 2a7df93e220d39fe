#pragma once

// Where the monitor's readings go: standard output, the records database, the metrics page, the
// message broker. Each output is one sink; the monitor hands every reading to each of them in
// turn, from the thread of the port it was read on.

#include "Reading.h"

#include <string>

namespace monitor {

// An alarm of one station, when it starts and when it ends.
struct AlarmEvent
{
    enum class Kind
    {
        Above,  // the temperature is above the limit
        Below,  // the temperature is below the limit
        Silent, // no good reading for the limit's seconds
    };
    Kind kind = Kind::Above;
    bool active = false; // started; false: ended
    std::string port;
    int station = 0;
    double limit = 0; // degrees Celsius, or seconds for Silent
    double value = 0; // the temperature, or the seconds without a good reading
    std::string time; // local time, as a reading's
};

// "above", "below", "silent"
const char *alarmName(AlarmEvent::Kind kind);

class ReadingSink
{
public:
    virtual ~ReadingSink() = default;
    // Every reading, answered or not. Called from several ports' threads at once: a sink locks
    // what it shares, and never waits for a server here (the reading loop must not stall).
    virtual void reading(const Reading &reading) = 0;
    virtual void alarm(const AlarmEvent &) {}
    // The run is over: what is still buffered is written. False when readings were lost on the
    // way; `summary` gets a line saying what was written and lost (empty: nothing to say).
    virtual bool finish(std::string &summary)
    {
        summary.clear();
        return true;
    }
};

} // namespace monitor
