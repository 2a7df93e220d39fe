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
    return static_cast<int>(std::count_if(values.begin(), values.end(),
                                          [](const ValueComparison &v) { return !v.same(); }));
}

Comparison compareModule(transport::ModbusMaster &m, std::uint8_t station,
                         const std::vector<Entry> &entries)
{
    Comparison result;
    for (const Entry &e : entries) {
        const transport::Reply reply = m.readRegister(station, e.reg->address);
        if (!reply.ok()) {
            result.failedRegister = e.reg;
            result.failure = reply;
            break;
        }
        result.values.push_back(compareValue(e, reply.value()));
    }
    return result;
}

} // namespace production
