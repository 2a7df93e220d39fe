#include "Report.h"

#include "Files.h"
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <thread>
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

// The last byte of the open file, '\n' for an empty one.
char lastByte(int fd)
{
    char last = '\n';
    if (::lseek(fd, -1, SEEK_END) < 0 || ::read(fd, &last, 1) != 1)
        last = '\n';
    return last;
}

bool cutTo(int fd, std::int64_t size)
{
#ifndef _WIN32
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
#else
    return ::_chsize(fd, static_cast<long>(size)) == 0;
#endif
}

std::int64_t sizeOf(int fd)
{
    struct stat st = {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

} // namespace

Report::~Report()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string Report::takeLock(bool &took)
{
    took = false;
    if (!m_lock || m_lock->isLocked())
        return {};
    bool told = false;
    for (int waited = 0;; waited += 10) {
        std::string why;
        switch (m_lock->tryLock(&why)) {
        case FileLock::Result::Locked:
            took = true;
            return {};
        case FileLock::Result::Failed:
            // A folder that takes no lock file (the report itself may still be writable there):
            // written as before, one write a row, without the header's guard.
            return {};
        case FileLock::Result::Busy:
            break;
        }
        if (!told && m_say) {
            const std::string holder = m_lock->holder();
            m_say("waiting for " + m_lock->path() + (holder.empty() ? "" : " (" + holder + ")"));
        }
        told = true;
        if (m_stop && m_stop())
            return "stopped while waiting for the lock " + m_lock->path();
        if (waited >= kLockWaitMs)
            return "another run held the lock " + m_lock->path() + " for " +
                   std::to_string(kLockWaitMs / 1000) + " s";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string Report::open(const std::string &path, const std::string &header)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_lock.reset();
    m_path = path;
    m_header = header;
    m_older = false;
    struct stat st = {};
    const bool exists = statFile(path, &st) == 0;
    m_regular = !exists || S_ISREG(st.st_mode);
    if (!m_regular) {
        // A device or a pipe cannot be appended to, locked or cut: it is simply written.
        m_headerPending = true;
        m_fd = openFile(path, O_WRONLY | kOpenFlags);
        if (m_fd < 0)
            return "cannot write the report " + path + ": " + systemError(errno);
        return {};
    }
    // Locked by the file it names, not by the name typed: a link and its target, or two spellings
    // of one path, are one report and must share one lock.
    m_lock.emplace(resolvedPath(path) + ".lock");
    bool took = false;
    if (std::string why = takeLock(took); !why.empty())
        return "cannot write the report " + path + ": " + why;
    std::string error;
    // Read to check the header; written only at the end, so O_APPEND places every row.
    m_fd = openFile(path, O_RDWR | O_APPEND | O_CREAT | kOpenFlags, 0666);
    if (m_fd < 0) {
        error = "cannot write the report " + path + ": " + systemError(errno);
    } else if (sizeOf(m_fd) == 0) {
        // Created and given its header in one step under the lock.
        if (const std::string why = writeRow({}); !why.empty())
            error = "cannot write the report " + path + ": " + why;
    } else {
        std::string first;
        bool endsWithNewline = true;
        if (const std::string why = readHead(path, first, endsWithNewline); !why.empty())
            error = "cannot read the report " + path + ": " + why;
        else if (std::string_view(first).substr(0, kUtf8Bom.size()) == kUtf8Bom)
            first.erase(0, kUtf8Bom.size());
        // A report begun by an older version, without the reason at the end, is still appended
        // to in its own columns.
        m_older = error.empty() && first != header && header.ends_with(kReasonColumn) &&
                  first == header.substr(0, header.size() - kReasonColumn.size());
        if (error.empty() && first != header && !m_older)
            error = "the report " + path + " has other columns (" + first +
                    ") than this profile writes (" + header +
                    "): give a new report file for this profile";
    }
    if (took)
        m_lock->unlock();
    return error;
}

std::string Report::append(const std::string &row)
{
    bool took = false;
    std::string error = takeLock(took);
    if (error.empty())
        error = writeRow(row);
    if (took)
        m_lock->unlock();
    if (!error.empty())
        return "cannot write the report row to " + m_path + ": " + error;
    return {};
}

// `row` empty: only the header of a new report.
std::string Report::writeRow(const std::string &row)
{
    if (m_fd < 0)
        return systemError(EBADF);
    // One line end everywhere: LF, which spreadsheet tools on every system read, so that a report
    // shared between a Linux and a Windows station stays one format.
    std::string data;
    std::int64_t before = -1;
    if (m_regular) {
        before = sizeOf(m_fd);
        // Another run may have emptied the report; a last line may lack its newline.
        if (before == 0)
            data = m_header + '\n';
        else if (lastByte(m_fd) != '\n')
            data = "\n";
    } else if (m_headerPending) {
        data = m_header + '\n';
    }
    if (!row.empty())
        data += (m_older ? withoutLastCsvField(row) : row) + '\n';
    // One write: rows of runs sharing the report never interleave.
    std::string error = writeAll(m_fd, data);
    if (error.empty() && !syncFile(m_fd))
        error = systemError(errno);
    if (!error.empty()) {
        // Whole or not at all: what went in of the row is cut off again.
        if (before >= 0 && sizeOf(m_fd) > before && !cutTo(m_fd, before))
            error +=
                " (and a part of the row could not be removed again: " + systemError(errno) + ")";
        return error;
    }
    m_headerPending = false;
    return {};
}

std::string reportHeader(const std::vector<std::string> &before, const std::vector<Entry> &entries)
{
    std::vector<std::string> columns{"time", "port", "id"};
    columns.insert(columns.end(), before.begin(), before.end());
    for (const Entry &e : entries)
        columns.push_back(e.reg->name);
    columns.push_back("result");
    return joined(columns, ',') + std::string(kReasonColumn);
}

std::string reportRow(const std::string &port, const ModuleResult &module, bool passed,
                      const std::vector<std::string> &before)
{
    return reportRowWithResult(port, module, passed ? "pass" : "fail", before);
}

std::string reportRowWithResult(const std::string &port, const ModuleResult &module,
                                const std::string &result, const std::vector<std::string> &before)
{
    std::vector<std::string> row{isoTimestamp(std::chrono::system_clock::now()), csvCell(port),
                                 module.id};
    row.insert(row.end(), before.begin(), before.end());
    for (const Entry &e : module.entries)
        row.push_back(csvCell(e.shown));
    row.push_back(result);
    row.push_back(csvCell(joinedReasons(module.problems)));
    return joined(row, ',');
}

std::string joinedReasons(const std::vector<std::string> &problems)
{
    std::string reason;
    for (const std::string &p : problems)
        reason += (reason.empty() ? "" : "; ") + p;
    return reason;
}

} // namespace production
