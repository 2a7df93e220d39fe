#pragma once

// The words of console commands and option values: split at blanks, read as numbers the way a
// person types them at the bench (surrounding blanks and a leading '+' allowed), and the few
// number formats the console and the traffic log print.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using Words = std::vector<std::string>;

// The words of a line, split at any run of blanks; none for a blank line.
Words splitWords(std::string_view line);
// The line without blanks at either end.
std::string trimmed(std::string_view line);
std::string join(const Words &parts, std::string_view separator);
// parts[i], or an empty word past the end.
std::string wordAt(const Words &parts, std::size_t i);

// A whole number in the base (10 or 16), or empty. The text must be the number and nothing more.
std::optional<long long> parseInteger(std::string_view text, int base = 10);
// Decimal, or hexadecimal with 0x (in any case), in [low, high].
std::optional<long long> parseNumber(std::string_view text, long long low, long long high);
// A decimal fraction such as "25.3", "-1e2" or "inf"; empty for anything else.
std::optional<double> parseReal(std::string_view text);

// Six significant digits, trailing zeros dropped: "25.3", "0.25", "1e-07".
std::string shortReal(double value);
// "0x00ff": four lower-case hex digits.
std::string hex4(std::uint16_t value);
// "03": an exception code as two decimal digits.
std::string twoDigits(int value);

} // namespace sim
