#pragma once

// The CSV report of a production run: one row a module, with the values read back.
//
// It is checked before anything is sent, so that a module is never programmed without its row:
// the file must open for appending and, when it has rows, carry the same header (rows of other
// registers under its columns would be misread). A report that spreadsheet programs saved with a
// byte-order mark in front is accepted as it is, and the mark stays.
//
// Several runs may append to one report at once (gang programming on two benches, commissioning
// on several buses). Every change holds the lock beside the report (REPORT.lock): a new report
// gets its header in the same step that creates it, so two runs never write two headers, and a
// last line without its newline gets one before the next row. Each row is written whole or not
// at all: a write that fails part-way (a full disk) is cut off again, so no fragment is left that
// a later row would turn into a row of its own. A written row is handed to the disk before the
// next module is started.

#include "FileLock.h"
#include "Profile.h"

#include <optional>
#include <string>
#include <vector>

namespace production {

// The result of programming one module, as the report and the output show it.
struct ModuleResult
{
    std::string id;
    std::vector<Entry> entries; // with the values read back
    std::vector<std::string> problems;
};

class Report
{
public:
    Report() = default;
    ~Report();
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;

    // Returns an error text, empty when rows can be appended.
    std::string open(const std::string &path, const std::string &header);
    // Returns an error text, empty when the row was written whole; otherwise nothing of it is in
    // the file.
    std::string append(const std::string &row);
    const std::string &path() const { return m_path; }

    // The lock that every change takes. A caller may hold it across several steps (reading the
    // rows, choosing, appending); append() then does not take it again. Not there for a report
    // that is a device or a pipe.
    FileLock *lock() { return m_lock ? &*m_lock : nullptr; }

    // How long append() and open() wait for a lock that another run holds.
    static constexpr int kLockWaitMs = 30000;

private:
    // Takes the lock unless it is held already; `took` says whether to give it back.
    std::string takeLock(bool &took);
    std::string writeRow(const std::string &row);

    int m_fd = -1;
    std::string m_path;
    std::string m_header;
    bool m_regular = false;
    bool m_headerPending = false; // a device or pipe: the header goes with the first row
    std::optional<FileLock> m_lock;
};

// A byte-order mark as spreadsheet programs put it in front of a UTF-8 file.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Report columns: time, port, id, `before`, the entries, result; and a row of them, timed now.
std::string reportHeader(const std::vector<std::string> &before, const std::vector<Entry> &entries);
std::string reportRow(const std::string &port, const ModuleResult &module, bool passed,
                      const std::vector<std::string> &before);
// The same with another result word ("pending").
std::string reportRowWithResult(const std::string &port, const ModuleResult &module,
                                const std::string &result, const std::vector<std::string> &before);

} // namespace production
