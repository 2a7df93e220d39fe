#pragma once

// The monitor's trend chart as plain SVG: frame, ticks with labels on both axes, axis titles, one
// line a series, and a legend when there are several.

#include "MonitorStats.h"

#include <string>
#include <vector>

namespace production {

struct Series
{
    std::string name; // in the legend; one series alone has none
    std::vector<Sample> samples;
};

std::string svgChart(const std::vector<Series> &series, const std::string &title);

} // namespace production
