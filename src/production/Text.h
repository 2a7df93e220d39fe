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
// Fields of one CSV record: quoted fields may hold commas, doubled quotes and line breaks.
std::vector<std::string> csvFields(std::string_view line);
// The record of a CSV text that starts at `at`, without its line end, and `at` moved past it; a
// line break inside a quoted field belongs to the record (RFC 4180). False at the end.
bool nextCsvRecord(std::string_view text, std::size_t &at, std::string_view &record);
// A CSV field: quoted when it holds a comma, a quote or a line break, so that a port path with a
// newline in it stays one field of one row.
std::string csvField(const std::string &text);
// Text for XML content and attributes: & < > " escaped.
std::string xmlEscaped(std::string_view text);
// The local time now, "2024-05-01T14:03:07" (with milliseconds ".123").
std::string localTimestamp(bool milliseconds = false);

} // namespace production
