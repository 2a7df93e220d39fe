#pragma once

// Commissioning's record of station addresses given, read from its report. An address in it is
// never given again, also not by a later run. Rows that failed count too (the module may have
// taken the address before it failed), and so do pending ones: an address is recorded as pending
// before it is written to the module, and a run that was killed before the module's result leaves
// only that row. Identifiers are random 16-bit numbers and repeat, so a module whose identifier
// the record holds gets its own address back only when the user asks for it.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace production {

class AddressBook
{
public:
    // The report's rows (already checked to carry the commission header). A report that is not
    // there yet holds nothing; one that cannot be read sets `error` (the addresses it holds are
    // unknown then, so none may be given).
    static AddressBook fromReport(const std::string &path, std::string *error = nullptr);

    // The address last recorded for module `id`, 0 when none.
    int addressOf(std::uint16_t id) const;
    bool isGiven(int address) const { return m_given.count(address) != 0; }
    void give(std::uint16_t id, int address);
    // Something answers at `address` that the report does not hold: not to be given either.
    void markTaken(int address) { m_given.insert(address); }
    // The first address from `from` to `last` that is not given and is not `factoryStation`
    // (where new modules answer); 0 when none is left.
    int nextFree(int from, int last, int factoryStation) const;

    // An address recorded as pending that no later row resolves (with the module's result): the
    // run giving it ended before it knew whether the module took it. It counts as given.
    struct Pending
    {
        int address = 0;
        std::uint16_t id = 0;
        std::string time;
    };
    const std::vector<Pending> &pending() const { return m_pending; }

private:
    std::map<std::uint16_t, int> m_addressOf;
    std::set<int> m_given;
    std::vector<Pending> m_pending;
};

} // namespace production
