/*
 * Builds chart axes. The value axis puts ticks at multiples of 1, 2 or 5 times a power of ten. The
 * clock axis puts ticks on round local clock times taken from a fixed list of steps, converting
 * between UTC epoch seconds and local time through the C library. breakAtGaps splits a trace at
 * NaN values into runs and outages, and shadedOutage picks the outages wide enough to shade.
 */
#include "ChartAxis.h"
#include "WholeMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace monitor {

namespace {

constexpr double kDay = 86400;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t y, int m, int d)
{
    // Years are counted from March, so the leap day ends the year and January and February belong
    // to the year before. 1970-01-01 gives 0 and 1970-01-05 gives 4.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = static_cast<unsigned>((153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil
{
    std::int64_t year;
    int month, day;
};

Civil civilFromDays(std::int64_t z)
{
    // This is the inverse of daysFromCivil: day 4 gives 1970-01-05.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool localTm(std::time_t t, std::tm &out)
{
#ifdef _WIN32
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

// Seconds the local clock is ahead of UTC at `epoch`; computed from the broken-down time, since
// not every C library has tm_gmtoff.
double offsetAt(double epoch)
{
    const auto t = static_cast<std::time_t>(floorOf(epoch));
    std::tm tm{};
    if (!localTm(t, tm))
        return 0;
    // The local broken-down time, read as if it were UTC, minus the real epoch is the offset. In a
    // zone one hour ahead, epoch 0 shows 01:00 and gives 3600. If the conversion fails the result
    // is 0, as for UTC.
    const std::int64_t local = daysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) * 86400 +
                               tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    return static_cast<double>(local - static_cast<std::int64_t>(t));
}

// The UTC time of a local clock time: the offset taken where that time falls.
double epochOfLocal(double local)
{
    // The offset at `local` read as an epoch is only a guess. The second pass takes the offset at
    // that guessed instant, so a time near a change of offset gets the offset in force there.
    const double guess = local - offsetAt(local);
    return local - offsetAt(guess);
}

std::string twoDigits(std::int64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(v));
    return text;
}

std::string dateText(const Civil &c)
{
    return std::to_string(c.year) + '-' + twoDigits(c.month) + '-' + twoDigits(c.day);
}

enum class Kind
{
    Seconds,
    Days,
    Months
};

struct Step
{
    double seconds; // for months: the number of months
    Kind kind;
    const char *unit;
};

// Round steps, smallest first. Steps under a day divide it, so the ticks of every day fall at
// the same clock times; 7 and 14 days fall on Mondays.
constexpr std::array kSteps{
    Step{1, Kind::Seconds, "s"},      Step{2, Kind::Seconds, "s"},
    Step{5, Kind::Seconds, "s"},      Step{10, Kind::Seconds, "s"},
    Step{15, Kind::Seconds, "s"},     Step{30, Kind::Seconds, "s"},
    Step{60, Kind::Seconds, "min"},   Step{120, Kind::Seconds, "min"},
    Step{300, Kind::Seconds, "min"},  Step{600, Kind::Seconds, "min"},
    Step{900, Kind::Seconds, "min"},  Step{1800, Kind::Seconds, "min"},
    Step{3600, Kind::Seconds, "h"},   Step{7200, Kind::Seconds, "h"},
    Step{10800, Kind::Seconds, "h"},  Step{21600, Kind::Seconds, "h"},
    Step{43200, Kind::Seconds, "h"},  Step{1, Kind::Days, "d"},
    Step{2, Kind::Days, "d"},         Step{7, Kind::Days, "d"},
    Step{14, Kind::Days, "d"},        Step{1, Kind::Months, "month"},
    Step{2, Kind::Months, "month"},   Step{3, Kind::Months, "month"},
    Step{6, Kind::Months, "month"},   Step{12, Kind::Months, "month"},
    Step{24, Kind::Months, "month"},  Step{60, Kind::Months, "month"},
    Step{120, Kind::Months, "month"},
};

double approxSeconds(const Step &s)
{
    switch (s.kind) {
    case Kind::Seconds:
        return s.seconds;
    case Kind::Days:
        return s.seconds * kDay;
    case Kind::Months:
        break;
    }
    return s.seconds * 30 * kDay;
}

// The local clock times of the ticks of `s` from `fromLocal` to `toLocal`.
std::vector<double> localTicks(const Step &s, double fromLocal, double toLocal)
{
    std::vector<double> out;
    switch (s.kind) {
    case Kind::Seconds:
        // Ticks fall on multiples of the step from the first one at or after fromLocal: a 900 s
        // step from local 10:07 starts at 10:15.
        for (double k = ceilOf(fromLocal / s.seconds); k * s.seconds <= toLocal; ++k)
            out.push_back(k * s.seconds);
        break;
    case Kind::Days: {
        // Day 4 after 1970-01-01 is a Monday.
        const auto n = static_cast<std::int64_t>(s.seconds);
        std::int64_t day = static_cast<std::int64_t>(ceilOf(fromLocal / kDay));
        // The modulo is kept non-negative for days before day 4. From day 10 with n 7, the first
        // tick is day 11, a Monday.
        while (((day - 4) % n + n) % n != 0)
            ++day;
        for (; static_cast<double>(day) * kDay <= toLocal; day += n)
            out.push_back(static_cast<double>(day) * kDay);
        break;
    }
    case Kind::Months: {
        const auto n = static_cast<std::int64_t>(s.seconds);
        const Civil c = civilFromDays(static_cast<std::int64_t>(floorOf(fromLocal / kDay)));
        std::int64_t month = c.year * 12 + (c.month - 1); // months since year 0
        // The month count is rounded up to a multiple of n: with n 3, May 2024 (24292) becomes
        // 24294, which is July 2024.
        month += (n - month % n) % n;
        for (;; month += n) {
            const double at = static_cast<double>(
                                  daysFromCivil(month / 12, static_cast<int>(month % 12) + 1, 1)) *
                              kDay;
            if (at > toLocal)
                break;
            // A month start before fromLocal happens when the span begins mid-month; that tick is
            // skipped.
            if (at >= fromLocal)
                out.push_back(at);
        }
        break;
    }
    }
    return out;
}

} // namespace

