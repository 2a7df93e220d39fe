#include "TrendChart.h"

#include "ChartAxis.h"
#include "production/Text.h"

#include <algorithm>
#include <cmath>

namespace monitor {

using production::fixed;
using production::joined;
using production::shortest;
using production::xmlEscaped;

namespace {

// One series as drawn: a point a bucket with readings, NaN where readings are missing, and the
// bucket's extremes beside each point for the pale band.
struct Drawn
{
    std::vector<TracePoint> trace;
    std::vector<std::pair<double, double>> extremes;
    bool spread = false; // some bucket holds readings that differ
};

// `longGap`: an outage inside a bucket at least this long splits its point in two, the mean
// drawn at either end of the outage, so that the line never crosses it.
Drawn drawnOf(const TrendSeries &t, double longGap)
{
    Drawn d;
    auto add = [&d](double seconds, double value, double min, double max) {
        d.trace.push_back({seconds, value});
        d.extremes.emplace_back(min, max);
    };
    for (const TrendBucket &b : t.buckets()) {
        if (b.count == 0) {
            add((b.missFirst + b.missLast) / 2, NAN, NAN, NAN);
            continue;
        }
        // A miss before the bucket's first reading or after its last one breaks the line there;
        // a short one among its readings is finer than the chart can show.
        if (b.missBefore())
            add(b.missFirst, NAN, NAN, NAN);
        if (b.gapTo - b.gapFrom >= longGap) {
            add(b.gapFrom, b.mean(), b.min, b.max);
            add((b.gapFrom + b.gapTo) / 2, NAN, NAN, NAN);
            add(b.gapTo, b.mean(), b.min, b.max);
        } else {
            add(b.middle(), b.mean(), b.min, b.max);
        }
        d.spread = d.spread || b.min < b.max;
        if (b.missAfter())
            add(b.missLast, NAN, NAN, NAN);
    }
    return d;
}

} // namespace

std::string svgChart(const std::vector<Series> &given, const std::string &title, double startEpoch)
{
    static const char *const colours[] = {"#c00", "#06c", "#090", "#c60",
                                          "#909", "#099", "#666", "#960"};
    const std::size_t share =
        std::max(kChartMinBuckets, kChartBuckets / std::max<std::size_t>(1, given.size()));
    std::vector<TrendSeries> coarse;
    double tFirst = INFINITY, tLast = -INFINITY, vMin = INFINITY, vMax = -INFINITY;
    bool anyReading = false;
    for (const Series &s : given) {
        coarse.push_back(s.trend.coarsened(share));
        for (const TrendBucket &b : coarse.back().buckets()) {
            tFirst = std::min(tFirst, b.start());
            tLast = std::max(tLast, b.end());
        }
        if (!s.trend.empty()) {
            vMin = std::min(vMin, s.trend.min());
            vMax = std::max(vMax, s.trend.max());
            anyReading = true;
        }
    }
    if (tFirst > tLast)
        tFirst = tLast = 0;
    // From the start of monitoring, and a second at least.
    const double t0 = std::min(tFirst, 0.0), t1 = std::max(tLast, t0 + 1);
    std::vector<Drawn> drawn;
    for (const TrendSeries &t : coarse)
        drawn.push_back(drawnOf(t, kBandFraction * (t1 - t0)));
    const ValueAxis values = valueAxis(anyReading ? vMin : 0, anyReading ? vMax : 1, 8);
    const ClockAxis clock = clockAxis(startEpoch + t0, startEpoch + t1, 8);

    // Which outages show as bands, and whether the legend needs a line for them.
    std::vector<std::vector<Outage>> bands(drawn.size());
    bool anyBand = false;
    for (std::size_t i = 0; i < drawn.size(); ++i)
        for (const Outage &o : breakAtGaps(drawn[i].trace).outages)
            if (shadedOutage(o, t1 - t0)) {
                bands[i].push_back(o);
                anyBand = true;
            }

    // The legend goes right of the plot, never over it: a line a station when there are
    // several, and one for the outage band.
    struct LegendRow
    {
        std::string text;
        std::string swatch; // "line:<colour>", "band" or "" for a station that never answered
    };
    std::vector<LegendRow> legend;
    if (given.size() > 1)
        for (std::size_t i = 0; i < given.size(); ++i)
            legend.push_back(given[i].trend.empty() ? LegendRow{given[i].name + ": no reply", ""}
                                                    : LegendRow{given[i].name, colours[i % 8]});
    if (anyBand)
        legend.push_back({"no reading", "band"});
    std::size_t longest = 0;
    for (const LegendRow &r : legend)
        longest = std::max(longest, r.text.size());
    // About 7 px a character at the chart's 12 px sans-serif.
    const double legendWidth =
        legend.empty() ? 0 : 44 + 7 * static_cast<double>(std::min<std::size_t>(longest, 40));

    const double left = 70, right = 20, top = 40, bottom = 74, pw = 710, rowHeight = 16;
    const double ph = std::max(310.0, rowHeight * static_cast<double>(legend.size()) + 8);
    const double w = left + pw + right + legendWidth, h = top + ph + bottom;
    auto x = [&](double t) { return left + (t - t0) / (t1 - t0) * pw; };
    auto y = [&](double v) { return top + (values.hi - v) / (values.hi - values.lo) * ph; };
    auto n = [](double v) { return fixed(v, 1); };
    auto point = [&](double t, double v) { return n(x(t)) + ',' + n(y(v)); };
    const std::string W = shortest(w), H = shortest(h);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      W + "\" height=\"" + H + "\" viewBox=\"0 0 " + W + " " + H +
                      "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + shortest(left + pw / 2) +
           "\" y=\"24\" text-anchor=\"middle\" font-size=\"16\">" + xmlEscaped(title) + "</text>\n";
    for (const std::vector<Outage> &list : bands)
        for (const Outage &o : list)
            svg += "<rect class=\"outage\" x=\"" + n(x(o.from)) + "\" y=\"" + n(top) +
                   "\" width=\"" + n(std::max(x(o.to) - x(o.from), 1.0)) + "\" height=\"" + n(ph) +
                   "\" fill=\"#999\" fill-opacity=\"0.3\"/>\n";
    for (const double v : values.ticks)
        svg += "<line x1=\"" + n(left) + "\" y1=\"" + n(y(v)) + "\" x2=\"" + n(left + pw) +
               "\" y2=\"" + n(y(v)) + "\" stroke=\"#eee\"/><text x=\"" + n(left - 6) + "\" y=\"" +
               n(y(v) + 4) + "\" text-anchor=\"end\">" + values.label(v) + "</text>\n";
    for (const ClockTick &tick : clock.ticks) {
        const double xx = x(tick.epoch - startEpoch);
        svg += "<line x1=\"" + n(xx) + "\" y1=\"" + n(top) + "\" x2=\"" + n(xx) + "\" y2=\"" +
               n(top + ph) + "\" stroke=\"#eee\"/><text x=\"" + n(xx) + "\" y=\"" +
               n(top + ph + 16) + "\" text-anchor=\"middle\">" + tick.label + "</text>\n";
        if (!tick.context.empty())
            svg += "<text x=\"" + n(xx) + "\" y=\"" + n(top + ph + 31) +
                   "\" text-anchor=\"middle\">" + tick.context + "</text>\n";
    }
    svg += "<rect x=\"" + shortest(left) + "\" y=\"" + shortest(top) + "\" width=\"" +
           shortest(pw) + "\" height=\"" + shortest(ph) + "\" fill=\"none\" stroke=\"black\"/>\n";
    svg += "<text x=\"" + shortest(left + pw / 2) + "\" y=\"" + shortest(h - 10) +
           "\" text-anchor=\"middle\">local time (" + xmlEscaped(clock.zone) + ")</text>\n";
    const std::string midY = shortest(top + ph / 2);
    svg += "<text x=\"16\" y=\"" + midY + "\" text-anchor=\"middle\" transform=\"rotate(-90 16 " +
           midY + ")\">temperature (°C)</text>\n";
    if (!anyReading)
        svg += "<text x=\"" + shortest(left + pw / 2) + "\" y=\"" + midY +
               "\" text-anchor=\"middle\" fill=\"#666\">no reply</text>\n";
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const std::string colour = colours[i % 8];
        const Drawn &d = drawn[i];
        for (const auto &[first, end] : breakAtGaps(d.trace).runs) {
            // The band only where buckets hold readings that differ: a short run is drawn as
            // its readings, one point each.
            if (d.spread && end - first > 1) {
                std::vector<std::string> band;
                for (std::size_t k = first; k < end; ++k)
                    band.push_back(point(d.trace[k].t, d.extremes[k].second));
                for (std::size_t k = end; k-- > first;)
                    band.push_back(point(d.trace[k].t, d.extremes[k].first));
                svg += "<polygon fill=\"" + colour + "\" fill-opacity=\"0.25\" points=\"" +
                       joined(band, ' ') + "\"/>\n";
            }
            if (end - first == 1) {
                // A reading alone between gaps still shows.
                svg += "<circle cx=\"" + n(x(d.trace[first].t)) + "\" cy=\"" +
                       n(y(d.trace[first].value)) + "\" r=\"2\" fill=\"" + colour + "\"/>\n";
                continue;
            }
            std::vector<std::string> points;
            for (std::size_t k = first; k < end; ++k)
                points.push_back(point(d.trace[k].t, d.trace[k].value));
            svg += "<polyline fill=\"none\" stroke=\"" + colour +
                   "\" stroke-width=\"1.5\" points=\"" + joined(points, ' ') + "\"/>\n";
        }
    }
    const double legendX = left + pw + right;
    for (std::size_t r = 0; r < legend.size(); ++r) {
        const double rowY = top + 12 + rowHeight * static_cast<double>(r);
        const LegendRow &row = legend[r];
        if (row.swatch == "band")
            svg += "<rect x=\"" + n(legendX) + "\" y=\"" + n(rowY - 9) +
                   "\" width=\"20\" height=\"10\" fill=\"#999\" fill-opacity=\"0.3\"/>";
        else if (!row.swatch.empty())
            svg += "<line x1=\"" + n(legendX) + "\" y1=\"" + n(rowY - 4) + "\" x2=\"" +
                   n(legendX + 20) + "\" y2=\"" + n(rowY - 4) + "\" stroke=\"" + row.swatch +
                   "\" stroke-width=\"3\"/>";
        svg += "<text x=\"" + n(legendX + 26) + "\" y=\"" + n(rowY) + "\"" +
               (row.swatch.empty() ? " fill=\"#666\"" : "") + ">" + xmlEscaped(row.text) +
               "</text>\n";
    }
    svg += "</svg>\n";
    return svg;
}

} // namespace monitor
