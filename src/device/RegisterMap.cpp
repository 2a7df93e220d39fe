/*
 * Holds the module's register table, built once on first use, and converts between what people
 * type, the 16-bit word a register holds, and what the window, the JSON output and help texts
 * show. Typed list values are matched here against a row's entries, numbers and aliases, while
 * every other encoding goes to encodeText; shown values use the tenths and colour helpers of the
 * codec. The baud list is tied to kRates by position, and a rate of 0 marks a row that is no
 * entry. The restart and reset guards are looked up in the system settings store on every request.
 */
#include "device/RegisterMap.h"

#include "device/ValueCodec.h"

#include "cliutil/Unicode.h"
#include "device/SettingsStore.h"
#include "device/WindowSettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>

namespace device {

namespace {

// clang-format off
std::vector<Register> buildTable()
{
    using A = Access;
    using K = ValueKind;
    using E = Encoding;
    // Positions here match kRates below: position 5 is "9600" and kRates[5] is 9600. The two "Not
    // Supported" rows have rate 0, which isEntry uses to leave them out.
    const std::vector<std::string> baudEntries = {
        "Not Supported", "Not Supported", "1200", "2400", "4800", "9600", "19200", "38400",
        "43000", "56000", "57600", "115200"};
    // Rows give the Register fields in their declared order and are kept in address order. Limits
    // count in the register's own kind: the offset's -128..127 is tenths, read as -12.8 to 12.7,
    // and the baud default 5 is the position of 9600. The two guard rows leave their limits at
    // zero.
    return std::vector<Register>{
        {"temperature", reg::Temperature, "real-time temperature, degrees Celsius",
         K::Temperature, E::None, A::ReadOnly, {}, false, false,
         {-2048, 32767, 0, true, "degrees Celsius"}},
        {"address", reg::Address, "station address of the module",
         K::Unsigned16, E::Address, A::ReadWrite, {}, false, true,
         {kFirstStation, kLastStation, 1, false, ""}},
        {"update-time", reg::UpdateTime, "update time, seconds",
         K::Seconds, E::Value16, A::ReadWrite, {}, false, false,
         {0, 255, 1, false, "s"}},
        {"baud", reg::BaudRate, "baud rate of the module",
         K::ListPosition, E::Position, A::ReadWrite, baudEntries, false, true,
         {2, 11, 5, false, ""}},
        {"offset", reg::Offset, "temperature offset, degrees Celsius (-12.8 to 12.7)",
         K::Tenths, E::Tenths, A::ReadWrite, {}, false, false,
         {-128, 127, 0, true, "degrees Celsius"}},
        {"led", reg::Led, "LED on or off",
         K::OnOff, E::OnOff, A::ReadWrite, {}, true, false,
         {0, 1, 1, false, ""}},
        {"led-mode", reg::LedMode, "LED blinking mode",
         K::ListPosition, E::Position, A::ReadWrite, {"Closed", "mode1", "mode2"}, false, false,
         {0, 2, 1, false, ""}},
        {"stop-bits", reg::StopBits, "stop bits of the module",
         K::ListPosition, E::Position, A::ReadWrite, {"1.0", "2.0"}, false, true,
         {0, 1, 0, false, ""}},
        {"parity", reg::Parity, "parity of the module",
         K::ListPosition, E::Position, A::ReadWrite, {"NONE", "ODD", "EVEN"}, false, true,
         {0, 2, 0, false, ""}},
        {"auto-send", reg::AutoSend, "automatic sending on or off",
         K::OnOff, E::OnOff, A::ReadWrite, {}, true, false,
         {0, 1, 0, false, ""}},
        {"auto-send-time", reg::AutoSendTime,
         "automatic send time, seconds (0 turns automatic sending off)",
         K::Seconds, E::Value16, A::ReadWrite, {}, false, false,
         {0, 255, 0, false, "s"}},
        {"protocol", reg::Protocol, "protocol of automatic sending",
         K::ListPosition, E::Position, A::ReadWrite, {"协议1", "协议2"}, true, false,
         {0, 1, 0, false, ""}, {"1|protocol1", "2|protocol2"}},
        {"sensor-type", reg::SensorType, "sensor type",
         K::ListPosition, E::Position, A::ReadWrite, {"DS18B20", "SHT20", "SHT30", "SHT40"},
         true, false,
         {0, 3, 0, false, ""}},
        {"id", reg::RandomId, "random identifier (repeats)",
         K::Unsigned16, E::None, A::ReadOnly, {}, false, false,
         {0, 65535, 0, false, ""}},
        {"restart", reg::Restart, "restart the module",
         K::Guard, E::RestartGuard, A::WriteOnly, {}, false, false,
         {}},
        {"reset-comm", reg::ResetComm,
         "reset address, baud rate, stop bits and parity (within 2 s of power-on)",
         K::Guard, E::ResetGuard, A::WriteOnly, {}, false, false,
         {}},
    };
}
// clang-format on

constexpr std::int32_t kRates[] = {0,     0,     1200,  2400,  4800,  9600,
                                   19200, 38400, 43000, 56000, 57600, 115200};

// Reads a guard as hexadecimal from the [General] keys of the guard application, allowing blanks
// around it and an optional 0x or 0X, so "0x1234" gives 0x1234. Text that does not parse, a value
// outside 0..0xFFFF, or a store that cannot be read gives the fallback instead.
std::uint16_t guardSetting(const char *key, std::uint16_t fallback)
{
    SettingsStore &store = SettingsStore::system();
    // A module whose guard was changed refuses the default one: a settings file that cannot be
    // read (a FIFO, no permission) must not make that refusal a mystery. Said once a process.
    if (const std::string why = store.readFailure(windowSettings::kGuardApplication);
        !why.empty()) {
        // Static, so one warning covers both guards and every later call in the process; the
        // fallback is still returned on each of those calls.
        static std::once_flag warned;
        std::call_once(warned, [&why] {
            std::fprintf(stderr,
                         "warning: the guard settings cannot be read: %s; the default guards "
                         "(restart 0x%04X, reset 0x%04X) are sent\n",
                         why.c_str(), kDefaultRestartGuard, kDefaultResetGuard);
        });
        return fallback;
    }
    const std::string stored =
        store.value(windowSettings::kGuardApplication, std::string(), key, {});
    std::string_view text = cliutil::trimmedBlanks(stored);
    if (text.starts_with("0x") || text.starts_with("0X"))
        text.remove_prefix(2);
    const std::optional<long long> value = cliutil::parseWhole(text, 16);
    return value && *value >= 0 && *value <= 0xFFFF ? static_cast<std::uint16_t>(*value) : fallback;
}

// Folds only ASCII a..z to upper case; every other byte, such as those of UTF-8 text, must match
// exactly.
bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) {
            return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

// Splits one position's alias text at each '|' and compares every piece. For "1|protocol1" the
// pieces are "1" (from 0, end 1) and "protocol1" (from 2, end at the size); from then passes the
// size and the loop stops. A position past the aliases has none.
bool isAlias(const Register &r, int position, std::string_view text)
{
    if (static_cast<std::size_t>(position) >= r.aliases.size())
        return false;
    std::string_view names = r.aliases[static_cast<std::size_t>(position)];
    for (std::size_t from = 0; from <= names.size();) {
        const std::size_t end = std::min(names.find('|', from), names.size());
        if (sameIgnoringCase(names.substr(from, end - from), text))
            return true;
        from = end + 1;
    }
    return false;
}

// With positions, only a whole number from 0 to the entry count less one is taken. Otherwise the
// entry rows are tried in order, and the first one wins that equals the text ignoring case, has
// the same decimal value, or lists the text among its aliases: "2" finds stop-bits position 1
// through "2.0", "Odd" finds parity 1, and "protocol2" finds protocol 1. Returns -1 when nothing
// matches.
int entryPosition(const Register &r, std::string_view typed, bool positions)
{
    const std::string_view text = trimmedText(typed);
    const int count = static_cast<int>(r.entries.size());
    if (positions) {
        const std::optional<long long> position = cliutil::parseWhole(text);
        return position && *position >= 0 && *position < count ? static_cast<int>(*position) : -1;
    }
    const auto number = cliutil::parseDecimal(text);
    for (int i = 0; i < count; ++i) {
        if (!isEntry(r, i))
            continue;
        const auto entryNumber = cliutil::parseDecimal(r.entries[static_cast<std::size_t>(i)]);
        if (sameIgnoringCase(r.entries[static_cast<std::size_t>(i)], text) ||
            (number && entryNumber && *number == *entryNumber) || isAlias(r, i, text))
            return i;
    }
    return -1;
}

// Builds a comma-separated list of the entries, or of their positions, for error and help texts.
// Non-entry rows are skipped, so the baud list starts at "1200" or at 2.
std::string choices(const Register &r, bool positions)
{
    std::string list;
    for (int i = 0; i < static_cast<int>(r.entries.size()); ++i) {
        if (!isEntry(r, i))
            continue;
        list += list.empty() ? "" : ", ";
        list += positions ? std::to_string(i) : r.entries[static_cast<std::size_t>(i)];
    }
    return list;
}

} // namespace

// A function-local static, built on the first call and kept for the program's life, so pointers
// returned by findRegister stay valid.
const std::vector<Register> &registers()
{
    static const std::vector<Register> table = buildTable();
    return table;
}

// Linear search; nullptr when no row has the name.
const Register *findRegister(std::string_view name)
{
    for (const Register &r : registers())
        if (r.name == name)
            return &r;
    return nullptr;
}

// nullptr for an address without a row, such as 0x0005.
const Register *findRegister(std::uint16_t address)
{
    for (const Register &r : registers())
        if (r.address == address)
            return &r;
    return nullptr;
}

// Only list rows are resolved here, into the word of the position. All others, on/off included, go
// to encodeText, which refuses the read-only and guard encodings. Parity "even" gives word 2,
// while "four" gives a Choice problem listing "NONE, ODD, EVEN".
Encoded parseValue(const Register &r, std::string_view text, bool positions)
{
    if (r.encoding != Encoding::Position)
        return encodeText(r.encoding, text);
    const int position = entryPosition(r, text, positions);
    if (position < 0)
        return {0, Encoded::Problem::Choice, "expected one of " + choices(r, positions)};
    return {static_cast<std::uint16_t>(position), Encoded::Problem::None, {}};
}

// Temperature and offset read the word as signed tenths: 0x00FD shows "25.3", 0xFF80 shows
// "-12.8", and the temperature's -2048 shows "Err".
std::string shownText(const Register &r, std::uint16_t word)
{
    const auto low = static_cast<std::uint8_t>(word & 0xFF);
    switch (r.kind) {
    case ValueKind::Temperature:
        return temperatureText(static_cast<std::int16_t>(word));
    case ValueKind::Tenths:
        return tenthsText(static_cast<std::int16_t>(word));
    case ValueKind::Unsigned16:
        return std::to_string(word);
    // The window shows the low byte of these.
    case ValueKind::Seconds:
        // A seconds word of 300 (0x012C) shows "44".
        return std::to_string(low);
    case ValueKind::OnOff:
        // indicatorColor is nonzero exactly when the low byte is, so any nonzero byte shows "on".
        return indicatorColor(low) != 0 ? "on" : "off";
    case ValueKind::ListPosition:
        // A low byte past the entries, such as 5 for led-mode, shows "?5"; baud positions 0 and 1
        // show "Not Supported".
        return low < r.entries.size() ? r.entries[low] : "?" + std::to_string(low);
    case ValueKind::Guard:
        break;
    }
    return {};
}

// 0xFF80 gives -128 for the signed offset but 65408 for an unsigned register.
std::int32_t numericValue(const Register &r, std::uint16_t word)
{
    return r.limits.isSigned ? std::int32_t{static_cast<std::int16_t>(word)} : std::int32_t{word};
}

std::string_view readingStatus(const Register &r, std::uint16_t word)
{
    return r.kind == ValueKind::Temperature && static_cast<std::int16_t>(word) == kSensorError
               ? "sensor-error"
               : "";
}

// Sensor errors are caught first and give null, so the temperature's -2048 never reaches the
// division. Temperature and offset become degrees (253 gives 25.3), seconds keep only the low byte
// as shownText does, and lists and on/off give the shown text together with the raw low byte.
cliutil::json::Value jsonValue(const Register &r, std::uint16_t word)
{
    if (!readingStatus(r, word).empty())
        return nullptr;
    const auto low = static_cast<std::uint8_t>(word & 0xFF);
    switch (r.kind) {
    case ValueKind::Temperature:
    case ValueKind::Tenths:
        return static_cast<std::int16_t>(word) / 10.0;
    case ValueKind::Unsigned16:
        return word;
    case ValueKind::Seconds:
        return low;
    case ValueKind::OnOff:
    case ValueKind::ListPosition:
        return cliutil::json::Object{{"text", shownText(r, word)}, {"raw", low}};
    case ValueKind::Guard:
        break;
    }
    return nullptr;
}

bool withinLimits(const Register &r, std::uint16_t word)
{
    const std::int32_t n = numericValue(r, word);
    if (n < r.limits.min || n > r.limits.max)
        return false;
    return r.kind != ValueKind::ListPosition || isEntry(r, n);
}

// Lists give their choices. Other rows give min to max, with tenths written as decimals and the
// unit after a blank: the offset gives "-12.8 to 12.7 degrees Celsius" and the update time gives
// "0 to 255 s".
std::string limitsText(const Register &r, bool positions)
{
    if (r.kind == ValueKind::ListPosition)
        return "one of " + choices(r, positions);
    const auto number = [&r](std::int32_t n) {
        return r.kind == ValueKind::Tenths ? tenthsText(static_cast<std::int16_t>(n))
                                           : std::to_string(n);
    };
    const std::string unit = *r.limits.unit ? std::string(" ") + r.limits.unit : std::string();
    return number(r.limits.min) + " to " + number(r.limits.max) + unit;
}

// Any position inside the entries counts, except baud positions whose rate in kRates is 0
// (positions 0 and 1).
bool isEntry(const Register &r, int position)
{
    if (position < 0 || position >= static_cast<int>(r.entries.size()))
        return false;
    return r.address != reg::BaudRate || baudForPosition(position) != 0;
}

// Besides non-entries, refuses baud positions 8 and 9 (43000 and 56000). Other registers use 0 as
// their rate here, so nothing more is refused for them.
bool selectable(const Register &r, int position)
{
    if (!isEntry(r, position))
        return false;
    const std::int32_t baud = r.address == reg::BaudRate ? baudForPosition(position) : 0;
    return baud != 43000 && baud != 56000;
}

// Each call goes back to the settings store.
std::uint16_t restartGuard()
{
    return guardSetting("RestartGuard", kDefaultRestartGuard);
}

std::uint16_t resetGuard()
{
    return guardSetting("ResetGuard", kDefaultResetGuard);
}

std::int32_t baudForPosition(int position)
{
    // Gives 0 for a position outside kRates, just as for the two "Not Supported" rows.
    if (position < 0 || position >= static_cast<int>(std::size(kRates)))
        return 0;
    return kRates[position];
}

// Differs from kRates in its first two rates, so an index into this list is not a module baud
// position: 9600 is index 5 in both, but index 0 is 300 here.
const std::vector<int> &windowBaudRates()
{
    static const std::vector<int> rates = {300,   600,   1200,  2400,  4800,  9600,
                                           19200, 38400, 43000, 56000, 57600, 115200};
    return rates;
}

// Starts at position 2, so a rate of 0 never maps to a "Not Supported" row; 19200 gives 6 and 300
// gives -1.
int positionForBaud(std::int32_t baud)
{
    for (int p = 2; p < static_cast<int>(std::size(kRates)); ++p)
        if (kRates[p] == baud)
            return p;
    return -1;
}

int stopBitsForPosition(int position)
{
    // Follows the stop-bits entries "1.0" and "2.0"; any other position gives 0.
    return position == 0 ? 1 : position == 1 ? 2 : 0;
}

std::string parityForPosition(int position)
{
    switch (position) {
    case 0:
        return "none";
    case 1:
        return "odd";
    case 2:
        return "even";
    default:
        return {};
    }
}

} // namespace device
