/*
 * Decodes and encodes UTF-8 one character at a time and builds the text helpers on that one
 * decoder. decodeCharacter checks each continuation byte against a range chosen by the lead byte,
 * and nextCharacter moves an index past whatever it decoded. trimmedBlanks, displayWidth and
 * padded walk text only through nextCharacter, so they split it the same way. parseWhole and
 * parseDecimal strip blanks and one leading '+' through numberText, then require std::from_chars
 * to consume everything that is left.
 */
#include "cliutil/Unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace cliutil {

std::size_t sequenceLength(unsigned char lead)
{
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 to 0xFF would pass
    // U+10FFFF, so they fall to 1 like a continuation byte; for example 0xE4 gives 3 and 0x80
    // gives 1.
    return lead >= 0xC2 && lead <= 0xDF   ? 2
           : lead >= 0xE0 && lead <= 0xEF ? 3
           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                          : 1;
}

Decoded decodeCharacter(std::string_view text, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    Decoded d;
    if (lead < 0x80) {
        d.c = lead;
        d.valid = true;
        return d;
    }
    const std::size_t length = sequenceLength(lead);
    // A byte that starts no sequence returns the default Decoded unchanged: U+FFFD, length 1, not
    // valid.
    if (length == 1)
        return d;
    // The second byte's range rules out overlong forms, surrogates and code points past
    // U+10FFFF, so that a bad sequence ends where a terminal's replacement does.
    unsigned char low = 0x80, high = 0xBF;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    // 0x7F >> length keeps only the payload bits of the lead: for length 3 the mask is 0x0F, so
    // lead 0xE4 contributes 4 before the continuation bytes are shifted in.
    char32_t cp = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        // Past the end of the text a byte reads as 0, which fails every range check, so a
        // cut-short sequence stops at k without reading beyond the view.
        const auto b = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) {
            // length k covers the lead plus the k-1 bytes that fit: for E4 41 it is 1, for E4 B8
            // 41 it is 2.
            d.length = k;
            return d;
        }
        cp = (cp << 6) | (b & 0x3Fu);
    }
    d.c = cp;
    d.length = length;
    d.valid = true;
    return d;
}

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char32_t nextCharacter(std::string_view text, std::size_t &i)
{
    const Decoded d = decodeCharacter(text, i);
    // An invalid sequence still advances by its decoded length (at least 1), so loops over text
    // never stall and count it as one character.
    i += d.length;
    return d.c;
}

bool isBlank(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trimmedBlanks(std::string_view text)
{
    // first starts past the end and end at 0, so empty text, or text made only of blanks, leaves
    // first >= end and yields an empty view.
    std::size_t first = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        if (!isBlank(nextCharacter(text, i))) {
            first = std::min(first, at);
            // end moves past every non-blank character, so it lands after the last one, whole
            // multi-byte characters included.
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
    // Every decoded character counts 1 or 2 columns; an invalid sequence counts 1 like a narrow
    // character.
    for (std::size_t i = 0; i < text.size();)
        width += wide(nextCharacter(text, i)) ? 2 : 1;
    return width;
}

std::string padded(std::string_view text, int width)
{
    std::string out(text);
    // max keeps a negative shortfall from turning into a huge size_t: text already wider than
    // width gets no blanks, and "协议1" (5 columns) padded to 8 gets 3.
    out.append(static_cast<std::size_t>(std::max(0, width - displayWidth(text))), ' ');
    return out;
}

namespace {

// Without the blanks around it and a leading '+' (which from_chars does not take), unless a
// second sign follows: "+-1" is no number.
std::string_view numberText(std::string_view text)
{
    text = trimmedBlanks(text);
    // Testing text[1] leaves "+-1" and "++1" untouched, so from_chars then rejects them.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    return text;
}

} // namespace

std::optional<long long> parseWhole(std::string_view text, int base)
{
    text = numberText(text);
    long long value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    // ptr must reach the end: "12abc" stops at 'a' and is rejected, and a value outside long long
    // fails through ec.
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<double> parseDecimal(std::string_view text)
{
    text = numberText(text);
    double value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // from_chars reads "inf" and "nan" in general format, so isfinite turns them away; a literal
    // past the range of a double fails through ec.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace cliutil
