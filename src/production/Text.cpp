/*
 * Text helpers for reports and records: CSV splitting, record walking and quoting for
 * spreadsheets, number and case formatting, XML escaping, and timestamps. csvCell builds on
 * csvField. Both timestamp forms come from one formatter, which derives the zone offset by
 * comparing the local and UTC broken-down times of the same instant.
 */
#include "Text.h"

#include "device/ValueCodec.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace production {

std::string_view trimmed(std::string_view text)
{
    return device::trimmedText(text);
}

std::string lower(std::string_view text)
{
    std::string s(text);
    for (char &ch : s)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

std::string shortest(double value)
{
    char buffer[64];
    // Without a format, to_chars gives the shortest text that reads back as the same double, and
    // 64 chars hold any of them.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

std::string joined(const std::vector<std::string> &parts, char separator)
{
    std::string s;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            s += separator;
        s += parts[i];
    }
    return s;
}

std::vector<std::string> csvFields(std::string_view line)
{
    // Starts with one empty field, so an empty line yields one empty field, and each unquoted
    // comma opens the next one. Quotes are dropped, and a doubled quote inside a quoted field
    // gives one quote.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (quoted) {
            if (ch != '"')
                fields.back() += ch;
            else if (i + 1 < line.size() && line[i + 1] == '"')
                fields.back() += line[++i];
            else
                quoted = false;
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == ',') {
            fields.emplace_back();
        } else {
            fields.back() += ch;
        }
    }
    return fields;
}

bool nextCsvRecord(std::string_view text, std::size_t &at, std::string_view &record)
{
    if (at >= text.size())
        return false;
    bool quoted = false;
    std::size_t end = at;
    for (; end < text.size(); ++end) {
        if (text[end] == '"')
            quoted = !quoted; // a doubled quote toggles twice
        else if (text[end] == '\n' && !quoted)
            break;
    }
    // A CRLF line end (a report edited in a spreadsheet on Windows) is a line end too: its CR
    // belongs to no field.
    const std::size_t stop = end > at && text[end - 1] == '\r' ? end - 1 : end;
    // `end` is the newline or the text's size, and `at` moves one past it. A last record without a
    // newline, or a trailing newline, leaves `at` at or beyond the size, so the next call returns
    // false.
    record = text.substr(at, stop - at);
    at = end + 1;
    return true;
}

std::string csvField(const std::string &text)
{
    // Text without a comma, quote, CR or LF is returned unchanged. Otherwise it is wrapped in
    // quotes with each inner quote doubled, so a,b becomes "a,b".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string s = "\"";
    for (const char ch : text) {
        s += ch;
        if (ch == '"')
            s += '"';
    }
    return s + '"';
}

namespace {

// A plain decimal number: an optional sign, digits, at most one point.
bool isNumber(std::string_view text)
{
    // One leading sign is dropped. After it, only digits and a single point may follow, and at
    // least one digit is needed: -0.5 and +.5 pass, while a lone sign, 1e3 and 1.2.3 fail.
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    bool digit = false, point = false;
    for (const char ch : text) {
        if (ch >= '0' && ch <= '9')
            digit = true;
        else if (ch == '.' && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long daysFromCivil(long long y, unsigned m, unsigned d)
{
    // Shifts the year to start in March, so the leap day ends it, and counts in 400-year eras of
    // 146097 days. Traced for 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080;
    // 4*146097+135080 is 719468, giving 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

long long secondsOf(const std::tm &t)
{
    return daysFromCivil(t.tm_year + 1900LL, static_cast<unsigned>(t.tm_mon + 1),
                         static_cast<unsigned>(t.tm_mday)) *
               86400 +
           t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

} // namespace

std::string csvCell(const std::string &text)
{
    // A leading =, +, -, @, tab or CR gets the apostrophe unless the whole text is a plain number.
    // So -0.5 stays as it is, but -x becomes '-x before quoting.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string::npos &&
        !isNumber(text))
        return csvField('\'' + text);
    return csvField(text);
}

std::string withoutLastCsvField(std::string_view record)
{
    // Only the last comma outside quotes counts. With none, the result is empty: a one-field
    // record has nothing before its last field.
    bool quoted = false;
    std::size_t lastComma = std::string_view::npos;
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (record[i] == '"')
            quoted = !quoted;
        else if (record[i] == ',' && !quoted)
            lastComma = i;
    }
    return std::string(record.substr(0, lastComma == std::string_view::npos ? 0 : lastComma));
}

namespace {

// "2024-05-01T14:03:07" in local time, with ".123" and with "+01:00" when asked.
std::string timestampText(std::chrono::system_clock::time_point time, bool milliseconds,
                          bool withOffset)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local = {}, utc = {};
#ifdef _WIN32
    localtime_s(&local, &seconds);
    gmtime_s(&utc, &seconds);
#else
    localtime_r(&seconds, &local);
    gmtime_r(&seconds, &utc);
#endif
    // The offset from the two broken-down times: strftime's %z is the zone's name on Windows.
    const long long offset = (secondsOf(local) - secondsOf(utc)) / 60;
    char buffer[64];
    std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    if (milliseconds) {
        // The remainder of a count before 1970 is negative, hence the +1000 below.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() %
            1000;
        n += static_cast<std::size_t>(std::snprintf(buffer + n, sizeof buffer - n, ".%03d",
                                                    static_cast<int>(ms < 0 ? ms + 1000 : ms)));
    }
    if (withOffset) {
        // Printed as a sign, then hours and minutes of the absolute value: -330 minutes gives
        // -05:30.
        const long long minutes = offset < 0 ? -offset : offset;
        n += static_cast<std::size_t>(std::snprintf(buffer + n, sizeof buffer - n,
                                                    "%c%02lld:%02lld", offset < 0 ? '-' : '+',
                                                    minutes / 60, minutes % 60));
    }
    return std::string(buffer, n);
}

} // namespace

std::string isoTimestamp(std::chrono::system_clock::time_point time, bool milliseconds)
{
    return timestampText(time, milliseconds, true);
}

std::string xmlEscaped(std::string_view text)
{
    std::string s;
    for (const char ch : text) {
        switch (ch) {
        case '&':
            s += "&amp;";
            break;
        case '<':
            s += "&lt;";
            break;
        case '>':
            s += "&gt;";
            break;
        case '"':
            s += "&quot;";
            break;
        default:
            s += ch;
        }
    }
    return s;
}

std::string localTimestamp(bool milliseconds)
{
    return timestampText(std::chrono::system_clock::now(), milliseconds, false);
}

} // namespace production
