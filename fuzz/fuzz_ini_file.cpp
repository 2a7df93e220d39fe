// The settings-file reader and editor on arbitrary text: an edit that the editor accepts reads
// back as written and leaves every other key's value as it was.

#include "FuzzCheck.h"

#include "config/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 4096)
        return 0;
    // The first byte splits the input: the file's text, then the value an edit writes.
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::size_t split = size == 0 ? 0 : static_cast<std::size_t>(data[0]) % size;
    const std::string text = input.substr(0, split);
    const std::string value = input.substr(split);

    config::IniFile file(text);
    std::map<std::string, std::optional<std::string>> before;
    for (const std::string &key : file.keys())
        before[key] = file.value(key);
    (void)file.foreignLine();

    for (const char *key : {"Config/ComPortName", "Baudrate", "Odd Group/Key=x"}) {
        config::IniFile edited(text);
        if (!edited.setValue(key, value)) {
            FUZZ_CHECK(edited.text() == text); // a refused edit changes nothing
            continue;
        }
        const config::IniFile reread(edited.text());
        FUZZ_CHECK(reread.value(key) == value);
        // A listed name that a lookup takes as the edited key ("Baudrate/" in the file is
        // "Baudrate", as in QSettings) reads as that key; every other keeps its value.
        for (const auto &[other, was] : before)
            if (config::IniFile::normalizedKey(other) != config::IniFile::normalizedKey(key))
                FUZZ_CHECK(reread.value(other) == was);
        config::IniFile removed(edited.text());
        if (removed.remove(key))
            FUZZ_CHECK(!config::IniFile(removed.text()).value(key));
    }
    return 0;
}
