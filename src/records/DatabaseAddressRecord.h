#pragma once

// Commissioning's address record in the records database (--db), for the engine of
// production/Commissioning.h: the same steps as the CSV report's record, with the batch's
// address_assignments rows as the record. Holding it is an advisory lock of the batch on this
// station's connection, so that runs on other buses and other computers choose one after the
// other; the UNIQUE(batch, address) constraint stands behind it, so that an address is never
// given twice even by a run that does not lock. With --report as well, each step is done in the
// database first, then in the report.

#include "AddressLedger.h"

#include "production/AddressRecord.h"

#include <functional>
#include <string>

namespace records {

class DatabaseAddressRecord final : public production::AddressRecord
{
public:
    // Records a module's programming result (with its batch and address) before its address's
    // state: empty when recorded, else which module's record is missing and why.
    using ResultWriter =
        std::function<std::string(const production::ModuleResult &, bool passed, int address)>;

    // One per line: `db` is this line's connection. `report`, when given, is written after the
    // database in every step.
    DatabaseAddressRecord(Database &db, std::string batch, std::string port,
                          ResultWriter writeResult, production::AddressRecord *report = nullptr);

    Hold hold(std::string &why) override;
    void release() override;
    std::string read(production::AddressBook &book) override;
    std::string markPending(const production::AddressClaim &claim) override;
    // A module whose record the database could not take is never written to the report as
    // passed: its row there says fail, and the error names it.
    std::string resolve(const production::AddressClaim &claim,
                        const production::ModuleResult &module, bool passed) override;
    std::string name() const override;

private:
    Database &m_db;
    AddressLedger m_ledger;
    ResultWriter m_writeResult;
    production::AddressRecord *m_report;
};

} // namespace records
