// Every register's values as people type and read them: one row per case, and a check that each
// register of the table has rows here, so that a new register comes with its own.

#include "device/RegisterMap.h"

#include <gtest/gtest.h>

#include <set>

using namespace device;

namespace {

struct TypedRow
{
    const char *name;
    const char *typed;
    // A refused row checks the error text rather than the word.
    int word;          // -1: refused
    const char *error; // the refusal as the command line words it
    // When set, the text is read as a list position rather than an entry name: baud "+11" gives
    // 11, while "9600" is refused.
    bool positions = false;
};

// clang-format off
const TypedRow kTyped[] = {
    {"temperature",    "25",      -1,     "temperature: takes no typed value"},
    {"address",        "31",      31,     nullptr},
    {"address",        "247.4",   247,    nullptr},
    {"address",        "0",       -1,     "address must be a number from 1 to 247"},
    {"address",        "65537",   -1,     "address must be a number from 1 to 247"},
    {"update-time",    "30",      30,     nullptr},
    {"update-time",    "-1",      0xFFFF, nullptr},
    {"update-time",    "32768",   -1,     "update-time must be a number from -32768 to 32767"},
    {"baud",           "9600",    5,      nullptr},
    {"baud",           " 9600.0", 5,      nullptr},
    {"baud",           "43000",   8,      nullptr}, // an entry; whether to write it is selectable()
    {"baud",           "Not Supported", -1, "baud: expected one of 1200, 2400, 4800, 9600, 19200, "
                                            "38400, 43000, 56000, 57600, 115200"},
    {"baud",           "1000",    -1,     "baud: expected one of 1200, 2400, 4800, 9600, 19200, "
                                          "38400, 43000, 56000, 57600, 115200"},
    {"baud",           "0",       0,      nullptr, true},
    {"baud",           "+11",     11,     nullptr, true},
    {"baud",           "12",      -1,     "baud: expected one of 2, 3, 4, 5, 6, 7, 8, 9, 10, 11", true},
    {"baud",           "9600",    -1,     "baud: expected one of 2, 3, 4, 5, 6, 7, 8, 9, 10, 11", true},
    {"offset",         "-1.5",    0xFFF1, nullptr},
    {"offset",         "0.25",    2,      nullptr},
    {"offset",         "abc",     -1,     "offset must be a number from -3276.8 to 3276.7"},
    {"led",            "on",      1,      nullptr},
    {"led",            " OFF ",   0,      nullptr},
    {"led",            "1",       1,      nullptr},
    {"led",            "maybe",   -1,     "led: expected on or off"},
    {"led",            "2",       -1,     "led: expected on or off"},
    {"led-mode",       "MODE1",   1,      nullptr},
    {"led-mode",       "mode3",   -1,     "led-mode: expected one of Closed, mode1, mode2"},
    {"stop-bits",      "2",       1,      nullptr},
    {"stop-bits",      "1.0",     0,      nullptr},
    {"stop-bits",      "1.5",     -1,     "stop-bits: expected one of 1.0, 2.0"},
    {"parity",         "even",    2,      nullptr},
    {"parity",         "",        -1,     "parity: expected one of NONE, ODD, EVEN"},
    {"auto-send",      "off",     0,      nullptr},
    {"auto-send-time", "60",      60,     nullptr},
    {"auto-send-time", "-32769",  -1,     "auto-send-time must be a number from -32768 to 32767"},
    {"protocol",       "协议2",   1,      nullptr},
    {"sensor-type",    "sht30",   2,      nullptr},
    {"sensor-type",    "4",       -1,     "sensor-type: expected one of 0, 1, 2, 3", true},
    {"id",             "5",       -1,     "id: takes no typed value"},
    {"restart",        "1",       -1,     "restart: takes no typed value"},
    {"reset-comm",     "1",       -1,     "reset-comm: takes no typed value"},
};

// One row per register word as read back: the text the window shows and the number it stands for.
struct ShownRow
{
    const char *name;
    std::uint16_t word;
    const char *shown; // as the window shows it
    // The number follows the register's sign. Temperature 0xF800 is -2048, while id 0xFFFF is
    // 65535.
    std::int32_t number;
};

// Shown text and number can differ. Update-time 0x012C shows its low byte, 44, but counts 300. Led
// 0x0100 shows "off" but counts 256. Baud 12 has no entry and shows "?12".
const ShownRow kShown[] = {
    {"temperature",    253,    "25.3",    253},
    {"temperature",    0xF800, "Err",     -2048},
    {"temperature",    0xFFFB, "-0.5",    -5},
    {"address",        300,    "300",     300},
    {"update-time",    0x012C, "44",      300},   // the window shows the low byte
    {"baud",           5,      "9600",    5},
    {"baud",           0,      "Not Supported", 0},
    {"baud",           12,     "?12",     12},
    {"offset",         0xFFF1, "-1.5",    -15},
    {"offset",         250,    "25",      250},
    {"led",            1,      "on",      1},
    {"led",            0x0100, "off",     256},
    {"led-mode",       2,      "mode2",   2},
    {"stop-bits",      1,      "2.0",     1},
    {"parity",         0,      "NONE",    0},
    {"auto-send",      0,      "off",     0},
    {"auto-send-time", 0x003C, "60",      60},
    {"protocol",       0,      "协议1",   0},
    {"sensor-type",    3,      "SHT40",   3},
    {"id",             0xFFFF, "65535",   65535},
    {"restart",        0x55AA, "",        0x55AA},
    {"reset-comm",     0xAA55, "",        0xAA55},
};
// clang-format on

} // namespace

