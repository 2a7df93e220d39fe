#include "monitor/ChartAxis.h"
#include "monitor/WholeMath.h"

#include "support/LocalZone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace monitor;

namespace {

// 2026-12-14 11:38:48 UTC, 12:38:48 in Berlin.
constexpr double kNoon = 1797248328;

std::string labels(const ClockAxis &a)
{
    std::string text;
    for (const ClockTick &t : a.ticks)
        text += (text.empty() ? "" : " ") + t.label + (t.context.empty() ? "" : "/" + t.context);
    return text;
}

} // namespace

TEST(ChartAxis, ValueTicksFallAtRound125Steps)
{
    struct Case
    {
        double lo, hi;
        int maxTicks;
        double minSpan;
        double axisLo, axisHi, step;
        const char *first, *last;
    };
    const Case cases[] = {
        // The chart that had ticks at 21.40, 23.08, 24.76...
        {21.4, 29.8, 5, 1, 20, 30, 2, "20", "30"},
        {21.4, 29.8, 10, 1, 21, 30, 1, "21", "30"},
        {-30, 80, 6, 1, -40, 80, 20, "-40", "80"},
        {0.02, 0.13, 5, 0.01, 0, 0.15, 0.05, "0.00", "0.15"},
        // 0.25 is no 1-2-5 step: 0.5 it is.
        {-0.7, 0.3, 4, 1, -1, 0.5, 0.5, "-1.0", "0.5"},
        // A steady reading: a degree around it, the reading in the middle.
        {25.3, 25.3, 5, 1, 24.8, 25.8, 0.2, "24.8", "25.8"},
        {1e4, 1.2e5, 6, 1, 0, 1.2e5, 2e4, "0", "120000"},
    };
    for (const Case &c : cases) {
        const ValueAxis a = valueAxis(c.lo, c.hi, c.maxTicks, c.minSpan);
        const std::string what = std::to_string(c.lo) + ".." + std::to_string(c.hi);
        EXPECT_DOUBLE_EQ(a.step, c.step) << what;
        EXPECT_NEAR(a.lo, c.axisLo, 1e-9) << what;
        EXPECT_NEAR(a.hi, c.axisHi, 1e-9) << what;
        ASSERT_FALSE(a.ticks.empty()) << what;
        EXPECT_LE(static_cast<int>(a.ticks.size()), c.maxTicks + 1) << what;
        EXPECT_EQ(a.label(a.ticks.front()), c.first) << what;
        EXPECT_EQ(a.label(a.ticks.back()), c.last) << what;
        EXPECT_LE(a.lo, c.lo);
        EXPECT_GE(a.hi, c.hi);
    }
    // No "-0.0" at a zero that floating point missed by a hair.
    EXPECT_EQ(valueAxis(-0.3, 0.3, 6).label(-1e-17), "0.0");
}

TEST(ChartAxis, ClockTicksFallAtRoundLocalTimesByTheSpan)
{
    const LocalZone berlin("Europe/Berlin");
    struct Case
    {
        double from, span;
        const char *unit;
        const char *labels;
    };
    const Case cases[] = {
        // 2 s steps would give 7 ticks from 12:38:48.
        {kNoon, 12, "s", "12:38:50/2026-12-14 12:38:55 12:39:00"},
        {kNoon, 170, "s", "12:39:00/2026-12-14 12:39:30 12:40:00 12:40:30 12:41:00 12:41:30"},
        {kNoon, 3600, "min", "12:40/2026-12-14 12:50 13:00 13:10 13:20 13:30"},
        {kNoon, 6 * 3600, "h", "13:00/2026-12-14 14:00 15:00 16:00 17:00 18:00"},
        // Over midnight: the date again where the day changes.
        {kNoon, 18 * 3600, "h", "15:00/2026-12-14 18:00 21:00 00:00/2026-12-15 03:00 06:00"},
        {kNoon, 5 * 86400, "d", "12-15/2026 12-16 12-17 12-18 12-19"},
        {kNoon, 40 * 86400, "d", "12-21/2026 12-28 01-04/2027 01-11 01-18"},
        {kNoon, 400 * 86400, "month", "2027-01 2027-04 2027-07 2027-10 2028-01"},
    };
    for (const Case &c : cases) {
        const ClockAxis a = clockAxis(c.from, c.from + c.span, 6);
        EXPECT_EQ(a.unit, c.unit) << c.span;
        EXPECT_EQ(labels(a), c.labels) << c.span;
        EXPECT_LE(a.ticks.size(), 6u) << c.span;
        for (const ClockTick &t : a.ticks) {
            EXPECT_GE(t.epoch, c.from);
            EXPECT_LE(t.epoch, c.from + c.span);
        }
        EXPECT_EQ(a.zone, "UTC+01:00 CET");
    }
}

