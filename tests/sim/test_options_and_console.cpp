/*
 * Checks the simulator's command-line parsing and its interactive console without starting a
 * process. The `parse` helper hands an argument list to sim::parseOptions, which returns a
 * ParsedOptions holding an action (Run, Error, Help or Version), the parsed options and an error
 * text. The console test builds a ModuleModel on a FakeClock and a FaultInjector and puts a
 * Console over both. It then checks that each command line gives an answer and also changes the
 * model or the fault settings it reaches.
 */
#include "support/FakeClock.h"

#include "device/RegisterMap.h"
#include "sim/Console.h"
#include "sim/FaultInjector.h"
#include "sim/ModuleModel.h"
#include "sim/SimOptions.h"

#include <gtest/gtest.h>

using Action = sim::ParsedOptions::Action;

namespace {

sim::ParsedOptions parse(std::initializer_list<const char *> args)
{
    // The first element stands in the program name's place, so parseOptions gets the same shape as
    // argv while the tests pass only the arguments after it.
    std::vector<std::string> list{"tmx27k-sim"};
    for (const char *a : args)
        list.emplace_back(a);
    return sim::parseOptions(list);
}

} // namespace

TEST(SimOptions, DefaultsAreA9600Baud8N1ModuleAtStation1)
{
    const sim::ParsedOptions p = parse({});
    ASSERT_EQ(p.action, Action::Run);
    EXPECT_EQ(p.options.module.comm, sim::CommSettings{});
    EXPECT_FALSE(p.options.module.id);
    EXPECT_FALSE(p.options.paced);
    EXPECT_TRUE(p.options.faultCommands.empty());
}

TEST(SimOptions, ValuesAreTakenOrRefused)
{
    const sim::ParsedOptions p =
        parse({"--address",     "17",    "--baud=19200",  "--stop-bits", "2",
               "--parity",      "even",  "--temperature", "-5.5",        "--id",
               "0x0102",        "--set", "led-mode=2",    "--set",       "offset=-15",
               "--fault-split", "3:20",  "--fault-crc",   "--com",       "7",
               "--paced"});
    ASSERT_EQ(p.action, Action::Run) << p.error;
    const sim::SimOptions &o = p.options;
    // The values given as --address 17, --baud=19200, --parity even and --stop-bits 2 are compared
    // as one CommSettings; 19200 bit/s is held as code 6, as the console test below also shows.
    EXPECT_EQ(o.module.comm, (sim::CommSettings{17, 6, 1, 2}));
    EXPECT_DOUBLE_EQ(o.module.temperature, -5.5);
    EXPECT_EQ(o.module.id, 0x0102);
    ASSERT_EQ(o.writes.size(), 2u);
    // offset=-15 is kept as the 16-bit two's complement 0xFFF1 (65536 - 15), and it sits at index
    // 1 because the --set writes keep command-line order.
    EXPECT_EQ(o.writes[1], (std::pair<std::uint16_t, std::uint16_t>{device::reg::Offset, 0xFFF1}));
    // One fault command each for --fault-split 3:20 and --fault-crc.
    EXPECT_EQ(o.faultCommands.size(), 2u);
    EXPECT_EQ(o.com, 7);
    EXPECT_TRUE(o.paced);

    // Each list, parsed alone, must give Action::Error with a non-empty message: out-of-range or
    // malformed numbers, unknown names or registers, a missing value, a stray word, and a --set
    // that clashes with --stations.
    const std::initializer_list<const char *> refused[] = {
        {"--baud", "1234"},
        {"--baud", "300"},
        {"--address", "0"},
        {"--address", "248"},
        {"--stop-bits", "1.5"},
        {"--parity", "mark"},
        {"--temperature", "warm"},
        {"--temperature", "nan"},
        {"--seed", "-1"},
        {"--id", "65536"},
        {"--com", "101"},
        {"--set", "led=5"},
        {"--set", "update-time=256"}, // outside the register table's limits, as the tool refuses
        {"--set", "offset=128"},
        {"--set", "temperature=3"},
        {"--set", "restart=1"},
        {"--set", "nothing=1"},
        {"--fault-split", "3"},
        {"--fault-delay", "-4"},
        {"--fault-corrupt-rate", "2"},
        {"--turnaround", "x"},
        {"--bogus"},
        {"stray"},
        {"--link"},
        {"--stations", "1,2,5", "--set", "address=9"},
    };
    for (const auto &args : refused) {
        const sim::ParsedOptions bad = parse(args);
        // The first argument is streamed so a failing case names itself.
        EXPECT_EQ(bad.action, Action::Error) << *args.begin();
        EXPECT_FALSE(bad.error.empty());
    }
    EXPECT_EQ(parse({"--help"}).action, Action::Help);
    EXPECT_EQ(parse({"-V"}).action, Action::Version);
    EXPECT_EQ(parse({"--version"}).action, Action::Version);
    EXPECT_NE(sim::helpText().find("Exit codes: 0 stopped"), std::string::npos);
    // The help is made from the option table: every option in it, aligned.
    EXPECT_NE(sim::helpText().find("\n  --fault-exception CODE every request"), std::string::npos);
    EXPECT_NE(sim::helpText().find("\n  -h, --help             this text\n"), std::string::npos);
    // 0 lies below the accepted 1..100 range, and the message repeats the option and value as
    // given.
    EXPECT_EQ(parse({"--com", "0"}).error, "--com 0: expected a port number 1..100");
    EXPECT_NE(parse({"--set", "offset=128"}).error.find("-12.8 to 12.7"), std::string::npos);
}

