#include "cliutil/Text.h"

#include <charconv>
#include <cmath>

namespace cliutil {

std::string fixed(double v, int decimals)
{
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    if (decimals < 0)
        decimals = 6;
    // The exact decimal value first (a double has at most 309 digits before the point and 1074
    // after it), then rounded here: a tie goes away from zero, as the tool always printed it
    // (0.125 -> 0.13, 2.5 -> 3), where to_chars alone would round it to even.
    static thread_local char buffer[1400];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, std::abs(v), std::chars_format::fixed, 1074)
            .ptr;
    std::string digits(buffer, end);
    const std::size_t point = digits.find('.');
    const std::size_t keep = point + 1 + static_cast<std::size_t>(decimals);
    const bool up = keep < digits.size() && digits[keep] >= '5';
    digits.resize(decimals == 0 ? point : keep);
    if (up) {
        std::size_t i = digits.size();
        while (i > 0) {
            char &d = digits[--i];
            if (d == '.')
                continue;
            if (d != '9') {
                ++d;
                break;
            }
            d = '0';
            if (i == 0)
                digits.insert(digits.begin(), '1');
        }
    }
    // Below zero keeps its sign even where it rounds to zero ("-0.0"); negative zero has none.
    return (v < 0 ? "-" : "") + digits;
}

std::string padLeft(std::string_view text, std::size_t width)
{
    std::string out(width > text.size() ? width - text.size() : 0, ' ');
    out += text;
    return out;
}

std::string padRight(std::string_view text, std::size_t width)
{
    std::string out(text);
    if (width > out.size())
        out.append(width - out.size(), ' ');
    return out;
}

} // namespace cliutil
