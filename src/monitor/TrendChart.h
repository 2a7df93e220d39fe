#pragma once

// The monitor's trend chart as plain SVG: frame, ticks with labels on both axes, axis titles, one
// line a series (the mean of each bucket of its trend) over a pale band from each bucket's
// minimum to its maximum, and a legend when there are several. The series are bounded, and all
// of them together are drawn with at most kChartBuckets buckets, so the file stays small (under
// 200 kB) however long the monitor ran and however many stations it read.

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

std::string svgChart(const std::vector<Series> &series, const std::string &title);

} // namespace monitor
