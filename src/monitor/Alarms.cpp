/*
 * Keeps a state for each port and station address and turns readings into alarm events, calling
 * notify only when an above, below or silent condition flips. All of this runs under one lock, and
 * notify is called with the lock held, so notify must not hand a reading back to the same Alarms.
 */
#include "Alarms.h"

#include "device/RegisterMap.h"
#include "production/Text.h"

namespace monitor {

const char *alarmName(AlarmEvent::Kind kind)
{
    switch (kind) {
    case AlarmEvent::Kind::Above:
        return "above";
    case AlarmEvent::Kind::Below:
        return "below";
    case AlarmEvent::Kind::Silent:
        return "silent";
    }
    return "?";
}

Alarms::Alarms(AlarmLimits limits, Notify notify) : m_limits(limits), m_notify(std::move(notify)) {}

void Alarms::change(bool &flag, bool now, AlarmEvent event)
{
    // With a limit of 30, readings of 31 arriving again and again give one start event, not one
    // per reading.
    if (flag == now)
        return;
    flag = now;
    event.active = now;
    m_notify(event);
}

void Alarms::reading(const Reading &r, double seconds)
{
    const std::lock_guard lock(m_lock);
    const auto key = std::make_pair(r.port.portText, int{r.station.address()});
    auto [it, fresh] = m_states.try_emplace(key);
    State &st = it->second;
    // first is set only when the pair is first seen, so a station that never answers is timed from
    // its first reading.
    if (fresh)
        st.first = seconds;
    AlarmEvent e;
    e.port = key.first;
    e.station = key.second;
    e.time = r.time;
    const bool answered =
        r.reply.ok() && static_cast<std::int16_t>(r.reply.value()) != device::kSensorError;
    if (answered) {
        st.lastGood = seconds;
        // The register holds signed tenths: 253 becomes 25.3.
        const double t = static_cast<std::int16_t>(r.reply.value()) / 10.0;
        e.value = t;
        if (m_limits.above) {
            e.kind = AlarmEvent::Kind::Above;
            e.limit = *m_limits.above;
            // The comparison is strict: with a limit of 30, a reading of 30.1 starts the alarm and
            // 30.0 ends it.
            change(st.above, t > *m_limits.above, e);
        }
        if (m_limits.below) {
            e.kind = AlarmEvent::Kind::Below;
            e.limit = *m_limits.below;
            change(st.below, t < *m_limits.below, e);
        }
    }
    if (m_limits.silentSeconds) {
        // Counted from the start while the station never answered.
        const double since = seconds - st.lastGood.value_or(st.first);
        e.kind = AlarmEvent::Kind::Silent;
        e.limit = *m_limits.silentSeconds;
        e.value = since;
        // With a limit of 10 s, a first failed reading at 100 s and another at 110 s start the
        // alarm; any answered reading ends it.
        change(st.silent, !answered && since >= *m_limits.silentSeconds, e);
    }
}

std::string Alarms::describe(const AlarmEvent &e)
{
    const std::string where = e.port + " station " + std::to_string(e.station) + ": alarm ";
    const std::string state = e.active ? " started" : " ended";
    if (e.kind == AlarmEvent::Kind::Silent)
        return where + "silent " + production::shortest(e.limit) + " s" + state +
               (e.active ? " (no good reading for " + production::fixed(e.value, 1) + " s)" : "");
    return where + alarmName(e.kind) + " " + production::shortest(e.limit) + " °C" + state + " (" +
           production::fixed(e.value, 1) + " °C)";
}

} // namespace monitor
