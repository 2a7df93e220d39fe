#pragma once

// What a chart of readings over time needs besides drawing, shared by the command line's SVG and
// the window's trend so that both read alike: value ticks at round 1-2-5 steps, clock-time ticks
// in the local zone at round seconds, minutes, hours, days or months by the span, and where the
// line must break because a reading is missing. Standard C++ only; no drawing here.

#include <cstddef>
#include <string>
#include <vector>

namespace monitor {

// The value axis: from `lo` to `hi` (the data's range widened to whole steps), ticks at every
// step, each labelled with as many decimals as the step needs.
struct ValueAxis
{
    double lo = 0, hi = 1, step = 1;
    int decimals = 0;
    std::vector<double> ticks;
    std::string label(double value) const;
};
// The smallest step of 1, 2 or 5 times a power of ten that covers [lo, hi] with at most
// `maxTicks` intervals. A range under `minSpan` is widened around its middle first, so that a
// steady reading lies in the middle rather than on the frame.
ValueAxis valueAxis(double lo, double hi, int maxTicks, double minSpan = 1.0);

struct ClockTick
{
    double epoch = 0;  // seconds since 1970-01-01 UTC
    std::string label; // "14:05:30", "14:05", "12-14" or "2026-12"
    // The day (or year, for day ticks) under the label: on the first tick and where it changes,
    // so that a span over midnight says which day each part is.
    std::string context;
};

struct ClockAxis
{
    double stepSeconds = 1; // a month counts as 30 days here; the ticks follow the calendar
    std::string unit;       // "s", "min", "h", "d" or "month": the step's unit
    std::vector<ClockTick> ticks;
    std::string zone; // "UTC+01:00 CET"
};
// Ticks between `fromEpoch` and `toEpoch` (inclusive) in the local time zone (TZ), at most
// `maxTicks` of them, at the smallest round step that keeps within that.
ClockAxis clockAxis(double fromEpoch, double toEpoch, int maxTicks);
// The local zone at `epoch`, "UTC+01:00 CET" ("UTC+05:45" where the system has no abbreviation).
std::string localZone(double epoch);

// One point of a trace; a missing reading (no reply, a bad reply, a sensor error) is NaN.
struct TracePoint
{
    double t = 0;
    double value = 0;
};
// A stretch of time without readings, from the last reading before it (or its first missing
// one) to the first reading after it (or its last missing one).
struct Outage
{
    double from = 0, to = 0;
};
struct BrokenTrace
{
    // Index ranges [first, last) of consecutive readings: each is drawn as one line, never
    // joined to the next.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    // Every break between runs, and at either end, in time order.
    std::vector<Outage> outages;
};
BrokenTrace breakAtGaps(const std::vector<TracePoint> &points);
// An outage shown as a band: at least `fraction` of the chart's span, so that it is wide enough
// to see; a shorter one shows only as the break in the line.
constexpr double kBandFraction = 0.005;
bool shadedOutage(const Outage &o, double span);

} // namespace monitor
