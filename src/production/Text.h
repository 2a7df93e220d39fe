#pragma once

// Small text helpers of this library.

#include "cliutil/Text.h"

#include <string>
#include <string_view>
#include <vector>

namespace production {

// Without blanks (spaces, tabs, line ends) at either end.
std::string_view trimmed(std::string_view text);
std::string lower(std::string_view text);
// `value` with `decimals` digits after the point, as the command line prints its numbers.
using cliutil::fixed;
// A number in its shortest form: 800 -> "800", 0.5 -> "0.5".
std::string shortest(double value);
std::string joined(const std::vector<std::string> &parts, char separator);
// Fields of one CSV line: quoted fields may hold commas and doubled quotes.
std::vector<std::string> csvFields(std::string_view line);
// A CSV field: quoted when it holds a comma or a quote.
std::string csvField(const std::string &text);
// Text for XML content and attributes: & < > " escaped.
std::string xmlEscaped(std::string_view text);
// The local time now, "2024-05-01T14:03:07" (with milliseconds ".123").
std::string localTimestamp(bool milliseconds = false);

} // namespace production
