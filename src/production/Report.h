#pragma once

// The CSV report of a production run: one row a module, with the values read back.
//
// It is checked before anything is sent, so that a module is never programmed without its row:
// the file must open for appending and, when it has rows, carry the same header (rows of other
// registers under its columns would be misread). A report begun before rows said why they
// failed (no `reason` column at the end) is appended to in its own columns. A report that
// spreadsheet programs saved with a byte-order mark in front is accepted as it is, and the mark
// stays.
//
// Several runs may append to one report at once (gang programming on two benches, commissioning
// on several buses). Every change holds the lock beside the report (REPORT.lock, beside the file
// itself when REPORT is a link, so every name of one report takes one lock): a new report
// gets its header in the same step that creates it, so two runs never write two headers, and a
// last line without its newline gets one before the next row. Each row is written whole or not
// at all: a write that fails part-way (a full disk) is cut off again, so no fragment is left that
// a later row would turn into a row of its own. A written row is handed to the disk before the
// next module is started.

#include "FileLock.h"
#include "Profile.h"

#include <functional>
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
    // While waiting for that lock: `say` is told once ("waiting for r.csv.lock (held by PID
    // 1234)"), and `stop` (a signal) ends the wait, the change not made.
    void setWaiting(std::function<void(const std::string &)> say, std::function<bool()> stop)
    {
        m_say = std::move(say);
        m_stop = std::move(stop);
    }

private:
    // Takes the lock unless it is held already; `took` says whether to give it back.
    std::string takeLock(bool &took);
    std::string writeRow(const std::string &row);

    int m_fd = -1;
    std::string m_path;
    std::string m_header;
    bool m_regular = false;
    bool m_headerPending = false; // a device or pipe: the header goes with the first row
    bool m_older = false;         // the report has the columns of before the reason
    std::optional<FileLock> m_lock;
    std::function<void(const std::string &)> m_say;
    std::function<bool()> m_stop;
};

// A byte-order mark as spreadsheet programs put it in front of a UTF-8 file.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The last column, why a module failed, which older reports lack.
constexpr std::string_view kReasonColumn = ",reason";

// Report columns: time, port, id, `before`, the entries, result, reason; and a row of them, timed
// now (local time with its offset). Text that people or other programs chose (the port, the
// values, the reason) is neutralised for spreadsheets (csvCell).
std::string reportHeader(const std::vector<std::string> &before, const std::vector<Entry> &entries);
std::string reportRow(const std::string &port, const ModuleResult &module, bool passed,
                      const std::vector<std::string> &before);
// The same with another result word ("pending").
std::string reportRowWithResult(const std::string &port, const ModuleResult &module,
                                const std::string &result, const std::vector<std::string> &before);
// A module's problems as one reason, joined by "; ".
std::string joinedReasons(const std::vector<std::string> &problems);

} // namespace production
