#pragma once

// The TMX27K's holding registers: one table used by the window, the command-line tool, the
// virtual module and the tests. Each row says how the register's word is shown, how a typed value
// becomes its word, and the entries of its list. Standard C++; text is UTF-8.

#include "device/ValueCodec.h"

#include "cliutil/Json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace device {

enum class ValueKind
{
    Temperature,  // signed 16-bit tenths of a degree; -2048 = sensor error
    Unsigned16,   // 0..65535
    Seconds,      // 16-bit written, the window reads back the low byte only
    Tenths,       // signed 16-bit tenths (offset)
    ListPosition, // position of an entry of `entries`
    OnOff,        // 0 off, 1 on
    Guard         // write-only fixed value
};

enum class Access
{
    ReadOnly,
    ReadWrite,
    WriteOnly
};

// What the module accepts in a register, as a number of the register's own kind: tenths for the
// offset, the position for a list. The command line refuses anything else before sending, and the
// virtual module answers exception 03 to it; the window sends what is typed, as it always did.
struct Limits
{
    std::int32_t min = 0;
    std::int32_t max = 0;
    std::int32_t defaultValue = 0; // at delivery
    bool isSigned = false;         // the word is a signed 16-bit number
    const char *unit = "";         // "s", "degrees Celsius"; empty for none
};

struct Register
{
    std::string name; // short name used on the command line, e.g. "temperature"
    std::uint16_t address;
    std::string meaning; // one line for help texts
    ValueKind kind;      // how the word is shown
    Encoding encoding;   // how a typed value becomes the word
    Access access;
    std::vector<std::string> entries; // list entries by position (ListPosition only)
    bool hiddenInWindow;              // the window keeps its frame hidden
    bool afterRestart;                // a new value takes effect when the module restarts
    Limits limits;                    // unused for write-only registers
    // Further names people type for each entry, by position, apart by '|' ("1|protocol1").
    std::vector<std::string> aliases = {};
};

// Every register, in address order.
const std::vector<Register> &registers();
const Register *findRegister(std::string_view name);
const Register *findRegister(std::uint16_t address);

// A register's values, for every program that reads or writes one.
// Text as typed -> the word to write, or what the register accepts. A list takes an entry as
// the window shows it (case aside; numbers also by value: "2" is "2.0"), or with `positions` the
// position's number; on/off takes on, off, 1 or 0; numbers are range-checked as the window does.
Encoded parseValue(const Register &r, std::string_view text, bool positions = false);
// The word as the window shows it: "25.3", "Err", "9600", "mode1", "on"; "?N" for a list
// position without an entry; empty for a write-only register.
std::string shownText(const Register &r, std::uint16_t word);
// The word as a number: signed where the register is signed (temperature, offset).
std::int32_t numericValue(const Register &r, std::uint16_t word);
// Why a reading is no value ("sensor-error" for the temperature's -2048), or empty when it is one.
std::string_view readingStatus(const Register &r, std::uint16_t word);
// The word as the --json output gives it, so that a program takes it as it stands: a number where
// the register holds one (degrees, seconds, a station, the identifier), a list entry or on/off as
// {"text":"9600","raw":5}, and null for a reading that is no value (readingStatus says why).
cliutil::json::Value jsonValue(const Register &r, std::uint16_t word);
// Whether the module accepts the word in the register: inside its limits, and an entry of a list.
bool withinLimits(const Register &r, std::uint16_t word);
// The limits as people read them: "-12.8 to 12.7 degrees Celsius", "0 to 255 s", "1 to 247";
// a list's entries: "one of Closed, mode1, mode2".
std::string limitsText(const Register &r, bool positions = false);
// Whether a list position is an entry that can be chosen: "Not Supported" rows of the baud list
// are no rate, and 43000 and 56000 are rates that no serial port of a computer can set (a module
// switched to one answers no master after its restart).
bool selectable(const Register &r, int position);
// List positions that name something (the "Not Supported" rows of the baud list do not).
bool isEntry(const Register &r, int position);

namespace reg {
constexpr std::uint16_t Temperature = 0x0000;
constexpr std::uint16_t Address = 0x0001;
constexpr std::uint16_t UpdateTime = 0x0002;
constexpr std::uint16_t BaudRate = 0x0003;
constexpr std::uint16_t Offset = 0x0004;
constexpr std::uint16_t Led = 0x0006;
constexpr std::uint16_t LedMode = 0x0007;
constexpr std::uint16_t StopBits = 0x0008;
constexpr std::uint16_t Parity = 0x0009;
constexpr std::uint16_t AutoSend = 0x000E;
constexpr std::uint16_t AutoSendTime = 0x000F;
constexpr std::uint16_t Protocol = 0x0010;
constexpr std::uint16_t SensorType = 0x0011;
constexpr std::uint16_t RandomId = 0x0021;
constexpr std::uint16_t Restart = 0x0025;
constexpr std::uint16_t ResetComm = 0x0109;
} // namespace reg

// Station addresses on the bus (Modbus RTU): 0 is the broadcast that every module obeys, 1..247
// are the stations a module can have. Larger numbers would wrap to another station's byte.
constexpr int kBroadcastStation = 0;
constexpr int kFirstStation = 1;
constexpr int kLastStation = 247;

// Reading that the module reports when its sensor fails.
constexpr std::int16_t kSensorError = -2048;

// Values the firmware expects in the restart and reset registers. They must match the module in
// use; a user overrides them in the settings store (organization "TMX27K", application "module",
// keys "RestartGuard" and "ResetGuard", hexadecimal text such as "55AA").
constexpr std::uint16_t kDefaultRestartGuard = 0x55AA;
constexpr std::uint16_t kDefaultResetGuard = 0xAA55;
std::uint16_t restartGuard();
std::uint16_t resetGuard();

// Positions of the baud-rate list that name a real rate, and the rate of each (0 = none).
std::int32_t baudForPosition(int position);
int positionForBaud(std::int32_t baud); // -1 if the module has no such position

// The rates of the window's port panel (its baud-rate list), in its order: the window saves the
// index of the chosen one. The command line and the window's --baud take the same list.
const std::vector<int> &windowBaudRates();

// Rows of the module's stop-bit and parity lists as the line sees them.
int stopBitsForPosition(int position);       // 1 or 2, 0 if unknown
std::string parityForPosition(int position); // "none", "odd", "even", empty if unknown

} // namespace device
