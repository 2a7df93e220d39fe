#include "cliutil/Unicode.h"

#include <algorithm>
#include <charconv>

namespace cliutil {

char32_t nextCharacter(std::string_view text, std::size_t &i)
{
    const std::size_t at = i++;
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return lead;
    const std::size_t more = (lead >> 5) == 0x6    ? 1
                             : (lead >> 4) == 0xE  ? 2
                             : (lead >> 3) == 0x1E ? 3
                                                   : 0;
    if (more == 0)
        return U'\uFFFD';
    char32_t c = lead & (0x3Fu >> more);
    for (std::size_t k = 1; k <= more; ++k) {
        // A character cut short is one U+FFFD for the bytes it has.
        if (at + k >= text.size() || (static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) {
            i = at + k;
            return U'\uFFFD';
        }
        c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3Fu);
    }
    i = at + more + 1;
    constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    return c < kSmallest[more] || c > 0x10FFFF ? U'\uFFFD' : c;
}

bool isBlank(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trimmedBlanks(std::string_view text)
{
    std::size_t first = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        if (!isBlank(nextCharacter(text, i))) {
            first = std::min(first, at);
            end = i;
        }
    }
    return first < end ? text.substr(first, end - first) : std::string_view();
}

namespace {

bool wide(char32_t u)
{
    // East Asian wide and fullwidth ranges: two terminal columns each.
    return (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0x303E) ||
           (u >= 0x3041 && u <= 0x33FF) || (u >= 0x3400 && u <= 0x4DBF) ||
           (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xA000 && u <= 0xA4CF) ||
           (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
           (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
           (u >= 0xFFE0 && u <= 0xFFE6) || (u >= 0x20000 && u <= 0x3FFFD);
}

} // namespace

int displayWidth(std::string_view text)
{
    int width = 0;
    for (std::size_t i = 0; i < text.size();)
        width += wide(nextCharacter(text, i)) ? 2 : 1;
    return width;
}

std::string padded(std::string_view text, int width)
{
    std::string out(text);
    out.append(static_cast<std::size_t>(std::max(0, width - displayWidth(text))), ' ');
    return out;
}

std::optional<long long> parseWhole(std::string_view text, int base)
{
    text = trimmedBlanks(text);
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    long long value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

} // namespace cliutil
