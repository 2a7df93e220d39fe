// The one UTF-8 reader, blank trim and whole-number parser of the headless programs, the register
// table and the virtual module.

#include "cliutil/Unicode.h"

#include <gtest/gtest.h>

#include <vector>

using namespace cliutil;

TEST(Unicode, TrimsEveryKindOfBlankAndNothingElse)
{
    const struct
    {
        const char *text;
        const char *trimmed;
    } cases[] = {
        {"  12 ", "12"},
        {"\t12\r\n", "12"},
        {"\xc2\xa0"
         "12\xe3\x80\x80",
         "12"},                                   // no-break space, ideographic space
        {"\xe2\x80\xa8 a b \xe2\x80\xaf", "a b"}, // line separator, narrow no-break space
        {"\xe3\x80\x80", ""},
        {"", ""},
        {"\xc2", "\xc2"},                 // a sequence cut short is no blank
        {"\xe3\x80", "\xe3\x80"},         // nor is half an ideographic space
        {"x\xc0\xa0", "x\xc0\xa0"},       // an overlong no-break space is none either
        {"\xe5\x8d\x8f", "\xe5\x8d\x8f"}, // 协
    };
    for (const auto &c : cases)
        EXPECT_EQ(trimmedBlanks(c.text), c.trimmed) << c.text;
}

TEST(Unicode, ReadsCharactersAndTheirColumns)
{
    const std::string text = "a\xe5\x8d\x8f\xff\xf0\x9f\x98\x80";
    std::size_t i = 0;
    EXPECT_EQ(nextCharacter(text, i), U'a');
    EXPECT_EQ(nextCharacter(text, i), U'\u534F');
    EXPECT_EQ(nextCharacter(text, i), U'\uFFFD'); // a byte that starts nothing
    EXPECT_EQ(i, 5u);
    EXPECT_EQ(nextCharacter(text, i), U'\U0001F600');
    EXPECT_EQ(i, text.size());
    EXPECT_EQ(displayWidth("\xe5\x8d\x8f\xe8\xae\xae"
                           "1"),
              5); // 协议1
    EXPECT_EQ(padded("\xe5\x8d\x8f", 4), "\xe5\x8d\x8f  ");
}

// As a terminal shows text: the longest start of a character that is not one is one U+FFFD.
// (The JSON writer and the settings files take each such byte as one U+FFFD, as Qt does: their
// own tests hold them to Qt.)
TEST(Unicode, DecodesAsATerminalShowsText)
{
    const struct
    {
        const char *text;
        std::u32string characters;
    } cases[] = {
        {"a\xe5\x8d\x8f\xc2\xb0\xf0\x9f\x98\x80", U"a\u534F\u00B0\U0001F600"},
        {"\xe7\xab", U"\uFFFD"},                           // cut short at the end
        {"\xf0\x9f\x98z", U"\uFFFDz"},                     // cut short by the next character
        {"\x80\xff", U"\uFFFD\uFFFD"},                     // bytes that start nothing
        {"\xc0\xaf", U"\uFFFD\uFFFD"},                     // overlong '/'
        {"\xe0\x80\xaf", U"\uFFFD\uFFFD\uFFFD"},           // overlong again
        {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},           // the surrogate U+D800 is no character
        {"\xed\x9f\xbf", U"\uD7FF"},                       // the last character before them is
        {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
        {"\xf4\x8f\xbf\xbf", U"\U0010FFFF"},
    };
    for (const auto &c : cases) {
        const std::string text = c.text;
        std::u32string read;
        for (std::size_t i = 0; i < text.size();)
            read += nextCharacter(text, i);
        EXPECT_EQ(read, c.characters) << text;
    }
}

TEST(Unicode, WholeNumbersAsPeopleTypeThem)
{
    const struct
    {
        const char *text;
        int base;
        std::optional<long long> value;
    } cases[] = {
        {"42", 10, 42},
        {"+42", 10, 42},
        {" -7 ", 10, -7},
        {"\xe3\x80\x80"
         "5",
         10, 5},
        {"+-1", 10, std::nullopt},
        {"++1", 10, std::nullopt},
        {"+", 10, std::nullopt},
        {"", 10, std::nullopt},
        {"1.5", 10, std::nullopt},
        {"1 2", 10, std::nullopt},
        {"55AA", 16, 0x55AA},
        {"99999999999999999999", 10, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseWhole(c.text, c.base), c.value) << c.text;
}

// Every decimal the programs take (seconds, degrees, register values) goes through this one.
TEST(Unicode, DecimalsAsPeopleTypeThem)
{
    const struct
    {
        const char *text;
        std::optional<double> value;
    } cases[] = {
        {"2", 2.0},
        {" +1.5 ", 1.5},
        {"-0.25", -0.25},
        {".5", 0.5},
        {"2.5e3", 2500.0},
        {"\xc2\xa0"
         "3",
         3.0}, // a pasted no-break space
        {"+-1", std::nullopt},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseDecimal(c.text), c.value) << c.text;
}
