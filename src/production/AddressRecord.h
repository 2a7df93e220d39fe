#pragma once

// Where commissioning records the addresses it gives. One claim is: hold the record against other
// runs, read it afresh, choose an address, record it as pending, let go; only then is the address
// written to the module, and the module's result resolves the claim afterwards. So a run that is
// killed at any point leaves its address recorded, and runs on other buses never choose the same
// one. The CSV report is the first record; a database fills the same steps with a transaction
// and a uniqueness constraint.

#include "AddressBook.h"
#include "Report.h"

#include <cstdint>
#include <string>
#include <vector>

namespace production {

// An address chosen for a module.
struct AddressClaim
{
    std::uint16_t id = 0;
    int address = 0;
    std::string port; // where the module is
};

class AddressRecord
{
public:
    virtual ~AddressRecord() = default;

    enum class Hold
    {
        Held,
        Busy,  // another run holds it: try again soon
        Failed // cannot be held at all: `why`
    };
    // Holds the record against other runs until release().
    virtual Hold hold(std::string &why) = 0;
    virtual void release() = 0;
    // Everything recorded so far. An error text, empty on success.
    virtual std::string read(AddressBook &book) = 0;
    // Records the claim as pending, before the address is written to the module.
    virtual std::string markPending(const AddressClaim &claim) = 0;
    // The module's result (values read back, pass or fail), which resolves the pending claim.
    virtual std::string resolve(const AddressClaim &claim, const ModuleResult &module,
                                bool passed) = 0;
    // "the report addresses.csv", for messages.
    virtual std::string name() const = 0;
};

// The CSV report as the record: time,port,id,address,<profile registers>,result; a pending claim
// is a row with the result "pending" and the registers empty, resolved by a later row of the same
// module and address. Held by the lock beside the report.
class ReportAddressRecord final : public AddressRecord
{
public:
    // `entries`: the profile's registers, the report's columns after the address.
    explicit ReportAddressRecord(std::vector<Entry> entries) : m_entries(std::move(entries)) {}

    // Checks (or creates) the report. An error text, empty when it can be used. `say` and `stop`
    // serve the report's waits for its lock (Report::setWaiting).
    std::string open(const std::string &path,
                     std::function<void(const std::string &)> say = nullptr,
                     std::function<bool()> stop = nullptr);

    Hold hold(std::string &why) override;
    void release() override;
    std::string read(AddressBook &book) override;
    std::string markPending(const AddressClaim &claim) override;
    std::string resolve(const AddressClaim &claim, const ModuleResult &module,
                        bool passed) override;
    std::string name() const override { return "the report " + m_report.path(); }

private:
    Report m_report;
    std::vector<Entry> m_entries;
};

} // namespace production
