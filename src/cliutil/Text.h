#pragma once

// Numbers and columns in the programs' text output, written as their first versions wrote them
// with QString::number(v, 'f', n) and QString::arg(..., width): a script that cuts columns or
// compares figures sees the same characters.

#include <string>
#include <string_view>

namespace cliutil {

// v with `decimals` digits after the point, rounded to nearest ("25.30", "-0.5", "nan", "inf").
std::string fixed(double v, int decimals);

// Text padded with blanks to `width` bytes: on the left (numbers in a column) or the right.
// Longer text is left whole.
std::string padLeft(std::string_view text, std::size_t width);
std::string padRight(std::string_view text, std::size_t width);

} // namespace cliutil