TEST(RegisterValues, TypedTextToWordOrNamedError)
{
    for (const TypedRow &row : kTyped) {
        const Register *r = findRegister(row.name);
        ASSERT_NE(r, nullptr) << row.name;
        // The register decides how the text is read. For example, "247.4" rounds to 247 for
        // address, "-1.5" becomes tenths as 0xFFF1 for offset, and " 9600.0" becomes list position
        // 5 for baud.
        const Encoded e = parseValue(*r, row.typed, row.positions);
        const std::string label = std::string(row.name) + " '" + row.typed + "'";
        if (row.word >= 0) {
            EXPECT_TRUE(e.ok()) << label << ": " << e.error;
            EXPECT_EQ(e.word, row.word) << label;
        } else {
            EXPECT_FALSE(e.ok()) << label << " gave " << e.word;
            // errorFor puts the register's own name in the message, so the rows read as the
            // command line words them.
            EXPECT_EQ(e.errorFor(r->name), row.error) << label;
        }
    }
}

TEST(RegisterValues, WordToTextAsTheWindowShowsIt)
{
    for (const ShownRow &row : kShown) {
        const Register *r = findRegister(row.name);
        ASSERT_NE(r, nullptr) << row.name;
        EXPECT_EQ(shownText(*r, row.word), row.shown) << row.name << " " << row.word;
        // numericValue reads the whole word, while shownText may use only part of it.
        EXPECT_EQ(numericValue(*r, row.word), row.number) << row.name << " " << row.word;
    }
}

