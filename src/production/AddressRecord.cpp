/*
 * Keeps the address record in the commissioning report through its report writer. open checks the
 * path and opens the report with an address column ahead of the profile's entries. hold and
 * release take and drop the lock beside it. read reloads the book from the file. markPending and
 * resolve append a claim's rows: a pending row, then a result row with the same address and id,
 * which AddressBook::fromReport takes as resolving the pending one.
 */
#include "AddressRecord.h"

#include "Files.h"

#include "device/RegisterMap.h"

#include <algorithm>

namespace production {

std::string ReportAddressRecord::open(const std::string &path,
                                      std::function<void(const std::string &)> say,
                                      std::function<bool()> stop)
{
    // say and stop go to the report's waiting before it opens.
    m_report.setWaiting(std::move(say), std::move(stop));
    // Read back before every address and shared through its lock: a file, not a device or pipe.
    const FileKind kind = fileKind(path);
    // A report not yet there is accepted; anything that exists must be a regular file.
    if (kind != FileKind::Missing && kind != FileKind::Regular)
        return "the report " + path +
               " is not a file: it is read back as the record of the addresses given, so give a "
               "file";
    return m_report.open(path, reportHeader({"address"}, m_entries));
}

AddressRecord::Hold ReportAddressRecord::hold(std::string &why)
{
    FileLock *lock = m_report.lock();
    if (!lock) {
        why = "the report is not open";
        return Hold::Failed;
    }
    // On Busy, why is replaced by the lock's holder so the caller can name who has the report.
    switch (lock->tryLock(&why)) {
    case FileLock::Result::Locked:
        return Hold::Held;
    case FileLock::Result::Busy:
        why = lock->holder();
        return Hold::Busy;
    case FileLock::Result::Failed:
        break;
    }
    // Only Failed reaches here, with tryLock's reason already in why.
    why = "cannot make the lock " + lock->path() + " beside the report: " + why;
    return Hold::Failed;
}

void ReportAddressRecord::release()
{
    if (FileLock *lock = m_report.lock())
        lock->unlock();
}

std::string ReportAddressRecord::read(AddressBook &book)
{
    std::string error;
    // The book is replaced wholly from the file, so addresses another run recorded since the last
    // read are seen. On error it is empty and the message is returned.
    book = AddressBook::fromReport(m_report.path(), &error);
    return error;
}

std::string ReportAddressRecord::markPending(const AddressClaim &claim)
{
    ModuleResult pending;
    pending.id = std::to_string(claim.id);
    // The profile's columns are kept but their shown values are cleared, so the pending row has
    // the same fields, all empty.
    pending.entries = m_entries; // nothing read back yet: empty columns
    for (Entry &e : pending.entries)
        e.shown.clear();
    return m_report.append(
        reportRowWithResult(claim.port, pending, "pending", {std::to_string(claim.address)}));
}

std::string ReportAddressRecord::resolve(const AddressClaim &claim, const ModuleResult &module,
                                         bool passed)
{
    // The report's columns: the address apart, then the profile's registers.
    ModuleResult row = module;
    // The address register is left out because the claim's address fills the separate leading
    // column that reportHeader was given.
    std::erase_if(row.entries,
                  [](const Entry &e) { return e.reg->address == device::reg::Address; });
    return m_report.append(reportRow(claim.port, row, passed, {std::to_string(claim.address)}));
}

} // namespace production