std::string ValueAxis::label(double value) const
{
    char text[64];
    // No "-0.0" for a tick that is zero up to rounding.
    if (std::fabs(value) < step / 1e6)
        value = 0;
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

ValueAxis valueAxis(double lo, double hi, int maxTicks, double minSpan)
{
    ValueAxis a;
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi)
        lo = hi = 0;
    // Flat data is spread about its middle: 22 to 22 with minSpan 1 becomes 21.5 to 22.5.
    if (hi - lo < minSpan) {
        const double mid = (hi + lo) / 2;
        lo = mid - minSpan / 2;
        hi = mid + minSpan / 2;
    }
    maxTicks = std::max(maxTicks, 1);
    int exponent = decadeOf((hi - lo) / maxTicks);
    // The exponent grows until some step fits. For lo 21.3, hi 24.8 and 5 ticks, starting at -1,
    // steps 0.1, 0.2 and 0.5 need 35, 18 and 8 intervals. Step 1 needs 4, which gives ticks 21 to
    // 25 with no decimals.
    for (;; ++exponent) {
        const double power = powerOfTen(exponent);
        for (const double m : {1.0, 2.0, 5.0}) {
            const double step = m * power;
            // The 1e-9 nudges stop a bound that is a multiple, up to rounding error, from gaining
            // an extra step.
            const double first = floorOf(lo / step + 1e-9), last = ceilOf(hi / step - 1e-9);
            if (last - first > maxTicks)
                continue;
            a.step = step;
            a.lo = first * step;
            a.hi = last * step;
            a.decimals = std::max(0, -exponent);
            for (double k = first; k <= last; ++k)
                a.ticks.push_back(k * step);
            return a;
        }
    }
}

std::string localZone(double epoch)
{
    // An offset of -12600 s gives -210 minutes and UTC-03:30.
    const auto minutes = static_cast<long long>(roundToWhole(offsetAt(epoch) / 60));
    const long long whole = minutes < 0 ? -minutes : minutes;
    std::string zone = std::string("UTC") + (minutes < 0 ? '-' : '+') + twoDigits(whole / 60) +
                       ':' + twoDigits(whole % 60);
#ifndef _WIN32
    // Windows names its zones in long words of the system's language; the offset says enough.
    std::tm tm{};
    char name[32] = {};
    if (localTm(static_cast<std::time_t>(floorOf(epoch)), tm) &&
        std::strftime(name, sizeof name, "%Z", &tm) > 0 && name[0] != '+' && name[0] != '-')
        zone += std::string(" ") + name;
#endif
    return zone;
}

