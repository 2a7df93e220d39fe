#pragma once

// Small text helpers of this library.

#include "cliutil/Text.h"

#include <chrono>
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
// A CSV field of free text (a port name, a value read back, a reason) for a file that people open
// in a spreadsheet: text that a spreadsheet would take as a formula (it begins with = + - @, a tab
// or a CR) gets a ' in front, so that a port or register name planted in a record cannot run
// anything. Numbers ("-0.5") stay as they are. Then quoted as csvField() does.
std::string csvCell(const std::string &text);
// The CSV record without its last field (and the comma before it); quoted commas stay.
std::string withoutLastCsvField(std::string_view record);
// Text for XML content and attributes: & < > " escaped.
std::string xmlEscaped(std::string_view text);
// The local time now, "2024-05-01T14:03:07" (with milliseconds ".123").
std::string localTimestamp(bool milliseconds = false);
// A moment in local time in ISO 8601 with the zone's offset, "2026-12-14T11:38:48+01:00" (with
// milliseconds "…:48.123+01:00"), so that records of stations in several zones, or across a
// change of summer time, still say when things happened.
std::string isoTimestamp(std::chrono::system_clock::time_point time, bool milliseconds = false);

} // namespace production
