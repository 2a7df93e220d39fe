// The one UTF-8 reader, blank trim and whole-number parser of the headless programs, the register
// table and the virtual module.

#include "cliutil/Unicode.h"

#include <gtest/gtest.h>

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
