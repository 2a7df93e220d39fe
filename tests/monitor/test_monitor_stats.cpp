/*
 * Tests the per-station log, round-trip statistics, trend series and SVG charts of the monitor. A
 * StationLog takes one record per request: the change in the engine's counters, the time in
 * seconds, the round trip and the raw value. Counts, round trips and trend buckets come from those
 * records, and summarize turns them into a line of text. A TrendSeries keeps readings in a bounded
 * number of time-ordered buckets, and svgChart draws series of them. The chart checks read the
 * drawn numbers back from the SVG text with pointsOf.
 */
#include "monitor/MonitorStats.h"
#include "monitor/TrendChart.h"
#include "production/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <regex>

using namespace monitor;
using Micros = std::chrono::microseconds;

namespace {
// 2026-12-14 11:38:48 UTC: the charts' time 0.
constexpr double kStart = 1797248328;
} // namespace

TEST(MonitorStats, EachStationCountsItsOwnReadsAndPlotsOnlyRealReadings)
{
    StationLog st(5);
    const transport::Stats engineBefore{10, 8, 1, 1, 0, 0};
    const transport::Stats engineAfter{12, 9, 2, 1, 0, 0}; // one retry: two tries, one answered
    // The difference of the two engine snapshots is {2, 1, 1, 0, 0, 0}: two requests, one good,
    // one timeout, all put in one record.
    st.record(engineAfter - engineBefore, 1.0, Micros(20500), 253);
    // The sensor failed, then no reply: counted, and gaps in the trend, not values.
    st.record({1, 1, 0, 0, 0, 0}, 2.0, Micros(10000), -2048);
    st.record({1, 0, 1, 0, 0, 0}, 3.0, std::nullopt, std::nullopt);
    st.record({1, 1, 0, 0, 0, 0}, 4.0, Micros(30000), -5);
    // Requests 2+1+1+1 = 5, good 1+1+0+1 = 3, timeouts 1+0+1+0 = 2.
    EXPECT_EQ(st.counts(), (transport::Stats{5, 3, 2, 0, 0, 0}));
    const std::vector<TrendBucket> &b = st.trend().buckets();
    ASSERT_EQ(b.size(), 4u);
    // The raw 253 is plotted as 25.3, and the raw -5 below as -0.5.
    EXPECT_DOUBLE_EQ(b[0].mean(), 25.3);
    EXPECT_EQ(b[1].count, 0);
    EXPECT_EQ(b[1].missed, 1);
    EXPECT_DOUBLE_EQ(b[2].missFirst, 3.0);
    EXPECT_DOUBLE_EQ(b[3].mean(), -0.5);
    EXPECT_DOUBLE_EQ(b[3].first, 4.0);
    // Only the two real readings count in the trend; the failed sensor and the no-reply are its
    // two misses.
    EXPECT_EQ(st.trend().count(), 2);
    EXPECT_EQ(st.trend().missed(), 2);

    // The second argument appears as "port lost 2". Only three round trips were recorded, 20.5, 10
    // and 30 ms, since the no-reply had none, so the mean is 60.5 / 3 = 20.17 and the median
    // 20.50.
    const Summary s = summarize(st, 2);
    EXPECT_EQ(s.text(), "requests 5, good 3, timeouts 2, CRC errors 0, exceptions 0, other 0, "
                        "port lost 2; round trip ms min 10.00 median 20.50 max 30.00 mean 20.17 "
                        "p95 30.00 p99 30.00");
    EXPECT_EQ(summarize(StationLog(1), 0).text(),
              "requests 0, good 0, timeouts 0, CRC errors 0, exceptions 0, other 0, port lost 0; "
              "round trip ms min 0.00 median 0.00 max 0.00 mean 0.00 p95 0.00 p99 0.00");
}

