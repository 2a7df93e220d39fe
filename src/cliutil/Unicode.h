#pragma once

// What typed and pasted text holds, read one way everywhere: UTF-8 characters, the Unicode blanks
// around a value (an input method may type an ideographic space, a paste may carry a no-break
// space), terminal columns of East Asian wide characters, and whole numbers as people type them
// (blanks around, a leading '+').

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cliutil {

// The one UTF-8 decoder of the programs: the JSON writer, the settings files and the terminal's
// columns all read text through it, so that they agree on what is a character.
// How many bytes a sequence that starts with `lead` takes (1 for ASCII and for a byte that
// starts none).
std::size_t sequenceLength(unsigned char lead);

struct Decoded
{
    char32_t c = U'\uFFFD';
    // Well formed: the character's bytes. Otherwise the bytes of the longest start of a
    // well-formed character there (at least 1), which a terminal shows as one U+FFFD.
    std::size_t length = 1;
    bool valid = false;
};
// The character at text[i] (i < text.size()). Not well formed: a stray or cut-short sequence, an
// overlong form, a surrogate (U+D800..U+DFFF) or a code point past U+10FFFF.
Decoded decodeCharacter(std::string_view text, std::size_t i);

// `c` (a code point up to U+10FFFF) in UTF-8, appended to `out`.
void appendUtf8(std::string &out, char32_t c);

// The character of UTF-8 text that starts at `i`, moving `i` past it, as a terminal reads it:
// the longest start of a character that is not one is one U+FFFD. (Qt, and so the JSON writer
// and the settings files, make each of its bytes one U+FFFD.)
char32_t nextCharacter(std::string_view text, std::size_t &i);

// ASCII white space and the Unicode spaces (no-break, ideographic, line and paragraph
// separators, ...).
bool isBlank(char32_t c);

// The text without the blanks around it.
std::string_view trimmedBlanks(std::string_view text);

// Columns of the text on a terminal (wide characters take two), and the text padded with blanks
// to `width` columns.
int displayWidth(std::string_view text);
std::string padded(std::string_view text, int width);

// A whole number in the base (10 or 16), blanks around it and a leading '+' allowed; empty for
// anything else, and for "+-1".
std::optional<long long> parseWhole(std::string_view text, int base = 10);

// A decimal number ("2", "-1.5", "2.5e3"), blanks around it and a leading '+' allowed; empty for
// anything else, for "inf" and "nan", and past the range of a double. Values that a module
// stores exactly (a register's scaled decimals) are read by device::parseRounded instead, which
// keeps every digit typed.
std::optional<double> parseDecimal(std::string_view text);

} // namespace cliutil
