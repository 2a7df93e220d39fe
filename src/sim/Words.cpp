/*
 * Splits console lines into words at the six ASCII blank characters, joins words and picks them by
 * index. Numbers are read through the cliutil parsers, with parseNumber adding the 0x prefix and a
 * range check. The formatters print into small stack buffers with snprintf.
 */
#include "sim/Words.h"

#include "cliutil/Unicode.h"

#include <charconv>
#include <cstdio>

namespace sim {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

Words splitWords(std::string_view line)
{
    Words words;
    std::size_t at = 0;
    // Each pass skips a run of blanks, then takes the run of non-blanks after it. Trailing blanks
    // leave from equal to at, so no empty word is added: "  a  b " gives {"a", "b"}.
    while (at < line.size()) {
        while (at < line.size() && isBlank(line[at]))
            ++at;
        const std::size_t from = at;
        while (at < line.size() && !isBlank(line[at]))
            ++at;
        if (at > from)
            words.emplace_back(line.substr(from, at - from));
    }
    return words;
}

std::string trimmed(std::string_view line)
{
    return std::string(cliutil::trimmedBlanks(line));
}

std::string join(const Words &parts, std::string_view separator)
{
    std::string text;
    // The separator goes only between parts: {"a", "b", "c"} with ", " gives "a, b, c", and no
    // parts give an empty string.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += separator;
        text += parts[i];
    }
    return text;
}

std::string wordAt(const Words &parts, std::size_t i)
{
    return i < parts.size() ? parts[i] : std::string();
}

std::optional<long long> parseInteger(std::string_view text, int base)
{
    return cliutil::parseWhole(text, base);
}

std::optional<long long> parseNumber(std::string_view text, long long low, long long high)
{
    // The prefix is looked for at text[0] only, so a leading blank or '+' before 0x sends the text
    // to decimal parsing. The prefix is cut off before base-16 parsing: "0x1F" reads as 31, which
    // a range of [0, 20] then rejects.
    const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::optional<long long> value =
        hex ? parseInteger(text.substr(2), 16) : parseInteger(text, 10);
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return value;
}

std::optional<double> parseReal(std::string_view text)
{
    return cliutil::parseDecimal(text);
}

std::string shortReal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string hex4(std::uint16_t value)
{
    char text[8];
    // "%04x" pads to four digits, and a 16-bit value never needs more, so "0x" plus four digits
    // and the terminator fit in 8 chars: 255 gives "0x00ff".
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
    return text;
}

std::string twoDigits(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

} // namespace sim