ClockAxis clockAxis(double fromEpoch, double toEpoch, int maxTicks)
{
    ClockAxis axis;
    if (!(toEpoch >= fromEpoch))
        toEpoch = fromEpoch;
    maxTicks = std::max(maxTicks, 2);
    const double span = toEpoch - fromEpoch;
    const double fromLocal = fromEpoch + offsetAt(fromEpoch);
    const double toLocal = toEpoch + offsetAt(toEpoch);
    // The smallest step whose ticks fit; how many fall in the span depends on where it starts.
    const Step *chosen = &kSteps.back();
    std::vector<double> locals;
    for (const Step &s : kSteps) {
        // Steps whose rough count already exceeds maxTicks are skipped without building their
        // ticks. The last step is never skipped, so a very long span still gets ticks.
        if (span / approxSeconds(s) > maxTicks && &s != &kSteps.back())
            continue;
        locals = localTicks(s, fromLocal, toLocal);
        chosen = &s;
        // The real count decides: if it is over maxTicks, the next larger step is tried.
        if (locals.size() <= static_cast<std::size_t>(maxTicks))
            break;
    }
    axis.stepSeconds = approxSeconds(*chosen);
    axis.unit = chosen->unit;
    axis.zone = localZone(fromEpoch);
    std::string lastContext;
    for (const double local : locals) {
        const double epoch = epochOfLocal(local);
        // A clock time that a change of the zone's offset skipped, or repeated.
        if (epoch + offsetAt(epoch) != local ||
            (!axis.ticks.empty() && epoch <= axis.ticks.back().epoch))
            continue;
        if (epoch < fromEpoch || epoch > toEpoch)
            continue;
        const auto day = static_cast<std::int64_t>(floorOf(local / kDay));
        const auto second = static_cast<std::int64_t>(local - static_cast<double>(day) * kDay);
        const Civil c = civilFromDays(day);
        ClockTick tick;
        tick.epoch = epoch;
        std::string context;
        switch (chosen->kind) {
        case Kind::Seconds:
            tick.label = twoDigits(second / 3600) + ':' + twoDigits(second / 60 % 60);
            // Seconds are shown only for steps under a minute: 15 s ticks read 10:00:15, 5 min
            // ticks read 10:05.
            if (chosen->seconds < 60)
                tick.label += ':' + twoDigits(second % 60);
            context = dateText(c);
            break;
        case Kind::Days:
            tick.label = twoDigits(c.month) + '-' + twoDigits(c.day);
            context = std::to_string(c.year);
            break;
        case Kind::Months:
            tick.label = std::to_string(c.year) + '-' + twoDigits(c.month);
            break;
        }
        // A tick gets context only where it changes, such as the first tick after midnight. Month
        // steps have empty context, so none of their ticks carry any.
        if (context != lastContext)
            tick.context = lastContext = context;
        axis.ticks.push_back(std::move(tick));
    }
    return axis;
}

BrokenTrace breakAtGaps(const std::vector<TracePoint> &points)
{
    BrokenTrace out;
    const std::size_t n = points.size();
    std::size_t i = 0;
    while (i < n) {
        if (std::isnan(points[i].value)) {
            const std::size_t first = i;
            while (i < n && std::isnan(points[i].value))
                ++i;
            // An outage runs from the last good point before it to the first good point after it;
            // at either end of the data, the NaN points' own times stand in. Values 20, NaN, NaN,
            // 21 at t 0 to 3 give runs [0,1) and [3,4) and an outage from 0 to 3.
            out.outages.push_back({first > 0 ? points[first - 1].t : points[first].t,
                                   i < n ? points[i].t : points[i - 1].t});
            continue;
        }
        const std::size_t first = i;
        while (i < n && !std::isnan(points[i].value))
            ++i;
        out.runs.emplace_back(first, i);
    }
    return out;
}

bool shadedOutage(const Outage &o, double span)
{
    // A span of 0 or less shades nothing.
    return span > 0 && o.to - o.from >= kBandFraction * span;
}

} // namespace monitor
