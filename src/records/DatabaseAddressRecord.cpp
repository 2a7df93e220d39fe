/*
 * Keeps commissioning's address record in the records database, with an optional report record
 * written after it in every step. hold takes the batch lock through the ledger and then the
 * report's hold, and gives the ledger lock back when the report is not held; release undoes both
 * in the reverse order. read starts from the report's book, or an empty one, and adds every ledger
 * row's address. markPending writes the report only after the ledger took the claim, and resolve
 * writes the report even when the database failed, but never as passed then.
 */
#include "DatabaseAddressRecord.h"

#include <vector>

namespace records {

DatabaseAddressRecord::DatabaseAddressRecord(Database &db, std::string batch, std::string port,
                                             ResultWriter writeResult,
                                             production::AddressRecord *report)
    : m_db(db), m_ledger(db, std::move(batch), std::move(port)),
      m_writeResult(std::move(writeResult)), m_report(report)
{}

production::AddressRecord::Hold DatabaseAddressRecord::hold(std::string &why)
{
    // A connection lost since the last module: one try to get it back.
    if (m_db.lost())
        m_db.reconnect();
    bool held = false;
    if (const Failure f = m_ledger.lock(held)) {
        why = f.message;
        return Hold::Failed;
    }
    // A lock that did not fail yet was not held answers Busy, without trying the report.
    if (!held)
        return Hold::Busy;
    if (!m_report)
        return Hold::Held;
    const Hold h = m_report->hold(why);
    // The report was busy or failed: the ledger lock is given back, so a hold that is not Held
    // leaves nothing locked.
    if (h != Hold::Held)
        m_ledger.unlock();
    return h;
}

void DatabaseAddressRecord::release()
{
    if (m_report)
        m_report->release();
    // The reverse of hold's order: the report first, the batch lock last.
    m_ledger.unlock();
}

std::string DatabaseAddressRecord::read(production::AddressBook &book)
{
    if (m_report) {
        if (std::string error = m_report->read(book); !error.empty())
            return error;
    } else {
        book = {};
    }
    std::vector<AddressLedger::Assignment> rows;
    if (const Failure f = m_ledger.assignments(rows))
        return f.message;
    // Every row holds its address, whatever its state.
    for (const AddressLedger::Assignment &a : rows)
        book.give(a.id, a.address);
    return {};
}

std::string DatabaseAddressRecord::markPending(const production::AddressClaim &claim)
{
    // A claim the database refused is never marked in the report, so the report never shows an
    // address pending that the database lacks.
    if (const Failure f = m_ledger.claimAt(claim.id, claim.address))
        return f.message;
    return m_report ? m_report->markPending(claim) : std::string();
}

std::string DatabaseAddressRecord::resolve(const production::AddressClaim &claim,
                                           const production::ModuleResult &module, bool passed)
{
    std::string error = m_writeResult ? m_writeResult(module, passed, claim.address) : "";
    const AddressState state = passed ? AddressState::Verified : AddressState::Failed;
    // The state is set even when the result could not be written; its failure only words the error
    // when there was none, so the first error is the one returned.
    if (const Failure f = m_ledger.setState(claim.address, state); f && error.empty())
        error = claim.port + ": module id " + std::to_string(claim.id) + " at address " +
                std::to_string(claim.address) + " is not in the records database as " +
                stateName(state) + " (" + f.message + ")";
    if (!m_report)
        return error;
    production::ModuleResult row = module;
    if (!error.empty())
        row.problems.push_back("not in the records database");
    // The report gets passed only when the module passed and both database writes succeeded.
    const std::string reportError = m_report->resolve(claim, row, passed && error.empty());
    // Both errors are joined with "; ", the database's first.
    return error.empty() ? reportError : error + (reportError.empty() ? "" : "; " + reportError);
}

std::string DatabaseAddressRecord::name() const
{
    return "the records database at " + m_db.where() + " (batch " + m_ledger.batch() + ")" +
           (m_report ? " and " + m_report->name() : "");
}

} // namespace records