TEST(RegisterValues, EveryRegisterHasRowsAndTheTableIsConsistent)
{
    std::set<std::string> typed, shown, names;
    for (const TypedRow &row : kTyped)
        typed.insert(row.name);
    for (const ShownRow &row : kShown)
        shown.insert(row.name);
    // last holds the previous register's address. The first register is exempt, so strictly rising
    // addresses also rule out a repeated address.
    std::uint16_t last = 0;
    for (const Register &r : registers()) {
        EXPECT_TRUE(typed.count(r.name)) << r.name << " has no typed-value row";
        EXPECT_TRUE(shown.count(r.name)) << r.name << " has no shown-value row";
        EXPECT_TRUE(names.insert(r.name).second) << r.name << " twice";
        EXPECT_TRUE(&r == &registers().front() || r.address > last) << r.name << " out of order";
        last = r.address;
        // Lookups by name and by address must both return the table's own element, not a copy, so
        // pointers are compared.
        EXPECT_EQ(findRegister(r.name), &r);
        EXPECT_EQ(findRegister(r.address), &r);
        // Lists have entries, nothing else has; what is written follows from the access.
        EXPECT_EQ(r.kind == ValueKind::ListPosition, !r.entries.empty()) << r.name;
        EXPECT_EQ(r.kind == ValueKind::ListPosition, r.encoding == Encoding::Position) << r.name;
        EXPECT_EQ(r.access == Access::ReadOnly, r.encoding == Encoding::None) << r.name;
    }
    // Unknown names and addresses with no register give null.
    EXPECT_EQ(findRegister("no-such"), nullptr);
    EXPECT_EQ(findRegister(std::uint16_t{0x0005}), nullptr);
}

TEST(RegisterValues, SelectableListPositions)
{
    const Register &baud = *findRegister("baud");
    // Runs one position past each end. Baud entries are positions 2 to 11, and entries 8 and 9
    // exist but cannot be selected.
    for (int p = -1; p <= 12; ++p) {
        const bool rate = p >= 2 && p <= 11;
        EXPECT_EQ(isEntry(baud, p), rate) << p;
        EXPECT_EQ(selectable(baud, p), rate && p != 8 && p != 9) << p; // 43000, 56000
    }
    const Register &parity = *findRegister("parity");
    for (int p = 0; p < 3; ++p)
        EXPECT_TRUE(selectable(parity, p)) << p;
    EXPECT_FALSE(selectable(parity, 3));
    // A register that is not a list has no selectable positions.
    EXPECT_FALSE(selectable(*findRegister("offset"), 0));
}

TEST(RegisterValues, LineListsAndRates)
{
    // Positions without a rate give 0, and rates not in the list, such as 300, give -1.
    EXPECT_EQ(baudForPosition(5), 9600);
    EXPECT_EQ(baudForPosition(1), 0);
    EXPECT_EQ(baudForPosition(12), 0);
    EXPECT_EQ(positionForBaud(115200), 11);
    EXPECT_EQ(positionForBaud(0), -1);
    EXPECT_EQ(positionForBaud(300), -1);
    // Stop-bit position 1 means 2 bits. Position 2 lies outside the list and gives 0, as parity
    // position 3 gives empty text.
    EXPECT_EQ(stopBitsForPosition(1), 2);
    EXPECT_EQ(stopBitsForPosition(2), 0);
    EXPECT_EQ(parityForPosition(2), "even");
    EXPECT_EQ(parityForPosition(3), "");
    // The window's list has twelve baud positions, 0 to 11.
    EXPECT_EQ(windowBaudRates().size(), 12u);
}

// The limits as the command line and the virtual module's messages say them.
TEST(RegisterValues, LimitsAsText)
{
    const struct
    {
        const char *name;
        const char *text;
    } cases[] = {
        {"offset", "-12.8 to 12.7 degrees Celsius"},
        {"update-time", "0 to 255 s"},
        {"address", "1 to 247"},
        {"led-mode", "one of Closed, mode1, mode2"},
        {"baud", "one of 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200"},
    };
    // Offset's limits are narrower than what parseValue accepts: the typed error allows -3276.8 to
    // 3276.7, while withinLimits stops at ±12.8.
    for (const auto &c : cases)
        EXPECT_EQ(limitsText(*findRegister(c.name)), c.text) << c.name;
    const Register &offset = *findRegister("offset");
    // 0xFF80 is -128 tenths, the lower limit itself. 0x0080 is 128 tenths, one step past the upper
    // limit.
    EXPECT_TRUE(withinLimits(offset, 0xFF80));  // -12.8
    EXPECT_FALSE(withinLimits(offset, 0x0080)); // 12.8
    EXPECT_FALSE(withinLimits(*findRegister("baud"), 1)); // "Not Supported"
}
