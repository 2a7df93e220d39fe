// The profile reader on arbitrary text, with the register table's rules: what it accepts names
// only writable registers, each at most once, with words the table itself encodes.

#include "FuzzCheck.h"

#include "device/RegisterMap.h"
#include "production/Profile.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 8192)
        return 0;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    production::ValueRules rules;
    // Only names in the register table with read-write access get a word; any other name is
    // refused with "not writable", and a value the register cannot take is refused with
    // parseValue's own message for that register.
    rules.encode = [](const std::string &name, const std::string &value,
                      std::string &why) -> std::optional<std::uint16_t> {
        const device::Register *r = device::findRegister(name);
        if (!r || r->access != device::Access::ReadWrite) {
            why = "not writable";
            return std::nullopt;
        }
        const device::Encoded e = device::parseValue(*r, value);
        if (!e.ok()) {
            why = e.errorFor(r->name);
            return std::nullopt;
        }
        return e.word;
    };
    production::Profile profile;
    const std::string error = production::parseProfile(text, "fuzz.ini", rules, profile);
    // A profile the reader refused says nothing about its entries, so only an accepted one is
    // checked.
    if (!error.empty())
        return 0;
    // Registers are compared by address, so two entries that resolve to the same table row fail
    // the insert below.
    std::set<const device::Register *> seen;
    for (const production::Entry &e : profile.entries) {
        FUZZ_CHECK(e.reg != nullptr && e.reg->access == device::Access::ReadWrite);
        FUZZ_CHECK(seen.insert(e.reg).second);
        // The text kept with each entry must encode again to the very word stored beside it.
        const device::Encoded again = device::parseValue(*e.reg, e.text);
        FUZZ_CHECK(again.ok() && again.word == e.word);
    }
    return 0;
}
