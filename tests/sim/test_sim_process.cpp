// The built tmx27k-sim, driven as the tool drives it: over its pseudo-terminal and its console.

#include "support/SimHarness.h"

#include "codec/CodecQt.h"
#include "device/RegisterMap.h"
#include "serial/PortMap.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Readable hex of a frame for failure messages.
std::string hex(const QByteArray &bytes)
{
    return codec::GetHEXString(bytes).toStdString();
}

// The frame's own last two bytes are checked against the CRC of the rest; the size is narrowed to
// qint16 for CheckCRC.
bool crcGood(const QByteArray &bytes)
{
    return codec::CheckCRC(bytes, static_cast<qint16>(bytes.size()));
}

// Builds an address 1, function 6 request: the register, then the value, each high byte first,
// with codec::withCrc appending the CRC.
QByteArray guardWrite(quint16 reg, quint16 value)
{
    QByteArray request("\x01\x06", 2);
    request.append(static_cast<char>(reg >> 8)).append(static_cast<char>(reg & 0xFF));
    request.append(static_cast<char>(value >> 8)).append(static_cast<char>(value & 0xFF));
    return codec::withCrc(request);
}

// CPU time (user + system) of a process in clock ticks.
long cpuTicks(qint64 pid)
{
    // Returns -1 if the stat file cannot be read, e.g. once the process is gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may contain blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // After ")" and its blank, index 0 is the state field (the 3rd field of stat), so utime and
    // stime (the 14th and 15th fields) fall at indices 11 and 12. A shorter list gives -1.
    return fields.size() > 12 ? fields[11].toLong() + fields[12].toLong() : -1;
}

} // namespace

TEST(SimProcess, AnswersAReadOfTheTemperature)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start(
        {QStringLiteral("--temperature"), QStringLiteral("25.3"), QStringLiteral("--quiet")}))
        << sim.error().toStdString();
    // The module is reached through a pseudo-terminal that the harness reports.
    EXPECT_TRUE(sim.device().startsWith(QLatin1String("/dev/pts/"))) << sim.device().toStdString();

    ToolPort port;
    ASSERT_TRUE(port.open(sim.device(), B9600));
    // A read of one register at address 0 is answered by 7 bytes: address, function, byte count 2,
    // two data bytes and two CRC bytes.
    const QByteArray reply = port.exchange(rtuFrame("01 03 00 00 00 01"));
    ASSERT_EQ(reply.size(), 7) << hex(reply);
    EXPECT_TRUE(crcGood(reply));
    EXPECT_EQ(reply.left(3), QByteArray::fromHex("010302"));
    // The data is a signed big-endian value in tenths, so 25.3 is expected as 253, within 3
    // tenths.
    const auto tenths =
        static_cast<qint16>((static_cast<quint8>(reply[3]) << 8) | static_cast<quint8>(reply[4]));
    EXPECT_NEAR(tenths, 253, 3);
}

TEST(SimProcess, StaysSilentWhileTheToolsLineSettingsDiffer)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({})) << sim.error().toStdString();
    ToolPort port;
    struct Case
    {
        speed_t speed;
        bool twoStopBits;
    };
    // Each case differs from the module's 9600 bit/s single-stop-bit line in one respect. No
    // answer may come within the 400 ms wait.
    for (const Case c : {Case{B4800, false}, Case{B19200, false}, Case{B9600, true}}) {
        ASSERT_TRUE(port.open(sim.device(), c.speed, c.twoStopBits));
        EXPECT_TRUE(port.exchange(rtuFrame("01 03 00 00 00 01"), 400).isEmpty());
    }
    ASSERT_TRUE(port.open(sim.device(), B9600));
    // The same kind of request gets an answer once the tool's line matches.
    EXPECT_EQ(port.exchange(rtuFrame("01 03 00 01 00 01")), rtuFrame("01 03 02 00 01"));
    // The simulator logs why it dropped the 4800 bit/s request.
    EXPECT_TRUE(sim.log().contains(QLatin1String("ignored: line at 4800 bit/s, module at 9600")));
}

