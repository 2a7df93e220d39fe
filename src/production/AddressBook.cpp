/*
 * Builds the record of given addresses from the commission report read as CSV. The header row
 * names the columns. Each later row with a whole-number address marks that address given. When the
 * row's identifier fits 16 bits, it also maps that identifier to the address and tracks whether
 * the pair is still pending. A report that does not exist yields an empty book; an unreadable one
 * sets error and also yields an empty book. give, markTaken and nextFree then work on the sets
 * filled here.
 */
#include "AddressBook.h"

#include "cliutil/Unicode.h"

#include "Files.h"
#include "Report.h"
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace production {

namespace {

// An index past the row's end, as for a short row or a column the header lacks, gives no number
// rather than reading out of range.
std::optional<long long> wholeNumber(const std::vector<std::string> &row, std::size_t column)
{
    if (column >= row.size())
        return std::nullopt;
    return cliutil::parseWhole(row[column]);
}

} // namespace

AddressBook AddressBook::fromReport(const std::string &path, std::string *error)
{
    AddressBook book;
    // Read with C's stdio: the iostream machinery would bring its locale code into every start of
    // the command line, which costs more resident memory than the whole rest of a read.
    std::string text;
    if (std::FILE *f = openStream(path, "rb")) {
        char buffer[8192];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        // errno is saved before fclose, which may overwrite it.
        const bool failed = std::ferror(f) != 0;
        const int why = errno;
        std::fclose(f);
        if (failed) {
            if (error)
                *error = "cannot read " + path + ": " + std::strerror(why);
            return book;
        }
    } else if (errno != ENOENT) {
        if (error)
            *error = "cannot read " + path + ": " + std::strerror(errno);
        return book;
    }
    std::size_t at = 0;
    std::string_view record;
    const auto nextLine = [&text, &at, &record](std::string &line) {
        if (!nextCsvRecord(text, at, record))
            return false;
        line.assign(record);
        return true;
    };
    std::string line;
    // A report without even a header row gives an empty book.
    if (!nextLine(line))
        return book;
    // A spreadsheet program may have saved the report with a byte-order mark.
    if (std::string_view(line).substr(0, kUtf8Bom.size()) == kUtf8Bom)
        line.erase(0, kUtf8Bom.size());
    const std::vector<std::string> header = csvFields(trimmed(line));
    // A name missing from the header gives header.size(), an index that rows as long as the header
    // never reach, so that field reads as absent.
    const auto column = [&header](const char *name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) -
                                        header.begin());
    };
    const std::size_t idAt = column("id"), addressAt = column("address"),
                      resultAt = column("result"), timeAt = column("time");
    while (nextLine(line)) {
        const std::vector<std::string> row = csvFields(trimmed(line));
        const auto address = wholeNumber(row, addressAt);
        // A row whose address field is not a whole number adds nothing.
        if (!address)
            continue;
        const int a = static_cast<int>(*address);
        // The address counts as given before the identifier is checked, so rows with a bad
        // identifier still hold their address.
        book.m_given.insert(a);
        const auto id = wholeNumber(row, idAt);
        // Identifiers outside 0 to 65535 are not mapped.
        if (!id || *id < 0 || *id > 0xFFFF)
            continue;
        const auto module = static_cast<std::uint16_t>(*id);
        // Later rows overwrite earlier ones, so addressOf yields the last address recorded for the
        // module.
        book.m_addressOf[module] = a;
        // A later row of the same module and address resolves its pending one.
        std::erase_if(book.m_pending,
                      [&](const Pending &p) { return p.address == a && p.id == module; });
        // Erasing before adding means a pending row followed by a result row leaves nothing
        // pending, and two pending rows for one pair leave one.
        if (resultAt < row.size() && row[resultAt] == "pending")
            book.m_pending.push_back({a, module, timeAt < row.size() ? row[timeAt] : ""});
    }
    return book;
}

int AddressBook::addressOf(std::uint16_t id) const
{
    const auto it = m_addressOf.find(id);
    // 0 can mean none because nextFree never returns a station below 1.
    return it == m_addressOf.end() ? 0 : it->second;
}

void AddressBook::give(std::uint16_t id, int address)
{
    m_given.insert(address);
    m_addressOf[id] = address;
}

int AddressBook::nextFree(int from, int last, int factoryStation) const
{
    // For example, with from 2, last 5, given {2, 3} and factory station 4, the result is 5.
    for (int a = std::max(from, 1); a <= last; ++a)
        if (!isGiven(a) && a != factoryStation)
            return a;
    return 0;
}

} // namespace production
