// The command line never changes a module nobody named, and never takes a reply to a request it
// did not send: a late reply cut off by Ctrl-C or a kill, a second module answering station 0
// late, a broadcast address, a settings file it cannot read, no port at all.

#include "CliRunner.h"
#include "support/SimHarness.h"
#include "support/TestEnvironment.h"
#include "support/Unprivileged.h"

#include "config/UserSettings.h"
#include "serial/SerialLibrary.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString windowSettingsPath()
{
    return QString::fromStdString(config::UserSettings::filePath("TMX27K", "tmx27k"));
}

// The register's value as the module at `station` holds it now.
QString valueAt(const SimProcess &sim, int station, const char *name)
{
    return runCli({"--port", sim.device(), "--address", QString::number(station), "read",
                   QLatin1String(name)})
        .out.trimmed();
}

} // namespace

// A module that answers 200 ms late; the monitor is ended (Ctrl-C, or killed outright) while a
// request waits for its reply. The next command on the port gets its own answer.
TEST(CliSafety, NoLaterCommandTakesTheReplyToARequestItDidNotSend)
{
    SimProcess sim;
    ASSERT_TRUE(
        sim.start({"--quiet", "--id", "4660", "--temperature", "21.6", "--fault-delay", "200"}))
        << sim.error().toStdString();
    for (const int signal : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal);
        QProcess monitor;
        startCli(monitor, {"--port", sim.device(), "monitor", "--interval", "0.05"});
        // The first reading is in: the next request is on its way, its reply 200 ms off.
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains(",ok") && t.elapsed() < 10000) {
            monitor.waitForReadyRead(100);
            out += monitor.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains(",ok")) << out.toStdString();
        QThread::msleep(80);
        ::kill(static_cast<pid_t>(monitor.processId()), signal);
        ASSERT_TRUE(monitor.waitForFinished(5000));
        const CliRun r = runCli({"--port", sim.device(), "read", "id"});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.trimmed(), QStringLiteral("4660")) << r.err.toStdString();
    }
}

// A second module that answers station 0 150 ms after the first: no change goes to either, from
// write or apply.
TEST(CliSafety, ASecondModuleAnsweringStationZeroLateStopsTheChange)
{
    SimProcess bus;
    ASSERT_TRUE(bus.start({"--quiet", "--stations", "1,2"})) << bus.error().toStdString();
    for (const char *command : {"station 2", "delay 150"})
        ASSERT_FALSE(bus.command(QLatin1String(command)).startsWith(QLatin1String("error")));
    const CliRun w = runCli({"--port", bus.device(), "write", "offset", "1.1"});
    EXPECT_EQ(w.code, 2) << w.err.toStdString();
    EXPECT_TRUE(w.err.contains(QStringLiteral("more than one module answers station 0")))
        << w.err.toStdString();
    for (const int station : {1, 2})
        EXPECT_EQ(valueAt(bus, station, "offset"), QStringLiteral("0")) << station;
}