TEST(SimProcess, RestartMovesTheModuleToItsNewBaudRate)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--quiet")})) << sim.error().toStdString();
    ToolPort port;
    ASSERT_TRUE(port.open(sim.device(), B9600));
    const QByteArray setBaud = rtuFrame("01 06 00 03 00 06"); // 19200
    // A write is answered with an echo of the request, so equality means it was accepted.
    ASSERT_EQ(port.exchange(setBaud), setBaud);
    // The restart register only acts on the guard value from restartGuard().
    const QByteArray restart = guardWrite(device::reg::Restart, device::restartGuard());
    ASSERT_EQ(port.exchange(restart), restart);

    // After the restart the module listens at 19200, so a 9600 request goes unanswered.
    EXPECT_TRUE(port.exchange(rtuFrame("01 03 00 03 00 01"), 400).isEmpty());
    ASSERT_TRUE(port.open(sim.device(), B19200));
    // Reading register 3 back at the new speed gives code 6.
    EXPECT_EQ(port.exchange(rtuFrame("01 03 00 03 00 01")), rtuFrame("01 03 02 00 06"));
}

TEST(SimProcess, ConsoleSwitchesBadCrcOnAndOff)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--quiet")})) << sim.error().toStdString();
    ToolPort port;
    ASSERT_TRUE(port.open(sim.device(), B9600));
    const QByteArray read = rtuFrame("01 03 00 01 00 01");

    EXPECT_TRUE(crcGood(port.exchange(read)));
    // "crc on" keeps the 7-byte length but damages the CRC of each reply. A misspelled command
    // answers "error:", and "clear" removes every fault.
    EXPECT_EQ(sim.command(QStringLiteral("crc on")), QStringLiteral("faults: crc on"));
    const QByteArray damaged = port.exchange(read);
    EXPECT_EQ(damaged.size(), 7) << hex(damaged);
    EXPECT_FALSE(crcGood(damaged)) << hex(damaged);
    EXPECT_TRUE(sim.command(QStringLiteral("crcc on")).startsWith(QLatin1String("error:")));
    EXPECT_EQ(sim.command(QStringLiteral("clear")), QStringLiteral("faults: none"));
    EXPECT_TRUE(crcGood(port.exchange(read)));
}

TEST(SimProcess, FloodArrivesAtOnceWhileThePortIsOpen)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--quiet")})) << sim.error().toStdString();
    ToolPort port;
    ASSERT_TRUE(port.open(sim.device(), B9600));
    // No wait needed: inotify queues the open before this command is even written, and the module
    // reads its watch before its console.
    ASSERT_TRUE(sim.command(QStringLiteral("flood 500")).startsWith(QLatin1String("faults:")));
    // The 500 flood bytes must all be collected within the 2000 ms wait.
    EXPECT_EQ(port.collect(2000).size(), 500);
}

TEST(SimProcess, PacedReplyTakesTheTimeOfItsBytesOnTheLine)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--paced"), QStringLiteral("--quiet")}))
        << sim.error().toStdString();
    ToolPort port;
    ASSERT_TRUE(port.open(sim.device(), B9600));
    // Five registers: 15 reply bytes of 1.15 ms each at 9600 bit/s.
    const QByteArray request = rtuFrame("01 03 00 00 00 05");
    QElapsedTimer timer;
    timer.start();
    // Collection stops 200 ms after the last byte, so that quiet time is subtracted below.
    const QByteArray reply = port.exchange(request, 2000, 200);
    ASSERT_EQ(reply.size(), 15) << hex(reply);
    EXPECT_TRUE(crcGood(reply));
    // The collection ends 200 ms after the last byte; what is left is the reply's own time.
    const qint64 ms = timer.elapsed() - 200;
    EXPECT_GE(ms, 15) << "15 bytes at 9600 bit/s cannot arrive sooner";
    EXPECT_LT(ms, 1000);
}

// The parameter is the signal sent to stop the module.
class SimLifetime : public ::testing::TestWithParam<int>
{
};