TEST(MonitorStats, SilenceIsSaidOnceEachWayAndAPortErrorSaysNothingOfTheStation)
{
    struct Step
    {
        bool ok, portError;
        bool said, silentAfter;
    };
    // Trace: a failure after a good reply is said and makes the station silent. A second failure
    // says nothing. A port error while silent changes nothing. A good reply is said and ends the
    // silence. A port error while answering neither speaks nor silences.
    const Step steps[] = {
        {true, false, false, false}, {false, false, true, true}, {false, false, false, true},
        {false, true, false, true},  {true, false, true, false}, {false, true, false, false},
        {true, false, false, false},
    };
    StationLog st(1);
    int i = 0;
    for (const Step &s : steps) {
        EXPECT_EQ(st.answered(s.ok, s.portError), s.said) << "step " << i;
        EXPECT_EQ(st.silent(), s.silentAfter) << "step " << i++;
    }
}

namespace {

// Builds a series from (seconds, value) pairs in the given order.
TrendSeries trendOf(std::initializer_list<std::pair<double, double>> readings)
{
    TrendSeries t;
    for (const auto &[seconds, value] : readings)
        t.add(seconds, value);
    return t;
}

// The numbers of a "points" attribute that follows `element` in an SVG text.
std::vector<std::pair<double, double>> pointsOf(const std::string &svg, const std::string &element,
                                                std::size_t from = 0)
{
    std::vector<std::pair<double, double>> points;
    const std::size_t at = svg.find("<" + element + " ", from);
    if (at == std::string::npos)
        return points;
    // The 8 skips the characters of points=" to reach the first number.
    const std::size_t start = svg.find("points=\"", at) + 8;
    const std::string list = svg.substr(start, svg.find('"', start) - start);
    static const std::regex point(R"(([-0-9.]+),([-0-9.]+))");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), point);
         it != std::sregex_iterator(); ++it)
        points.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    return points;
}

} // namespace

// Against the sorted values on long random series of several shapes: count, minimum, maximum
// and mean exact, every percentile within 0.05 ms or 0.05 % of the exact order statistic.
TEST(RoundTripStats, EqualsTheExactFiguresWithinTheStatedError)
{
    // A fixed seed keeps every run's draws the same.
    std::mt19937_64 random(27);
    struct Shape
    {
        const char *name;
        std::function<std::int64_t()> draw; // microseconds
    };
    std::uniform_int_distribution<std::int64_t> healthy(4000, 20000);
    std::lognormal_distribution<double> tail(std::log(15000.0), 1.2);
    std::uniform_int_distribution<std::int64_t> anywhere(0, 600'000'000);
    std::bernoulli_distribution slow(0.1);
    const Shape shapes[] = {
        {"healthy line", [&] { return healthy(random); }},
        {"long tail", [&] { return static_cast<std::int64_t>(tail(random)); }},
        {"two modes", [&] { return slow(random) ? healthy(random) * 40 : healthy(random); }},
        {"up to the longest time-out", [&] { return anywhere(random); }},
        {"one value", [] { return std::int64_t{13217}; }},
    };
    // The shares include 0 and 1, so the extremes are checked through the percentile path too.
    const double shares[] = {0, 0.001, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99, 0.999, 1};
    for (const Shape &shape : shapes) {
        RoundTripStats stats, firstHalf, secondHalf;
        std::vector<std::int64_t> exact;
        const int n = 200'000;
        for (int i = 0; i < n; ++i) {
            const std::int64_t us = shape.draw();
            exact.push_back(us);
            stats.add(Micros(us));
            (i < n / 2 ? firstHalf : secondHalf).add(Micros(us));
        }
        std::sort(exact.begin(), exact.end());
        double sum = 0;
        for (const std::int64_t us : exact)
            sum += static_cast<double>(us);
        EXPECT_EQ(stats.count(), n) << shape.name;
        EXPECT_DOUBLE_EQ(stats.minMs(), static_cast<double>(exact.front()) / 1000) << shape.name;
        EXPECT_DOUBLE_EQ(stats.maxMs(), static_cast<double>(exact.back()) / 1000) << shape.name;
        // The mean is allowed a relative error of 1e-9, as the figures are sums of doubles.
        EXPECT_NEAR(stats.meanMs(), sum / n / 1000, 1e-9 * sum / n) << shape.name;
        firstHalf.merge(secondHalf);
        for (const double q : shares) {
            // Nearest rank: for q 0.5, 0.5 * 199999 + 0.5 = 100000, so the wanted value is
            // exact[100000].
            const double want =
                static_cast<double>(exact[static_cast<std::size_t>(q * (n - 1) + 0.5)]) / 1000;
            const double error = std::max(0.05, want * 0.0005);
            EXPECT_NEAR(stats.percentileMs(q), want, error) << shape.name << ", q " << q;
            // Merging two halves must give exactly the same percentiles as adding every value to
            // one.
            EXPECT_EQ(firstHalf.percentileMs(q), stats.percentileMs(q)) << shape.name;
        }
    }
}

