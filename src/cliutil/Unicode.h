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

// The character of UTF-8 text that starts at `i`, moving `i` past it. A byte that starts no
// character counts as one U+FFFD, and so does a character cut short (with the bytes it has) and an
// overlong one, as a terminal shows them.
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

} // namespace cliutil