TEST_P(SimLifetime, SurvivesReopeningIdlesAndCleansUpOnTheSignal)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The link lives in the temporary directory, which is removed with `dir`.
    const QString link = dir.filePath(QStringLiteral("tmx27k"));
    SimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--link"), link, QStringLiteral("--com"),
                           QStringLiteral("9"), QStringLiteral("--quiet")}))
        << sim.error().toStdString();
    // --link points a symlink at the pseudo-terminal, and --com 9 records the link path, not the
    // device, in the port map.
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), sim.device());
    EXPECT_EQ(QString::fromStdString(PortMap::entry(9)), link);
    sim.process().closeWriteChannel(); // the end of standard input must not stop the module

    ToolPort port;
    // Three open/close rounds: the module must keep answering after the tool closes and reopens
    // the link.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(port.open(link, B9600)) << "round " << round;
        EXPECT_EQ(port.exchange(rtuFrame("01 03 00 01 00 01")), rtuFrame("01 03 02 00 01"))
            << "round " << round;
        port.close();
    }

    // Nobody holds the port and standard input is closed: the module must sleep, not spin.
    const qint64 pid = sim.process().processId();
    const long before = cpuTicks(pid);
    std::this_thread::sleep_for(1s);
    const long after = cpuTicks(pid);
    ASSERT_GE(before, 0);
    // The budget is a fifth of the ticks in one second; at 100 ticks per second, fewer than 20
    // ticks of CPU over the 1 s sleep.
    EXPECT_LT(after - before, ::sysconf(_SC_CLK_TCK) / 5) << "more than 20% CPU while idle";
    ASSERT_EQ(sim.process().state(), QProcess::Running);

    // Either signal must end with a normal exit, code 0, the symlink removed and port map entry 9
    // emptied.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), GetParam()), 0);
    ASSERT_TRUE(sim.process().waitForFinished(5000));
    EXPECT_EQ(sim.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.process().exitCode(), 0);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(PortMap::entry(9).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, SimLifetime, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int> &param) {
                             // Names the cases by the signal's abbreviation, e.g. TERM and INT.
                             return std::string(::sigabbrev_np(param.param));
                         });

TEST(SimProcess, RefusesABadOptionWithExitCode2)
{
    QProcess sim;
    // A bad option exits with code 2 and writes only to standard error.
    sim.start(QStringLiteral(TMX_SIM_PATH), {QStringLiteral("--baud"), QStringLiteral("1234")});
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(sim.exitCode(), 2);
    EXPECT_TRUE(sim.readAllStandardError().contains("--baud"));
    EXPECT_TRUE(sim.readAllStandardOutput().isEmpty());
}

TEST(SimProcess, LeavesTheUsersOwnPortMapEntryAlone)
{
    // A number that the user mapped to a device of their own is refused, and the entry stays.
    PortMap::setEntry(3, "/dev/ttyUSB-mine");
    // Exit code 1 when the COM number already maps to another device; the test removes its own
    // entry afterwards.
    QProcess refused;
    refused.start(QStringLiteral(TMX_SIM_PATH), {QStringLiteral("--com"), QStringLiteral("3")});
    ASSERT_TRUE(refused.waitForFinished(5000));
    EXPECT_EQ(refused.exitCode(), 1);
    EXPECT_TRUE(
        refused.readAllStandardError().contains("COM3 is already mapped to /dev/ttyUSB-mine"));
    EXPECT_EQ(PortMap::entry(3), "/dev/ttyUSB-mine");
    PortMap::removeEntry(3);

    // An entry left behind by a virtual module that was killed is taken over and removed on exit.
    auto killed = std::make_unique<SimProcess>();
    ASSERT_TRUE(
        killed->start({QStringLiteral("--com"), QStringLiteral("4"), QStringLiteral("--quiet")}))
        << killed->error().toStdString();
    // SIGKILL gives the module no chance to clean up, so entry 4 still names its dead
    // pseudo-terminal.
    killed->process().kill();
    ASSERT_TRUE(killed->process().waitForFinished(5000));
    ASSERT_EQ(QString::fromStdString(PortMap::entry(4)), killed->device());
    SimProcess next;
    ASSERT_TRUE(
        next.start({QStringLiteral("--com"), QStringLiteral("4"), QStringLiteral("--quiet")}))
        << next.error().toStdString();
    // The next module on the same number takes the stale entry over and empties it when it stops
    // on SIGTERM.
    EXPECT_EQ(QString::fromStdString(PortMap::entry(4)), next.device());
    ::kill(static_cast<pid_t>(next.process().processId()), SIGTERM);
    ASSERT_TRUE(next.process().waitForFinished(5000));
    EXPECT_TRUE(PortMap::entry(4).empty());
}