// The same station address for every module on the line is refused, unless forced.
TEST(CliSafety, ABroadcastAddressIsRefusedUnlessForced)
{
    SimProcess bus;
    ASSERT_TRUE(bus.start({"--quiet", "--stations", "1,2"})) << bus.error().toStdString();
    const CliRun refused = runCli({"--port", bus.device(), "write", "--broadcast", "address", "9"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(
        refused.err.contains(QStringLiteral("every module on the line would take station 9")))
        << refused.err.toStdString();
    EXPECT_EQ(valueAt(bus, 1, "address"), QStringLiteral("1"));
    EXPECT_EQ(valueAt(bus, 2, "address"), QStringLiteral("2"));

    const CliRun forced =
        runCli({"--port", bus.device(), "write", "--broadcast", "--force", "address", "9"});
    EXPECT_EQ(forced.code, 0) << forced.err.toStdString();
}

// A whole-number register takes no fraction: "2.6" is a mistake, not 3.
TEST(CliSafety, AFractionForAWholeNumberRegisterIsRefused)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--quiet"})) << sim.error().toStdString();
    const CliRun r = runCli({"--port", sim.device(), "--address", "1", "write", "address", "2.6"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("address 2.6: the module stores whole numbers: 2 or 3")))
        << r.err.toStdString();
    EXPECT_EQ(valueAt(sim, 1, "address"), QStringLiteral("1"));
    EXPECT_EQ(
        runCli({"--port", sim.device(), "--address", "1", "write", "update-time", "3.0"}).code, 0);
}

// The window's settings file in a state nobody can read it: the command names the file and the
// reason and opens nothing, instead of taking another port.
TEST(CliSafety, AnUnreadableWindowSettingsFileSendsNoCommandToAnotherPort)
{
    SimProcess sim; // the first port that opens, where a guess would go
    ASSERT_TRUE(sim.start({"--com", "70"})) << sim.error().toStdString();
    const std::string path = windowSettingsPath().toStdString();
    const auto writeSettings = [&path] {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Config]\nComPortName=COM71\n");
    };
    struct Case
    {
        const char *name;
        std::function<void()> make;
        const char *reason;
    };
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, "is a FIFO"},
        {"folder", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); }, "is a folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        c.make();
        const CliRun r = runCli({"write", "offset", "2.5"});
        EXPECT_EQ(r.code, 3) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromStdString(path))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.reason), Qt::CaseInsensitive))
            << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("COM70"))) << r.err.toStdString();
    }
    ::rmdir(path.c_str());
    EXPECT_EQ(valueAt(sim, 1, "offset"), QStringLiteral("0"));
    EXPECT_FALSE(sim.log().contains(QStringLiteral("06 00 04")));

    // An ordinary user who may not read the file (mode 000, or root's own at 0600).
    if (::geteuid() != 0)
        return;
    ASSERT_EQ(::chmod(testenv::settingsDir().toLocal8Bit().constData(), 0755), 0);
    for (const mode_t mode : {mode_t{0}, mode_t{0600}}) {
        SCOPED_TRACE(mode);
        ::unlink(path.c_str());
        writeSettings();
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        const auto said = runUnprivileged([] {
            const CliRun r = runInProcess(SerialLibrary::system(), {"write", "offset", "2.5"});
            return std::to_string(r.code) + "\n" + r.err.toStdString();
        });
        ASSERT_TRUE(said.has_value());
        EXPECT_EQ(said->substr(0, 2), "3\n") << *said;
        EXPECT_NE(said->find(path + ": Permission denied"), std::string::npos) << *said;
    }
    ::unlink(path.c_str());
}

// Nothing given, nothing saved: a change opens nothing. At station 0 on a line of two modules a
// read says there are two.
TEST(CliSafety, WithoutAPortAChangeOpensNothingAndAReadSaysWhatItTook)
{
    ::unlink(windowSettingsPath().toLocal8Bit().constData());
    SimProcess bus;
    ASSERT_TRUE(bus.start({"--com", "72", "--stations", "1,2"})) << bus.error().toStdString();
    for (const QStringList &change :
         {QStringList{"write", "offset", "1"}, QStringList{"restart"}, QStringList{"reset-comm"}}) {
        const CliRun r = runCli(change);
        EXPECT_EQ(r.code, 3) << change.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral(
            "no port given and none saved: give --port (tmx27k-cli ports lists them)")))
            << r.err.toStdString();
    }
    EXPECT_FALSE(bus.log().contains(QStringLiteral(" 06 ")));

    const CliRun r = runCli({"--port", "COM72", "read", "id"});
    EXPECT_EQ(r.code, 5) << r.err.toStdString();
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("more than one module answers station 0: give --address N")))
        << r.err.toStdString();
}

// A second virtual module on a number that a running one holds is refused, and the first one's
// entry stays.
TEST(CliSafety, ASecondVirtualModuleLeavesTheRunningOnesPortNumber)
{
    SimProcess first;
    ASSERT_TRUE(first.start({"--quiet", "--com", "73"})) << first.error().toStdString();
    QProcess second;
    second.start(QStringLiteral(TMX_SIM_PATH), {"--quiet", "--com", "73"});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_NE(second.exitCode(), 0);
    const QString said = QString::fromUtf8(second.readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("which still runs"))) << said.toStdString();
    const CliRun r = runCli({"--port", "COM73", "--address", "1", "read", "address"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("1"));
}
