// The SVG chart as a picture: rasterized with rsvg-convert and looked at pixel by pixel, on fixed
// series in a fixed zone.

#include "monitor/MonitorStats.h"
#include "monitor/TrendChart.h"
#include "support/LocalZone.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <fstream>

using namespace monitor;

namespace {

// 2026-12-14 11:38:48 UTC, 12:38:48 in Berlin.
constexpr double kStart = 1797248328;

QImage rasterized(const std::string &svg, const QTemporaryDir &dir, const char *name)
{
    const QString in = dir.filePath(QString(name) + ".svg"),
                  out = dir.filePath(QString(name) + ".png");
    std::ofstream(in.toStdString()) << svg;
    QProcess p;
    p.start("rsvg-convert", {"-o", out, in});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return QImage(out);
}

// What a pixel shows: a line's colour, also where antialiasing blends it at its edges, or the
// outage band's flat grey (#999 at 30 % over white), which no grid line or pale band matches.
bool firstLine(QColor c) // #c00
{
    return c.red() - c.green() > 100 && c.red() - c.blue() > 100;
}
bool secondLine(QColor c) // #06c
{
    return c.blue() - c.red() > 100;
}
bool outage(QColor c)
{
    return std::abs(c.red() - 224) + std::abs(c.green() - 224) + std::abs(c.blue() - 224) < 12;
}

// Pixels that look so in the column at x, between rows top and bottom.
int inColumn(const QImage &image, int x, int top, int bottom, bool (*looks)(QColor))
{
    int n = 0;
    for (int y = top; y < bottom; ++y)
        n += looks(image.pixelColor(x, y));
    return n;
}

} // namespace

// An hour at one reading a second with the module muted for five minutes, as the monitor records
// it: clock times on the axis, the line stops at the outage and starts again after it, never
// bridging it, and the outage is a band explained in the legend beside the plot.
TEST(TrendChartPicture, AnHourWithAMutedStretchShowsTheGapAsABand)
{
    const LocalZone berlin("Europe/Berlin");
    StationLog st(1);
    for (int s = 0; s <= 3600; ++s) {
        const bool muted = s >= 1500 && s < 1800;
        const auto tenths = static_cast<std::int16_t>(std::lround(210 + 20 * std::sin(s / 600.0)));
        st.record({1, muted ? 0 : 1, muted ? 1 : 0, 0, 0, 0}, s, std::nullopt,
                  muted ? std::nullopt : std::optional<std::int16_t>(tenths));
    }
    const std::string svg = svgChart({{"", st.trend()}}, "one hour", kStart);
    // Clock times with the zone, not seconds since the start.
    EXPECT_NE(svg.find(">13:00</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">2026-12-14</text>"), std::string::npos);
    EXPECT_NE(svg.find("local time (UTC+01:00 CET)"), std::string::npos);
    EXPECT_NE(svg.find(">no reading</text>"), std::string::npos);

    QTemporaryDir dir;
    const QImage image = rasterized(svg, dir, "hour");
    ASSERT_FALSE(image.isNull()) << "rsvg-convert failed";
    // The plot's frame: x 70..780 over 0..3600 s, y 40..350.
    auto column = [](double s) { return int(std::lround(70 + s / 3600 * 710)); };
    struct Column
    {
        double s;
        bool line, band;
    };
    const Column columns[] = {
        {300, true, false},  {1400, true, false}, {1560, false, true}, {1650, false, true},
        {1740, false, true}, {2000, true, false}, {3300, true, false},
    };
    for (const Column &c : columns) {
        EXPECT_EQ(inColumn(image, column(c.s), 42, 348, firstLine) > 0, c.line) << c.s;
        EXPECT_EQ(inColumn(image, column(c.s), 42, 348, outage) > 100, c.band) << c.s;
    }
    // The legend is right of the plot: its band sample is there, and the plot holds no text.
    int legend = 0;
    for (int x = 790; x < image.width(); ++x)
        legend += inColumn(image, x, 40, 80, outage);
    EXPECT_GT(legend, 50);
}

// Two stations, one never answered: it is listed as "no reply" and nothing of it is drawn; the
// legend stays right of the plot.
TEST(TrendChartPicture, AStationThatNeverAnsweredIsListedNotDrawn)
{
    const LocalZone berlin("Europe/Berlin");
    StationLog answers(1), silent(2);
    for (int s = 0; s < 60; ++s) {
        answers.record({1, 1, 0, 0, 0, 0}, s, std::nullopt, std::int16_t(250 + s % 5));
        silent.record({1, 0, 1, 0, 0, 0}, s + 0.5, std::nullopt, std::nullopt);
    }
    const std::string svg = svgChart(
        {{"COM1 station 1", answers.trend()}, {"COM1 station 2", silent.trend()}}, "bus", kStart);
    EXPECT_NE(svg.find(">COM1 station 2: no reply</text>"), std::string::npos) << svg;
    QTemporaryDir dir;
    const QImage image = rasterized(svg, dir, "bus");
    ASSERT_FALSE(image.isNull());
    int first = 0, second = 0, firstOutside = 0;
    for (int x = 0; x < image.width(); ++x) {
        const bool inPlot = x > 70 && x < 780;
        first += inPlot ? inColumn(image, x, 41, 349, firstLine) : 0;
        firstOutside += inPlot ? 0 : inColumn(image, x, 0, image.height(), firstLine);
        second += inColumn(image, x, 0, image.height(), secondLine);
    }
    EXPECT_GT(first, 500);
    EXPECT_GT(firstOutside, 20); // its legend sample, right of the plot
    EXPECT_EQ(second, 0);
}
