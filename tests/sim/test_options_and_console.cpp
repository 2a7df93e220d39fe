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
    QStringList list{QStringLiteral("tmx27k-sim")};
    for (const char *a : args)
        list << QString::fromLatin1(a);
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
    EXPECT_TRUE(p.options.faultCommands.isEmpty());
}

TEST(SimOptions, ValuesAreTakenOrRefused)
{
    const sim::ParsedOptions p =
        parse({"--address",     "17",    "--baud=19200",  "--stop-bits", "2",
               "--parity",      "even",  "--temperature", "-5.5",        "--id",
               "0x0102",        "--set", "led-mode=2",    "--set",       "offset=-15",
               "--fault-split", "3:20",  "--fault-crc",   "--com",       "7",
               "--paced"});
    ASSERT_EQ(p.action, Action::Run) << p.error.toStdString();
    const sim::SimOptions &o = p.options;
    EXPECT_EQ(o.module.comm, (sim::CommSettings{17, 6, 1, 2}));
    EXPECT_DOUBLE_EQ(o.module.temperature, -5.5);
    EXPECT_EQ(o.module.id, 0x0102);
    ASSERT_EQ(o.writes.size(), 2);
    EXPECT_EQ(o.writes[1], (QPair<quint16, quint16>{device::reg::Offset, 0xFFF1}));
    EXPECT_EQ(o.faultCommands.size(), 2);
    EXPECT_EQ(o.com, 7);
    EXPECT_TRUE(o.paced);

    const std::initializer_list<const char *> refused[] = {
        {"--baud", "1234"},
        {"--baud", "300"},
        {"--address", "0"},
        {"--address", "248"},
        {"--stop-bits", "1.5"},
        {"--parity", "mark"},
        {"--temperature", "warm"},
        {"--id", "65536"},
        {"--com", "101"},
        {"--set", "led=5"},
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
        EXPECT_EQ(bad.action, Action::Error) << *args.begin();
        EXPECT_FALSE(bad.error.isEmpty());
    }
    EXPECT_EQ(parse({"--help"}).action, Action::Help);
    EXPECT_EQ(parse({"-V"}).action, Action::Version);
}

TEST(Console, CommandsDriveTheModelAndTheFaults)
{
    FakeClock clock;
    sim::ModuleConfig config;
    sim::ModuleModel model(config, clock, 1);
    sim::FaultInjector faults(1);
    sim::Console console(model, faults);

    EXPECT_TRUE(console.execute(QStringLiteral("  ")).text.isEmpty());
    EXPECT_TRUE(console.execute(QStringLiteral("crc every 2")).ok);
    EXPECT_EQ(faults.settings().crcEvery, 2);
    EXPECT_TRUE(console.execute(QStringLiteral("flood 20")).floodRequested);

    const sim::Console::Answer set = console.execute(QStringLiteral("set baud 6"));
    EXPECT_TRUE(set.ok);
    EXPECT_TRUE(set.text.contains(QLatin1String("restart")));
    EXPECT_EQ(model.activeComm().baud(), 9600);
    EXPECT_FALSE(console.execute(QStringLiteral("set baud 1")).ok);
    EXPECT_FALSE(console.execute(QStringLiteral("set id 5")).ok);
    EXPECT_TRUE(console.execute(QStringLiteral("power-cycle")).ok);
    EXPECT_EQ(model.activeComm().baud(), 19200);

    EXPECT_TRUE(console.execute(QStringLiteral("sensor-error on")).ok);
    EXPECT_EQ(model.temperatureTenths(), device::kSensorError);
    EXPECT_TRUE(console.execute(QStringLiteral("temperature 30")).ok);
    EXPECT_TRUE(console.execute(QStringLiteral("sensor-error off")).ok);
    EXPECT_EQ(model.temperatureTenths(), 300);

    const sim::Console::Answer status = console.execute(QStringLiteral("status"));
    EXPECT_TRUE(status.text.contains(QLatin1String("baud=6")));
    EXPECT_TRUE(status.text.contains(QLatin1String("crc every 2")));
    EXPECT_TRUE(
        console.execute(QStringLiteral("help")).text.contains(QLatin1String("corrupt-rate")));
    EXPECT_FALSE(console.execute(QStringLiteral("reboot")).ok);
    EXPECT_TRUE(console.execute(QStringLiteral("quit")).quit);
}
