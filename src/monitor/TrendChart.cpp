#include "TrendChart.h"

#include "production/Text.h"

#include <algorithm>

namespace monitor {

using production::fixed;
using production::joined;
using production::shortest;
using production::xmlEscaped;

std::string svgChart(const std::vector<Series> &given, const std::string &title)
{
    static const char *const colours[] = {"#c00", "#06c", "#090", "#c60",
                                          "#909", "#099", "#666", "#960"};
    const std::size_t share =
        std::max(kChartMinBuckets, kChartBuckets / std::max<std::size_t>(1, given.size()));
    std::vector<TrendSeries> drawn;
    for (const Series &s : given)
        drawn.push_back(s.trend.coarsened(share));
    const double w = 800, h = 400, left = 70, right = 20, top = 40, bottom = 50;
    const double pw = w - left - right, ph = h - top - bottom;
    double tMax = 1, vMin = 0, vMax = 1;
    bool any = false;
    for (const TrendSeries &t : drawn) {
        if (t.empty())
            continue;
        tMax = std::max(tMax, t.buckets().back().last);
        vMin = any ? std::min(vMin, t.min()) : t.min();
        vMax = any ? std::max(vMax, t.max()) : t.max();
        any = true;
    }
    // A steady reading still gets a degree of height, so that it shows as a line in the middle.
    if (vMax - vMin < 1) {
        const double mid = (vMax + vMin) / 2;
        vMin = mid - 0.5;
        vMax = mid + 0.5;
    }
    auto x = [&](double t) { return left + t / tMax * pw; };
    auto y = [&](double v) { return top + (vMax - v) / (vMax - vMin) * ph; };
    auto n = [](double v, int decimals = 1) { return fixed(v, decimals); };
    auto point = [&](double t, double v) { return n(x(t)) + ',' + n(y(v)); };
    const std::string W = shortest(w), H = shortest(h);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      W + "\" height=\"" + H + "\" viewBox=\"0 0 " + W + " " + H +
                      "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + shortest(w / 2) + "\" y=\"24\" text-anchor=\"middle\" font-size=\"16\">" +
           xmlEscaped(title) + "</text>\n";
    svg += "<rect x=\"" + shortest(left) + "\" y=\"" + shortest(top) + "\" width=\"" +
           shortest(pw) + "\" height=\"" + shortest(ph) + "\" fill=\"none\" stroke=\"black\"/>\n";
    for (int i = 0; i <= 5; ++i) {
        const double t = tMax * i / 5, v = vMin + (vMax - vMin) * i / 5;
        svg += "<line x1=\"" + n(x(t)) + "\" y1=\"" + n(top) + "\" x2=\"" + n(x(t)) + "\" y2=\"" +
               n(top + ph) + "\" stroke=\"#ccc\"/><text x=\"" + n(x(t)) + "\" y=\"" +
               n(top + ph + 16) + "\" text-anchor=\"middle\">" + n(t, 0) + "</text>\n";
        svg += "<line x1=\"" + n(left) + "\" y1=\"" + n(y(v)) + "\" x2=\"" + n(left + pw) +
               "\" y2=\"" + n(y(v)) + "\" stroke=\"#ccc\"/><text x=\"" + n(left - 6) + "\" y=\"" +
               n(y(v) + 4) + "\" text-anchor=\"end\">" + n(v, 2) + "</text>\n";
    }
    svg += "<text x=\"" + shortest(left + pw / 2) + "\" y=\"" + shortest(h - 10) +
           "\" text-anchor=\"middle\">time (s)</text>\n";
    const std::string midY = shortest(top + ph / 2);
    svg += "<text x=\"16\" y=\"" + midY + "\" text-anchor=\"middle\" transform=\"rotate(-90 16 " +
           midY + ")\">temperature (°C)</text>\n";
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const std::string colour = colours[i % 8];
        const std::vector<TrendBucket> &buckets = drawn[i].buckets();
        // The band only where buckets hold readings that differ: a short run is drawn as its
        // readings, one point each.
        if (std::any_of(buckets.begin(), buckets.end(),
                        [](const TrendBucket &b) { return b.min < b.max; })) {
            std::vector<std::string> band;
            for (const TrendBucket &b : buckets)
                band.push_back(point(b.middle(), b.max));
            for (auto b = buckets.rbegin(); b != buckets.rend(); ++b)
                band.push_back(point(b->middle(), b->min));
            svg += "<polygon fill=\"" + colour + "\" fill-opacity=\"0.25\" points=\"" +
                   joined(band, ' ') + "\"/>\n";
        }
        std::vector<std::string> points;
        for (const TrendBucket &b : buckets)
            points.push_back(point(b.middle(), b.mean()));
        svg += "<polyline fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1.5\" points=\"" +
               joined(points, ' ') + "\"/>\n";
        if (drawn.size() > 1) {
            const double row = 16 * static_cast<double>(i);
            svg += "<line x1=\"" + n(left + pw - 150) + "\" y1=\"" + n(top + 14 + row) +
                   "\" x2=\"" + n(left + pw - 130) + "\" y2=\"" + n(top + 14 + row) +
                   "\" stroke=\"" + colour + "\" stroke-width=\"3\"/><text x=\"" +
                   n(left + pw - 124) + "\" y=\"" + n(top + 18 + row) + "\">" +
                   xmlEscaped(given[i].name) + "</text>\n";
        }
    }
    svg += "</svg>\n";
    return svg;
}

} // namespace monitor
