// Which port a command opens: a port as given, a device path, or the window's saved port, which
// is taken by its name and never by a position that may now be another module's port.

#include "TempFolder.h"
#include "support/FakeSerialLibrary.h"

#include "production/PortChoice.h"
#include "serial/PortMap.h"

#include <gtest/gtest.h>

#include <filesystem>

using production::PortChoice;
using production::SavedPort;

namespace {

// The text as --port gives it (empty: none given).
std::optional<serial::PortName> named(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    auto name = serial::parsePortName(text);
    EXPECT_TRUE(name) << text;
    return name;
}

PortChoice choose(FakeSerialLibrary &lib, const std::string &text, const SavedPort &saved = {})
{
    production::PortChoiceSetup setup;
    setup.library = &lib;
    setup.saved = [saved] { return saved; };
    return production::resolvePort(setup, named(text));
}

std::string key(const std::string &text)
{
    const auto name = named(text);
    return name ? production::portKey(*name) : std::string();
}

struct Case
{
    const char *name;
    std::string text;
    SavedPort saved;
    QSet<int> present; // ports that open on the fake library
    int port;          // 0: none chosen
    std::string said;
    transport::Error error;
    std::string what;
    std::string detail;
};

} // namespace

TEST(PortChoice, GivenOrSaved)
{
    using E = transport::Error;
    const Case cases[] = {
        {"COMn as given", "com7", {"COM41", 0}, {1}, 7, "", E::None, "", ""},
        {"a number with blanks", " 12 ", {}, {1}, 12, "", E::None, "", ""},
        // The case that opened another module: the saved name is gone, the position would
        // still give a port.
        {"the saved name is not there",
         "",
         {"COM90", 0},
         {3},
         0,
         "",
         E::PortMissing,
         "port",
         "the saved port COM90 is not there; give --port"},
        {"no name: the saved position",
         "",
         {"", 1},
         {3, 5},
         5,
         "port COM5 (position 2 of the window's saved list of ports that open; no name saved)",
         E::None,
         "",
         ""},
        {"a name that is no port: the position",
         "",
         {"USB", 0},
         {3, 5},
         3,
         "port COM3 (position 1 of the window's saved list of ports that open; no name saved)",
         E::None,
         "",
         ""},
        {"nothing saved: the first port",
         "",
         {},
         {3, 5},
         3,
         "port COM3 (the first port that opens; the window saved none)",
         E::None,
         "",
         ""},
        {"the saved position is past the list",
         "",
         {"", 5},
         {3},
         0,
         "",
         E::PortMissing,
         "no port",
         "the window's saved port is not there; give one with --port"},
        {"no port opens",
         "",
         {},
         {},
         0,
         "",
         E::PortMissing,
         "no port",
         "no port opens; give one with --port"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSerialLibrary lib;
        lib.presentPorts = c.present;
        const PortChoice got = choose(lib, c.text, c.saved);
        EXPECT_EQ(got.port, c.port);
        EXPECT_EQ(got.said, c.said);
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.what, c.what);
        EXPECT_EQ(got.detail, c.detail);
        EXPECT_EQ(got.chosen(), c.port != 0);
        EXPECT_TRUE(got.temporaryPath.empty());
        EXPECT_TRUE(lib.openPorts.isEmpty()); // the list's ports are closed again
    }
}

TEST(PortChoice, PortsThatRefuseThisUserSayHowToGetIn)
{
    FakeSerialLibrary lib;
    lib.presentPorts = {};
    SioFailure refused;
    refused.code = SIO_NOPERMISSION;
    refused.device = "/dev/ttyUSB3";
    refused.group = "dialout";
    lib.failures[4] = refused;
    const PortChoice got = choose(lib, "");
    EXPECT_EQ(got.error, transport::Error::PortPermission);
    EXPECT_EQ(got.what, "no port opens");
    EXPECT_EQ(got.detail, sio_failureText(refused));
}

TEST(PortChoice, DevicePaths)
{
    TempFolder folder;
    const std::string device = folder.write("ttyFAKE0", "");
    const std::string link = folder.path("by-id");
    std::filesystem::create_symlink(device, link);
    FakeSerialLibrary lib;

    // The saved name, when its device is there.
    PortMap::setProcessEntry(90, device);
    EXPECT_EQ(choose(lib, "", {"COM90", 3}).said, "port COM90 (saved by the window)");
    // A path the port map gives a number for, by any of its names.
    EXPECT_EQ(choose(lib, link).port, 90);
    EXPECT_EQ(key(link), "COM90");
    PortMap::setProcessEntry(90, "");

    // A path the map does not know: a free number for this process only, found again later.
    const PortChoice first = choose(lib, link);
    ASSERT_TRUE(first.chosen());
    EXPECT_GT(first.port, 64); // above the numbers with a default device
    EXPECT_EQ(first.temporaryPath, link);
    const PortChoice again = choose(lib, device);
    EXPECT_EQ(again.port, first.port);
    EXPECT_TRUE(again.temporaryPath.empty());
    PortMap::setProcessEntry(first.port, "");

    const PortChoice missing = choose(lib, folder.path("gone"));
    EXPECT_EQ(missing.error, transport::Error::PortMissing);
    EXPECT_EQ(missing.what, folder.path("gone"));
    EXPECT_EQ(missing.detail, "no such device");
}

TEST(PortChoice, OnePortInOneForm)
{
    EXPECT_EQ(key("41"), "COM41");
    EXPECT_EQ(key(" com7 "), "COM7");
    // Not there now: kept as typed, for opening it to say so.
    EXPECT_EQ(key("/nowhere/ttyX "), "/nowhere/ttyX");
    // An address in its one written form, and the number the port map gives it.
    EXPECT_EQ(key("MODBUS-TCP://127.0.0.1"), key("modbus-tcp://127.0.0.1:502"));
    PortMap::setProcessEntry(88, "tcp://127.0.0.1:4001");
    EXPECT_EQ(key("tcp://127.0.0.1:4001"), "COM88");
    PortMap::setProcessEntry(88, "");
}
