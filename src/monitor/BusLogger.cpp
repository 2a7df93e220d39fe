#include "BusLogger.h"

#include "device/RegisterMap.h"

#include <algorithm>

namespace monitor {

namespace {

void sleepUntil(const BusLoggerSetup &s, serial::Clock &clock, std::int64_t untilUs)
{
    while (!s.ended()) {
        const std::int64_t left = untilUs - clock.nowUs();
        if (left <= 0)
            return;
        clock.sleepUs(std::min<std::int64_t>(left, 50000));
    }
}

// The chart reads the stations' logs while monitoring: they are written under the log lock.
void record(const BusLoggerSetup &s, serial::Clock &clock, StationLog &st,
            const transport::Stats &added, std::optional<std::chrono::microseconds> roundTrip,
            std::optional<std::int16_t> tenths)
{
    std::unique_lock<std::mutex> lock;
    if (s.logLock)
        lock = std::unique_lock(*s.logLock);
    st.record(added, static_cast<double>(clock.nowUs() - s.startedUs) / 1e6, roundTrip, tenths);
}

} // namespace

transport::Reply readStation(const BusLoggerSetup &s, PortLog &p, StationLog &st,
                             transport::ModbusMaster &m)
{
    serial::Clock &clock = s.clock ? *s.clock : serial::Clock::system();
    const transport::Stats before = m.stats();
    const transport::Reply r = m.readRegister(st.address(), device::reg::Temperature);
    if (r.error == transport::Error::Interrupted)
        return r;
    std::optional<std::chrono::microseconds> roundTrip;
    std::optional<std::int16_t> tenths;
    if (r.ok()) {
        roundTrip = r.roundTrip;
        tenths = static_cast<std::int16_t>(r.value());
    }
    record(s, clock, st, m.stats() - before, roundTrip, tenths);
    if (s.reading)
        s.reading(p, st, r);
    auto progress = [&s](const std::string &text) {
        if (s.progress)
            s.progress(text);
    };
    const bool portError = transport::errorClass(r.error) == transport::ErrorClass::Port;
    if (p.reopened && !portError) {
        p.reopened = false;
        progress(p.portText + " is back; monitoring again");
    }
    // On a bus, a station that stops answering is said once, and when it is back.
    const std::string station = p.portText + " station " + std::to_string(st.address());
    if (st.answered(r.ok(), portError) && s.bus)
        progress(st.silent()
                     ? station + ": " + transport::errorName(r.error) + "; read again each round"
                     : station + " answers again");
    if (portError) {
        p.lost = true;
        m.close();
        if (p.reopened)
            return r; // still the same loss
        ++p.portLost;
        // The line's own words where it has them ("the server closed the connection").
        progress(p.portText + " lost (" + r.describe() + "); waiting for it to return");
    }
    return r;
}

void logPort(const BusLoggerSetup &s, PortLog &p)
{
    serial::Clock &clock = s.clock ? *s.clock : serial::Clock::system();
    transport::ModbusMaster &m = *p.master;
    transport::Timing timing = m.timing();
    timing.sharedLine = true;
    m.setTiming(timing);
    const auto step = static_cast<std::int64_t>(s.intervalSeconds * 1e6);
    std::int64_t next = s.startedUs, rounds = 0;
    while (!s.ended() && (s.rounds == 0 || rounds < s.rounds)) {
        next += step;
        if (p.lost) {
            if (const transport::Error e = s.reopen(p); e != transport::Error::None) {
                transport::Reply missing;
                missing.error = e;
                for (StationLog &st : p.stations) {
                    // No read went out, so nothing is counted; the chart still breaks here.
                    record(s, clock, st, {}, std::nullopt, std::nullopt);
                    s.reading(p, st, missing);
                }
                if (s.rounds != 0 && ++rounds >= s.rounds)
                    break;
                sleepUntil(s, clock, clock.nowUs() + std::max<std::int64_t>(step, 200000));
                next = clock.nowUs();
                continue;
            }
            p.lost = false;
            p.reopened = true;
        }
        bool interrupted = false;
        for (StationLog &st : p.stations) {
            const transport::Reply r = readStation(s, p, st, m);
            if (r.error == transport::Error::Interrupted) {
                interrupted = true; // stopped while waiting: no reading
                break;
            }
            if (p.lost || (s.ended && s.ended()))
                break; // the other stations of a lost port are behind the same adapter
        }
        if (interrupted)
            break;
        ++rounds;
        if (s.rounds != 0 && rounds >= s.rounds)
            break;
        sleepUntil(s, clock, next);
        if (clock.nowUs() > next + step)
            next = clock.nowUs(); // fell behind (slow replies): no burst to catch up
    }
}

} // namespace monitor
