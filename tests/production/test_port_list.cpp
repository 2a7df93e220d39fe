#include "production/PortList.h"

#include <gtest/gtest.h>

using namespace production;

namespace {

// A number is its COM port, /dev/com2 is COM2 too, and any other path or address stays itself.
std::string testKey(const serial::PortName &name)
{
    switch (name.kind) {
    case serial::PortName::Kind::Number:
        return "COM" + std::to_string(name.number);
    case serial::PortName::Kind::Path:
        return name.path == "/dev/com2" ? "COM2" : name.path;
    case serial::PortName::Kind::Address:
        break;
    }
    return name.address.text();
}

std::vector<std::string> given(const std::vector<serial::PortName> &names)
{
    std::vector<std::string> texts;
    for (const serial::PortName &n : names)
        texts.push_back(n.given);
    return texts;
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
         "--port LPT1: expected COM1..COM100, a device path, tcp://HOST:PORT, "
         "rfc2217://HOST:PORT or modbus-tcp://HOST[:PORT]"},
        // An address is refused whole when it carries user information, so that no part of a
        // password (a comma in it splits the list) is echoed.
        {{"tcp://user:s3cret@127.0.0.1:1"},
         {},
         "--port tcp://user:***@127.0.0.1:1: user information ('@') is not allowed"},
        {{"COM1,tcp://user:pa,ss@10.0.0.5:4001"},
         {},
         "--port COM1,tcp://user:***@10.0.0.5:4001: user information ('@') is not allowed"},
        {{","}, {}, "--port ',': name a port, such as COM1, /dev/ttyUSB0 or modbus-tcp://HOST"},
        {{"modbus-tcp://127.0.0.1", "modbus-tcp://127.0.0.1:502"},
         {},
         "--port modbus-tcp://127.0.0.1 and modbus-tcp://127.0.0.1:502 are the same port"},
        {{"COM1", "COM1"}, {}, "--port COM1 is given twice"},
        {{"COM2,/dev/com2"}, {}, "--port COM2 and /dev/com2 are the same port"},
        {{"COM1-3", "2"}, {}, "--port COM2 and 2 are the same port"},
    };
    for (const Case &c : cases) {
        std::vector<serial::PortName> ports;
        const std::string error = expandPorts(c.options, 100, testKey, ports);
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.options.front();
        EXPECT_EQ(error.empty(), c.error.empty()) << c.options.front();
        if (c.error.empty()) {
            EXPECT_EQ(given(ports), c.ports) << c.options.front();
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
