// The options file (--config) on arbitrary text: what it accepts becomes arguments that the
// command-line parser takes back as the same options and values, and a name given on the command
// line is never taken from the file.

#include "FuzzCheck.h"

#include "cliutil/CommandLine.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::map<std::string, const char *> known = {
        {"port", "COMn"}, {"interval", "S"}, {"verbose", nullptr}, {"json", nullptr}};
    const auto table = [&known](cliutil::CommandLine &parser) {
        for (const auto &[name, value] : known)
            parser.addOption({name}, value != nullptr);
    };
    cliutil::CommandLine given;
    table(given);
    FUZZ_CHECK(given.parse(std::vector<std::string>{"tmx27k-cli", "--interval", "2"}));

    std::vector<std::string> arguments{"tmx27k-cli"};
    std::vector<std::string> names;
    const std::string error = cliutil::optionsFromFile(
        text, "fuzz.conf",
        [&known](const std::string &name) {
            const auto it = known.find(name);
            return it == known.end() ? cliutil::FileOption{}
                                     : cliutil::FileOption{true, it->second};
        },
        given, arguments, names);
    if (!error.empty())
        return 0;
    FUZZ_CHECK(arguments.size() == names.size() + 1);
    cliutil::CommandLine again;
    table(again);
    FUZZ_CHECK(again.parse(arguments));
    FUZZ_CHECK(again.positionalArguments().empty());
    for (const std::string &name : names) {
        FUZZ_CHECK(name != "interval");
        FUZZ_CHECK(again.isSet(name));
    }
    return 0;
}
