#include "production/PortList.h"

#include "cliutil/Unicode.h"

#include <gtest/gtest.h>

using namespace production;

namespace {

// COMn and n are one port; a path stays itself; anything else is no port.
std::string testKey(const std::string &text)
{
    if (text.rfind("/dev/", 0) == 0)
        return text == "/dev/com2" ? "COM2" : text;
    std::string digits =
        text.size() > 3 && (text[0] == 'C' || text[0] == 'c') ? text.substr(3) : text;
    const auto n = cliutil::parseWhole(digits);
    return n && *n >= 1 && *n <= 100 ? "COM" + std::to_string(*n) : std::string();
}

} // namespace

TEST(PortList, ListsAndRangesInOrderEachPortOnce)
{
    struct Case
    {
        std::vector<std::string> options;
        std::vector<std::string> ports;
        std::string error;
    };
    const Case cases[] = {
        {{"COM1"}, {"COM1"}, ""},
        {{"COM1,COM3", "/dev/ttyUSB0"}, {"COM1", "COM3", "/dev/ttyUSB0"}, ""},
        {{"com2-4"}, {"COM2", "COM3", "COM4"}, ""},
        {{"COM9-COM10, 5,,"}, {"COM9", "COM10", "5"}, ""},
        {{"COM3-COM2"}, {}, "--port COM3-COM2: expected a range such as COM1-COM8"},
        {{"COM0-COM2"}, {}, "--port COM0-COM2: expected a range such as COM1-COM8"},
        {{"COM1-COM101"}, {}, "--port COM1-COM101: expected a range such as COM1-COM8"},
        {{"COM1-COM99999999999"},
         {},
         "--port COM1-COM99999999999: expected a range such as COM1-COM8"},
        {{"COM1,LPT1"},
         {},
         "--port LPT1: expected COM1..COM100, a device path, tcp://HOST:PORT or "
         "rfc2217://HOST:PORT"},
        {{"COM1", "COM1"}, {}, "--port COM1 is given twice"},
        {{"COM2,/dev/com2"}, {}, "--port COM2 and /dev/com2 are the same port"},
        {{"COM1-3", "2"}, {}, "--port COM2 and 2 are the same port"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> ports;
        EXPECT_EQ(expandPorts(c.options, 100, testKey, ports), c.error) << c.options.front();
        if (c.error.empty()) {
            EXPECT_EQ(ports, c.ports) << c.options.front();
        }
    }
}

TEST(PortList, StationsAreDifferentAndOnTheBus)
{
    std::vector<std::uint8_t> stations;
    EXPECT_EQ(parseStations("1, 2,+5,247", stations), "");
    EXPECT_EQ(stations, (std::vector<std::uint8_t>{1, 2, 5, 247}));
    for (const char *bad : {"1,1", "0,1", "1,248", "1,,2", "1,x", "1,2.5", "1,-3"})
        EXPECT_EQ(parseStations(bad, stations),
                  std::string("--address ") + bad +
                      ": expected different stations 1..247, such as 1,2,5 (station 0 would make "
                      "every module answer at once)");
}