TEST(Console, CommandsDriveTheModelAndTheFaults)
{
    FakeClock clock;
    sim::ModuleConfig config;
    sim::ModuleModel model(config, clock, 1);
    sim::FaultInjector faults(1);
    sim::Console console(model, faults);

    // A blank line gives an empty answer text.
    EXPECT_TRUE(console.execute("  ").text.empty());
    EXPECT_TRUE(console.execute("crc every 2").ok);
    EXPECT_EQ(faults.settings().crcEvery, 2);
    EXPECT_TRUE(console.execute("flood 20").floodRequested);

    // The code is stored, but the active line stays at 9600 bit/s until power-cycle applies it; it
    // reads 19200 afterwards.
    const sim::Console::Answer set = console.execute("set baud 6");
    EXPECT_TRUE(set.ok);
    EXPECT_NE(set.text.find("restart"), std::string::npos);
    EXPECT_EQ(model.activeComm().baud(), 9600);
    EXPECT_FALSE(console.execute("set baud 1").ok);
    EXPECT_FALSE(console.execute("set id 5").ok);
    EXPECT_TRUE(console.execute("power-cycle").ok);
    EXPECT_EQ(model.activeComm().baud(), 19200);

    // While the sensor error is on, the model reads kSensorError. A temperature set meanwhile is
    // kept and shows once the error is off: 30 degrees gives 300 tenths.
    EXPECT_TRUE(console.execute("sensor-error on").ok);
    EXPECT_EQ(model.temperatureTenths(), device::kSensorError);
    EXPECT_FALSE(console.execute("temperature nan").ok); // would read as garbage
    EXPECT_TRUE(console.execute("temperature 30").ok);
    EXPECT_TRUE(console.execute("sensor-error off").ok);
    EXPECT_EQ(model.temperatureTenths(), 300);

    const sim::Console::Answer status = console.execute("status");
    // Status shows the stored baud code (6), not the rate.
    EXPECT_NE(status.text.find("baud=6"), std::string::npos);
    EXPECT_NE(status.text.find("crc every 2"), std::string::npos);
    EXPECT_NE(console.execute("help").text.find("corrupt-rate"), std::string::npos);
    EXPECT_FALSE(console.execute("reboot").ok);
    EXPECT_TRUE(console.execute("quit").quit);
}