TEST(RoundTripStats, BinsAreATenthOfAMillisecondThenATenthOfAThousandth)
{
    struct Case
    {
        std::int64_t us;
        double shownUs; // what stands for its bin
    };
    // Up to 102449 µs values round to the nearest 100 µs: 49 to 0, 50 to 100, 102350 up to 102400.
    // At 204799 the value shown, 204850, is off that grid, so the bins are wider there.
    const Case cases[] = {
        {0, 0},           {49, 0},          {50, 100},        {13217, 13200},
        {102349, 102300}, {102350, 102400}, {102449, 102400}, {204799, 204850},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(RoundTripStats::binValueUs(RoundTripStats::binOf(c.us)), c.shownUs)
            << c.us;
    // The longest time-out keeps the counters under 56 kB.
    EXPECT_LT(RoundTripStats::binOf(600'500'000) * sizeof(std::uint32_t), 56'000u);
}

// A month of readings at 2.6 s (10^6) in a series of 512 buckets: bounded, in time order, every
// reading counted once, the true extremes kept, the mean of the buckets the true mean.
TEST(TrendSeries, AMillionReadingsKeepTheirExtremesInBoundedBuckets)
{
    std::mt19937_64 random(5);
    std::normal_distribution<double> step(0, 0.05);
    TrendSeries t;
    const int n = 1'000'000;
    // A spike and a dip at fixed readings check that extremes survive the merging of buckets.
    const int spike = 123'457, dip = 876'543;
    double v = 25, sum = 0, lo = 1e9, hi = -1e9;
    std::size_t most = 0;
    for (int i = 0; i < n; ++i) {
        v += step(random);
        const double reading = i == spike ? 80.0 : i == dip ? -30.0 : v;
        t.add(i * 2.6, reading);
        sum += reading;
        lo = std::min(lo, reading);
        hi = std::max(hi, reading);
        // The most capacity the bucket vector ever had, checked below against one allocation.
        most = std::max(most, t.buckets().capacity());
    }
    const std::vector<TrendBucket> &b = t.buckets();
    EXPECT_LE(b.size(), TrendSeries::kDefaultCapacity);
    EXPECT_GE(b.size(), TrendSeries::kDefaultCapacity / 2);
    EXPECT_LE(most, TrendSeries::kDefaultCapacity + 1); // no allocation beyond the first
    EXPECT_EQ(t.count(), n);
    EXPECT_EQ(t.min(), -30.0);
    EXPECT_EQ(t.max(), 80.0);
    std::int64_t counted = 0;
    double weighted = 0, bucketMin = 1e9, bucketMax = -1e9;
    for (std::size_t i = 0; i < b.size(); ++i) {
        counted += b[i].count;
        weighted += b[i].sum;
        bucketMin = std::min(bucketMin, b[i].min);
        bucketMax = std::max(bucketMax, b[i].max);
        EXPECT_LE(b[i].min, b[i].mean());
        EXPECT_LE(b[i].mean(), b[i].max);
        if (i > 0) {
            // Buckets must not overlap in time: each starts after the previous one ends.
            EXPECT_GT(b[i].first, b[i - 1].last);
        }
    }
    EXPECT_EQ(counted, n);
    EXPECT_NEAR(weighted / n, sum / n, 1e-9);
    EXPECT_EQ(bucketMin, lo);
    EXPECT_EQ(bucketMax, hi);
    EXPECT_EQ(b.front().first, 0.0);
    EXPECT_EQ(b.back().last, (n - 1) * 2.6);

    // Its chart: one point a bucket for the mean, two for the band, the band reaching the true
    // extremes on the axis of round values from -40 to 80 (y 40..350); and small.
    const std::string svg = svgChart({{"", t}}, "month", kStart);
    const auto mean = pointsOf(svg, "polyline");
    const auto band = pointsOf(svg, "polygon");
    EXPECT_EQ(mean.size(), b.size());
    EXPECT_EQ(band.size(), 2 * b.size());
    // SVG y grows downwards, so the smallest y is the highest value. With the axis from -40 (y
    // 350) to 80 (y 40), -30 lies at 350 - 10 / 120 * 310 = 324.17, written 324.2.
    double top = 1e9, bottom = -1e9;
    for (const auto &[x, y] : band) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    EXPECT_EQ(top, 40.0);     // 80 °C
    EXPECT_EQ(bottom, 324.2); // -30 °C
    EXPECT_NE(svg.find(">-40</text>"), std::string::npos);
    EXPECT_NE(svg.find(">80</text>"), std::string::npos);
    EXPECT_LT(svg.size(), 200'000u);
}

// However many stations: the points drawn stay within the chart's budget.
TEST(TrendChart, ManySeriesShareOneBudgetOfPoints)
{
    std::vector<Series> series;
    // 64 series of 20 000 readings each, far more than the budget can draw one by one.
    for (int s = 0; s < 64; ++s) {
        TrendSeries t;
        for (int i = 0; i < 20'000; ++i)
            t.add(i, 20 + s * 0.1 + (i % 7) * 0.01);
        series.push_back({"COM1 station " + std::to_string(s + 1), t});
    }
    const std::string svg = svgChart(series, "bus", kStart);
    std::size_t points = 0, from = 0;
    for (int s = 0; s < 64; ++s) {
        const auto line = pointsOf(svg, "polyline", from);
        EXPECT_LE(line.size(), kChartBuckets / 64) << s;
        points += line.size();
        // Moves past the polyline just read, so the next call finds the following series.
        from = svg.find("<polyline ", from) + 1;
    }
    EXPECT_LE(points, kChartBuckets);
    EXPECT_LT(svg.size(), 200'000u);
}

TEST(TrendChart, DrawsEverySeriesWithALegendOnlyForSeveral)
{
    const std::string one =
        svgChart({{"", trendOf({{0, 20}, {10, 22}})}}, "TMX27K temperature, COM1", kStart);
    EXPECT_EQ(one.rfind("<?xml", 0), 0u);
    EXPECT_TRUE(one.ends_with("</svg>\n"));
    EXPECT_NE(one.find(">TMX27K temperature, COM1</text>"), std::string::npos);
    // Time 0..10 s over x 70..780, 22 at the top (y 40), 20 at the bottom (y 350).
    EXPECT_NE(one.find("points=\"70.0,350.0 780.0,40.0\""), std::string::npos) << one;
    EXPECT_EQ(one.find("stroke-width=\"3\""), std::string::npos); // no legend
    EXPECT_EQ(one.find("<polygon"), std::string::npos);           // readings apart: no band

    const std::string two =
        svgChart({{"COM1 station 1", trendOf({{0, 20}})}, {"<odd> & \"name\"", trendOf({{5, 20}})}},
                 "a < b", kStart);
    EXPECT_NE(two.find(">a &lt; b</text>"), std::string::npos);
    EXPECT_NE(two.find(">&lt;odd&gt; &amp; &quot;name&quot;</text>"), std::string::npos);
    EXPECT_NE(two.find("stroke=\"#06c\""), std::string::npos);
    // A steady reading lies in the middle of the axis; a reading alone is a dot.
    EXPECT_NE(two.find("<circle cx=\"70.0\" cy=\"195.0\""), std::string::npos) << two;

    // With no series the chart still has its frame and closing tag, and no line.
    const std::string none = svgChart({}, "nothing", kStart);
    EXPECT_EQ(none.find("<polyline"), std::string::npos);
    EXPECT_TRUE(none.ends_with("</svg>\n"));
}

// However wide the buckets grow, an outage stays a break: no stretch of the line crosses five
// muted minutes of 10 000 s, at the finest width and at the coarsest, and the outage is a band.
// The outage of 14 missed replies in 3 s that a short run once drew as a ramp is one too.
TEST(TrendChart, AnOutageStaysABreakAtEveryWidth)
{
    struct Case
    {
        std::size_t capacity;
        int readings;
        double step, outageFrom, outageTo;
    };
    // The capacities run from wide buckets to eight in all, the last case a short run at 0.2 s
    // steps.
    const Case cases[] = {
        {4096, 10'000, 1, 5000, 5300}, {512, 10'000, 1, 5000, 5300}, {48, 10'000, 1, 5000, 5300},
        {8, 10'000, 1, 5000, 5300},    {512, 100, 0.2, 10.2, 13.0},
    };
    for (const Case &c : cases) {
        TrendSeries t(c.capacity);
        for (int i = 0; i < c.readings; ++i) {
            const double s = i * c.step;
            // The tolerance keeps readings whose time i * step misses an outage bound by a
            // rounding error in the outage.
            if (s >= c.outageFrom - 1e-9 && s <= c.outageTo + 1e-9)
                t.miss(s);
            else
                t.add(s, 21.4 + (i % 50) * 0.17);
        }
        const std::string svg = svgChart({{"", t}}, "outage", kStart);
        const double span = (c.readings - 1) * c.step;
        // The outage maps onto x over the width of 710. For 5000 to 5300 s of a 9999 s span, from
        // is 70 + 5000 / 9999 * 710 = 425.0 and to is 446.3.
        const double from = 70 + c.outageFrom / span * 710, to = 70 + c.outageTo / span * 710;
        int lines = 0;
        for (std::size_t at = svg.find("<polyline "); at != std::string::npos;
             at = svg.find("<polyline ", at + 1), ++lines) {
            const auto points = pointsOf(svg, "polyline", at);
            for (std::size_t i = 1; i < points.size(); ++i)
                EXPECT_FALSE(points[i - 1].first < to - 1 && points[i].first > from + 1)
                    << c.capacity << ": " << points[i - 1].first << ".." << points[i].first;
        }
        // At least two polylines: the line is broken around the outage, not drawn through it.
        EXPECT_GE(lines, 2) << c.capacity;
        EXPECT_NE(svg.find("<rect class=\"outage\""), std::string::npos) << c.capacity;
    }
}

TEST(TrendChart, FiguresRoundHalvesAwayFromZero)
{
    struct Case
    {
        double value;
        int decimals;
        const char *text;
    };
    // Halves round away from zero when the double holds them exactly: 12.125 and -0.125. 2.675 and
    // 9.995 are stored a little below, so they round down.
    const Case cases[] = {
        {12.125, 2, "12.13"}, {0.375, 2, "0.38"}, {-0.125, 2, "-0.13"}, {2.675, 2, "2.67"},
        {9.995, 2, "9.99"},   {99.5, 0, "100"},   {-9.96, 1, "-10.0"},  {25.3, 1, "25.3"},
        {0, 2, "0.00"},       {760, 1, "760.0"},  {1e-7, 2, "0.00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(production::fixed(c.value, c.decimals), c.text) << c.value;
}
