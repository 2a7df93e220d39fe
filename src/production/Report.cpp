#include "Report.h"

#include "Files.h"
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#else
#include <io.h>
#endif

namespace production {

namespace {

#ifdef _WIN32
constexpr int kOpenFlags = O_BINARY;
#else
constexpr int kOpenFlags = O_CLOEXEC;
#endif

// The report's first line without its line end, and whether its last byte ends a line.
std::string readHead(const std::string &path, std::string &first, bool &endsWithNewline)
{
    const int fd = openFile(path, O_RDONLY | kOpenFlags);
    if (fd < 0)
        return systemError(errno);
    constexpr std::size_t kLongestHeader = 64 * 1024;
    std::string error;
    char buffer[4096];
    for (bool lineDone = false; !lineDone && first.size() < kLongestHeader;) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? systemError(errno) : std::string();
            break;
        }
        const std::string_view got(buffer, static_cast<std::size_t>(n));
        lineDone = got.find('\n') != std::string_view::npos;
        first += got.substr(0, got.find('\n'));
    }
    char last = '\n';
    if (error.empty() && (::lseek(fd, -1, SEEK_END) < 0 || ::read(fd, &last, 1) != 1))
        error = systemError(errno);
    endsWithNewline = last == '\n';
    ::close(fd);
    first.resize(std::min(first.size(), kLongestHeader));
    while (!first.empty() && (first.back() == '\r' || first.back() == '\n'))
        first.pop_back();
    return error;
}

} // namespace

Report::~Report()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string Report::open(const std::string &path, const std::string &header)
{
    m_path = path;
    m_header = header;
    struct stat st = {};
    const bool exists = statFile(path, &st) == 0;
    const bool regular = exists && S_ISREG(st.st_mode);
    m_writeHeader = !regular || st.st_size == 0;
    if (!m_writeHeader) {
        std::string first;
        bool endsWithNewline = true;
        if (const std::string error = readHead(path, first, endsWithNewline); !error.empty())
            return "cannot read the report " + path + ": " + error;
        if (first != header)
            return "the report " + path + " has other columns (" + first +
                   ") than this profile writes (" + header +
                   "): give a new report file for this profile";
        m_newlineFirst = !endsWithNewline;
    }
    // A device or a pipe cannot be appended to: it is simply written.
    const int mode = exists && !regular ? O_WRONLY : O_WRONLY | O_APPEND | O_CREAT;
    m_fd = openFile(path, mode | kOpenFlags, 0666);
    if (m_fd < 0)
        return "cannot write the report " + path + ": " + systemError(errno);
    return {};
}

std::string Report::append(const std::string &row)
{
    // One line end everywhere: LF, which spreadsheet tools on every system read, so that a report
    // shared between a Linux and a Windows station stays one format.
    std::string data;
    if (m_newlineFirst)
        data += '\n';
    if (m_writeHeader)
        data += m_header + '\n';
    data += row + '\n';
    m_writeHeader = m_newlineFirst = false;
    // One write: rows of runs sharing the report never interleave.
    const std::string error = m_fd < 0 ? systemError(EBADF) : writeAll(m_fd, data);
    if (!error.empty())
        return "cannot write the report row to " + m_path + ": " + error;
    return {};
}

void Report::headerMayBeThere()
{
    struct stat st = {};
    m_writeHeader = m_writeHeader && (statFile(m_path, &st) != 0 || st.st_size == 0);
}

std::string reportHeader(const std::vector<std::string> &before, const std::vector<Entry> &entries)
{
    std::vector<std::string> columns{"time", "port", "id"};
    columns.insert(columns.end(), before.begin(), before.end());
    for (const Entry &e : entries)
        columns.push_back(e.reg->name);
    columns.push_back("result");
    return joined(columns, ',');
}

std::string reportRow(const std::string &port, const ModuleResult &module, bool passed,
                      const std::vector<std::string> &before)
{
    std::vector<std::string> row{localTimestamp(), csvField(port), module.id};
    row.insert(row.end(), before.begin(), before.end());
    for (const Entry &e : module.entries)
        row.push_back(csvField(e.shown));
    row.push_back(passed ? "pass" : "fail");
    return joined(row, ',');
}

} // namespace production
