/*
 * Checks per-station monitoring: a StationLog adds up each poll's counter differences and keeps a
 * plotted sample only for a real reading, summarize turns the totals and round trips into one
 * line, answered reports when a station goes silent or comes back, and svgChart and fixed draw and
 * format the trend.
 */
#include "production/MonitorStats.h"
#include "production/Text.h"
#include "production/TrendChart.h"

#include <gtest/gtest.h>

using namespace production;

TEST(MonitorStats, EachStationCountsItsOwnReadsAndPlotsOnlyRealReadings)
{
    StationLog st(5);
    const Counts engineBefore{10, 8, 1, 1, 0, 0};
    const Counts engineAfter{12, 9, 2, 1, 0, 0}; // one retry: two tries, one answered
    // The engine's counters are cumulative, so each poll records the difference, here
    // {2,1,1,0,0,0}; added to the three rows below, this gives {5,3,2,0,0,0}.
    st.record(engineAfter - engineBefore, 1.0, 20.5, 253);
    st.record({1, 1, 0, 0, 0, 0}, 2.0, 10.0, -2048); // the sensor failed: counted, not plotted
    // With no round trip and no reading, the poll counts as a request that timed out and is
    // neither timed nor plotted.
    st.record({1, 0, 1, 0, 0, 0}, 3.0, std::nullopt, std::nullopt);
    st.record({1, 1, 0, 0, 0, 0}, 4.0, 30.0, -5);
    EXPECT_EQ(st.counts(), (Counts{5, 3, 2, 0, 0, 0}));
    ASSERT_EQ(st.samples().size(), 2u);
    // Readings are kept in tenths of a degree: 253 becomes 25.3 and -5 becomes -0.5.
    EXPECT_DOUBLE_EQ(st.samples()[0].celsius, 25.3);
    EXPECT_DOUBLE_EQ(st.samples()[1].celsius, -0.5);
    EXPECT_DOUBLE_EQ(st.samples()[1].seconds, 4.0);

    // The second argument appears as the port-lost count; round trips of 20.5, 10 and 30 give min
    // 10, median 20.5 and max 30, and an empty log prints zeros.
    const Summary s = summarize(st, 2);
    EXPECT_EQ(s.text(), "requests 5, good 3, timeouts 2, CRC errors 0, exceptions 0, other 0, "
                        "port lost 2; round trip ms min 10.00 median 20.50 max 30.00");
    EXPECT_EQ(summarize(StationLog(1), 0).text(),
              "requests 0, good 0, timeouts 0, CRC errors 0, exceptions 0, other 0, port lost 0; "
              "round trip ms min 0.00 median 0.00 max 0.00");
}

TEST(MonitorStats, SilenceIsSaidOnceEachWayAndAPortErrorSaysNothingOfTheStation)
{
    struct Step
    {
        bool ok, portError;
        bool said, silentAfter;
    };
    // Traced: the first failure is said and makes the station silent; a second failure is not said
    // again; a port error changes nothing either way; the next good reply is said once and ends
    // the silence.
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

TEST(TrendChart, DrawsEverySeriesWithALegendOnlyForSeveral)
{
    const std::string one = svgChart({{"", {{0, 20}, {10, 22}}}}, "TMX27K temperature, COM1");
    EXPECT_EQ(one.rfind("<?xml", 0), 0u);
    EXPECT_TRUE(one.ends_with("</svg>\n"));
    EXPECT_NE(one.find(">TMX27K temperature, COM1</text>"), std::string::npos);
    // Time 0..10 s over x 70..780, 22 at the top (y 40), 20 at the bottom (y 350).
    EXPECT_NE(one.find("points=\"70.00,350.00 780.00,40.00\""), std::string::npos) << one;
    EXPECT_EQ(one.find("stroke-width=\"3\""), std::string::npos); // no legend

    const std::string two =
        svgChart({{"COM1 station 1", {{0, 20}}}, {"<odd> & \"name\"", {{5, 20}}}}, "a < b");
    // The title and the series names are XML-escaped.
    EXPECT_NE(two.find(">a &lt; b</text>"), std::string::npos);
    EXPECT_NE(two.find(">&lt;odd&gt; &amp; &quot;name&quot;</text>"), std::string::npos);
    EXPECT_NE(two.find("stroke=\"#06c\""), std::string::npos);
    // A steady reading lies in the middle of a degree's height.
    EXPECT_NE(two.find("points=\"70.00,195.00\""), std::string::npos) << two;

    const std::string none = svgChart({}, "nothing");
    // With no series, the chart still closes as a whole document but draws no line.
    EXPECT_EQ(none.find("<polyline"), std::string::npos);
    EXPECT_TRUE(none.ends_with("</svg>\n"));
}

TEST(TrendChart, FiguresRoundHalvesAwayFromZero)
{
    struct Case
    {
        double value;
        int decimals;
        const char *text;
    };
    // 12.125, 0.375 and -0.125 are exact in binary and round away from zero; 2.675 and 9.995 are
    // stored slightly below the decimal value, so they round down.
    const Case cases[] = {
        {12.125, 2, "12.13"}, {0.375, 2, "0.38"}, {-0.125, 2, "-0.13"}, {2.675, 2, "2.67"},
        {9.995, 2, "9.99"},   {99.5, 0, "100"},   {-9.96, 1, "-10.0"},  {25.3, 1, "25.3"},
        {0, 2, "0.00"},       {760, 1, "760.0"},  {1e-7, 2, "0.00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fixed(c.value, c.decimals), c.text) << c.value;
}
