// The report reader's CSV on arbitrary text: every record splits into fields that, written again
// as the reports write them, read back the same; and a cell for a spreadsheet never starts a
// formula.

#include "FuzzCheck.h"

#include "production/Text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// "-0.5", "+1": a spreadsheet takes these as the numbers they are, not as formulas.
bool plainNumber(std::string_view t)
{
    std::size_t i = t.empty() || (t[0] != '+' && t[0] != '-') ? 0 : 1;
    bool digits = false, point = false;
    for (; i < t.size(); ++i) {
        if (t[i] >= '0' && t[i] <= '9')
            digits = true;
        else if (t[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    return digits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::size_t at = 0;
    std::string_view record;
    std::size_t records = 0;
    while (production::nextCsvRecord(text, at, record)) {
        FUZZ_CHECK(++records <= size + 1); // every record moves on
        const std::vector<std::string> fields = production::csvFields(record);
        std::vector<std::string> written;
        for (const std::string &f : fields)
            written.push_back(production::csvField(f));
        const std::string line = production::joined(written, ',');
        // Written fields come back through the record reader as one record.
        std::size_t again = 0;
        std::string_view one;
        const std::string withEnd = line + "\r\n";
        FUZZ_CHECK(production::nextCsvRecord(withEnd, again, one));
        FUZZ_CHECK(production::csvFields(one) == fields);
        for (const std::string &f : fields) {
            const std::string cell = production::csvCell(f);
            const std::string body = !cell.empty() && cell.front() == '"' ? cell.substr(1) : cell;
            if (!body.empty() &&
                std::string_view("=+-@\t\r").find(body.front()) != std::string::npos)
                FUZZ_CHECK(plainNumber(f));
        }
    }
    return 0;
}