// Ticks are local clock times, whatever the offset: quarter-hour zones, the other side of UTC,
// and a day that changes to summer time keep round labels in time order.
TEST(ChartAxis, ClockTicksFollowTheZoneAndItsChanges)
{
    {
        const LocalZone kathmandu("Asia/Kathmandu");
        const ClockAxis a = clockAxis(kNoon, kNoon + 3 * 3600, 4);
        EXPECT_EQ(labels(a), "18:00/2026-12-14 19:00 20:00");
        EXPECT_EQ(a.zone.substr(0, 9), "UTC+05:45");
    }
    {
        const LocalZone newYork("America/New_York");
        EXPECT_EQ(clockAxis(kNoon, kNoon + 60, 7).zone, "UTC-05:00 EST");
    }
    {
        // 2027-03-28, Berlin: 02:00 CET becomes 03:00 CEST. From 00:30 to 05:30 UTC+1.
        const LocalZone berlin("Europe/Berlin");
        const double from = 1806190200; // 2027-03-27T23:30:00Z
        const ClockAxis a = clockAxis(from, from + 5 * 3600, 6);
        EXPECT_EQ(labels(a), "01:00/2027-03-28 03:00 04:00 05:00 06:00");
        for (std::size_t i = 1; i < a.ticks.size(); ++i)
            EXPECT_EQ(a.ticks[i].epoch - a.ticks[i - 1].epoch, 3600) << i;
    }
}

TEST(ChartAxis, AMissingReadingBreaksTheTraceAndLongOutagesAreBands)
{
    const double gap = NAN;
    const std::vector<TracePoint> points{
        {0, gap}, {1, 20},  {2, 21}, {3, gap}, {4, gap},
        {5, 22},  {6, gap}, {7, 23}, {8, 24},  {9, gap},
    };
    const BrokenTrace b = breakAtGaps(points);
    using Run = std::pair<std::size_t, std::size_t>;
    EXPECT_EQ(b.runs, (std::vector<Run>{{1, 3}, {5, 6}, {7, 9}}));
    ASSERT_EQ(b.outages.size(), 4u);
    const double expected[4][2] = {{0, 1}, {2, 5}, {5, 7}, {8, 9}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(b.outages[i].from, expected[i][0]) << i;
        EXPECT_EQ(b.outages[i].to, expected[i][1]) << i;
    }
    EXPECT_TRUE(breakAtGaps({}).runs.empty());
    EXPECT_EQ(breakAtGaps({{0, gap}}).runs.size(), 0u);

    // Shaded from half a percent of the span: 18 s of an hour, not 10 s.
    EXPECT_TRUE(shadedOutage({100, 118}, 3600));
    EXPECT_FALSE(shadedOutage({100, 110}, 3600));
}

// The chart's own rounding agrees with libm's wherever a chart or a time can take it.
TEST(WholeMath, AgreesWithTheCLibrary)
{
    for (const double x :
         {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 2.5, -2.5, 1e-300, -1e-300, 0.9999999, -0.9999999,
          1700000000.25, -1700000000.75, 4503599627370495.5, -4503599627370495.5, 1e17, -1e17}) {
        EXPECT_EQ(monitor::floorOf(x), std::floor(x)) << x;
        EXPECT_EQ(monitor::ceilOf(x), std::ceil(x)) << x;
        if (std::fabs(x) < 1e15) {
            EXPECT_EQ(monitor::roundToWhole(x), std::llround(x)) << x;
        }
    }
    EXPECT_TRUE(std::isnan(monitor::floorOf(std::nan(""))));
    EXPECT_EQ(monitor::roundToWhole(std::nan("")), 0);
    for (int e = -22; e <= 22; ++e)
        EXPECT_EQ(monitor::powerOfTen(e), std::pow(10.0, e)) << e;
    for (const double v : {1e-7, 0.00099, 0.001, 0.0011, 0.3, 1.0, 9.99, 10.0, 12345.0, 1e22})
        EXPECT_EQ(monitor::decadeOf(v), static_cast<int>(std::floor(std::log10(v)))) << v;
    // Nothing to divide: no step from log10(0) = -inf.
    EXPECT_EQ(monitor::decadeOf(0), 0);
    EXPECT_EQ(valueAxis(5, 5, 6, 0).ticks, std::vector<double>{5});
}
