/*
 * Sets each profile entry beside the word read from the module. compareModule reads the entries'
 * registers in order and hands each reply to addReading. addReading appends a ValueComparison, or
 * on a failed read stores the register and reply, which ends the loop.
 */
#include "Compare.h"

#include <algorithm>

namespace production {

ValueComparison compareValue(const Entry &entry, std::uint16_t moduleWord)
{
    return {entry.reg, entry.text, entry.word, moduleWord,
            device::shownText(*entry.reg, moduleWord)};
}

std::string differenceText(const ValueComparison &c)
{
    return c.reg->name + ": module " + c.moduleText + ", profile " + c.profileText;
}

int Comparison::differing() const
{
    // Counts by word only: a value written differently in the profile still matches when it
    // encodes to the module's word.
    return static_cast<int>(std::count_if(values.begin(), values.end(),
                                          [](const ValueComparison &v) { return !v.same(); }));
}

bool addReading(Comparison &comparison, const Entry &entry, const transport::Reply &reply)
{
    if (!reply.ok()) {
        comparison.failedRegister = entry.reg;
        comparison.failure = reply;
        return false;
    }
    comparison.values.push_back(compareValue(entry, reply.value()));
    return true;
}

Comparison compareModule(transport::ModbusMaster &m, std::uint8_t station,
                         const std::vector<Entry> &entries)
{
    Comparison result;
    for (const Entry &e : entries)
        if (!addReading(result, e, m.readRegister(station, e.reg->address)))
            break;
    return result;
}

} // namespace production
