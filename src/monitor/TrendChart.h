#pragma once

// The monitor's trend chart as plain SVG: local clock time across and degrees Celsius up, both
// with ticks at round values (ChartAxis.h), one line a series (the mean of each bucket of its
// trend) over a pale band from each bucket's minimum to its maximum. The line breaks wherever a
// reading is missing and a long outage is a grey band; the legend, when there are several
// series or a band, lies right of the plot, and a series that never had a reading is listed
// there as "no reply" and not drawn. The series are bounded, and all of them together are drawn
// with at most kChartBuckets buckets, so the file stays small (under 200 kB) however long the
// monitor ran and however many stations it read.

#include "TrendSeries.h"

#include <string>
#include <vector>

namespace monitor {

struct Series
{
    std::string name; // in the legend; one series alone has none
    TrendSeries trend;
};

// Buckets drawn over all series; a series gets its share, but at least kChartMinBuckets.
constexpr std::size_t kChartBuckets = 3072;
constexpr std::size_t kChartMinBuckets = 8;

// `startEpoch`: the wall-clock time (seconds since 1970 UTC) of the series' time 0.
std::string svgChart(const std::vector<Series> &series, const std::string &title,
                     double startEpoch);

} // namespace monitor
