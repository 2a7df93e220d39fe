// The text readers every program shares, on arbitrary bytes: the UTF-8 decoder moves on and
// gives back a well-formed character's own bytes, blanks trim to a part of the text, and the
// number parsers give numbers within the range they were asked for.

#include "FuzzCheck.h"

#include "cliutil/CommandLine.h"
#include "cliutil/Unicode.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 1024)
        return 0;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (std::size_t i = 0; i < text.size();) {
        const cliutil::Decoded d = cliutil::decodeCharacter(text, i);
        FUZZ_CHECK(d.length >= 1 && i + d.length <= text.size());
        if (d.valid) {
            FUZZ_CHECK(!(d.c >= 0xD800 && d.c <= 0xDFFF) && d.c <= 0x10FFFF);
            std::string again;
            cliutil::appendUtf8(again, d.c);
            FUZZ_CHECK(again == text.substr(i, d.length));
        } else {
            FUZZ_CHECK(d.c == U'\uFFFD');
        }
        i += d.length;
    }
    const std::string_view trimmed = cliutil::trimmedBlanks(text);
    FUZZ_CHECK(trimmed.empty() || (trimmed.data() >= text.data() &&
                                   trimmed.data() + trimmed.size() <= text.data() + text.size()));
    FUZZ_CHECK(cliutil::displayWidth(text) <= static_cast<int>(2 * text.size()));
    if (const auto d = cliutil::parseDecimal(text))
        FUZZ_CHECK(std::isfinite(*d));
    (void)cliutil::parseWhole(text, 16);
    for (const cliutil::NumberRange &r :
         {cliutil::NumberRange{cliutil::NumberRange::Whole, 1, 247, ""},
          cliutil::NumberRange{cliutil::NumberRange::Decimal, -1000, 1000, "", true, true,
                               false}}) {
        if (const auto v = r.parse(text))
            FUZZ_CHECK(*v >= r.low && *v <= r.high);
    }
    return 0;
}
