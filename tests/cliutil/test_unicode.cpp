// The one UTF-8 reader, blank trim and whole-number parser of the headless programs, the register
// table and the virtual module.

#include "cliutil/Unicode.h"

#include <QList>
#include <QString>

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

// The JSON writer and the settings files read text through this decoder too: each byte that
// starts no well-formed character is one U+FFFD, character for character what Qt makes of it.
TEST(Unicode, DecodesAsQtDecodes)
{
    const char *const table[] = {
        "plain",
        "\xe5\x8d\x8f \xc2\xb0"
        "C \xf0\x9f\x98\x80",      // three, two and four bytes
        "cut \xe7\xab",            // a sequence cut short
        "cut \xf0\x9f\x98 before", // and one cut by the next character
        "lone \x80 and \xff",      // bytes that start nothing
        "overlong \xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf",
        "surrogate \xed\xa0\x80 \xed\xbf\xbf", // U+D800 and U+DFFF are no characters
        "past U+10FFFF \xf4\x90\x80\x80",
        "\xef\xbf\xbd itself",
    };
    for (const std::string text : table) {
        std::u32string ours;
        for (std::size_t i = 0; i < text.size();)
            ours += nextCharacter(text, i);
        const QList<uint> qt =
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4();
        EXPECT_EQ(ours, std::u32string(qt.begin(), qt.end())) << text;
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
