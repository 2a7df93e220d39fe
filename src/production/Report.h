#pragma once

// The CSV report of a production run: one row a module, with the values read back.
//
// It is checked before anything is sent, so that a module is never programmed without its row:
// the file must open for appending and, when it has rows, carry the same header (rows of other
// registers under its columns would be misread). A last line without its newline gets one before
// the new row. Every row is written whole and handed to the system before the next module.

#include "Profile.h"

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
    // Returns an error text, empty when the row was written.
    std::string append(const std::string &row);
    // Runs that share the report: another may have written the header since open().
    void headerMayBeThere();
    const std::string &path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_header;
    bool m_writeHeader = false;
    bool m_newlineFirst = false;
};

// Report columns: time, port, id, `before`, the entries, result; and a row of them, timed now.
std::string reportHeader(const std::vector<std::string> &before, const std::vector<Entry> &entries);
std::string reportRow(const std::string &port, const ModuleResult &module, bool passed,
                      const std::vector<std::string> &before);

} // namespace production
