// Every command against the virtual module on a pseudo-terminal, at a non-default rate and
// station where it matters.

#include "Cli.h"
#include "CliRunner.h"
#include "cliutil/Unicode.h"
#include "support/SimHarness.h"

#include "device/RegisterMap.h"
#include "device/SettingsStore.h"
#include "serial/PortMap.h"
#include "serial/SerialLibrary.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>

namespace {

QStringList on(int com, int baud, QStringList args)
{
    return args << QStringLiteral("--port") << QStringLiteral("COM%1").arg(com)
                << QStringLiteral("--baud") << QString::number(baud);
}

bool startSim(SimProcess &sim, const QStringList &args)
{
    return sim.start(args);
}

// True once the process catches the signal (its handler is installed), as the kernel shows it in
// /proc/PID/status; before that the signal's default action would simply kill it.
bool waitUntilCaught(qint64 pid, int signal, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                bool ok = false;
                const quint64 mask =
                    line.startsWith("SigCgt:") ? line.mid(7).trimmed().toULongLong(&ok, 16) : 0;
                if (ok && (mask >> (signal - 1) & 1) != 0)
                    return true;
            }
        }
        QThread::msleep(10);
    }
    return false;
}

} // namespace

TEST(CliModule, ReadsDumpsAndWritesAtAnotherRateAndStation)
{
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"--com", "5", "--baud", "19200", "--address", "7", "--quiet",
                               "--temperature", "21.5"}))
        << sim.error().toStdString();

    CliRun r = runCli(on(5, 19200, {"read", "temperature", "baud", "parity", "--address", "7"}));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_NEAR(lines[0].toDouble(), 21.5, 0.35);
    EXPECT_EQ(lines[1], QStringLiteral("19200"));
    EXPECT_EQ(lines[2], QStringLiteral("NONE"));

    // Station 0 is answered whatever the module's station; another station is not.
    r = runCli(on(5, 19200, {"read", "address", "--raw"}));
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("7"));
    r = runCli(on(5, 19200, {"read", "address", "--address", "9", "--timeout", "100"}));
    EXPECT_EQ(r.code, 4);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no reply"))) << r.err.toStdString();
    r = runCli(on(5, 9600, {"read", "temperature", "--timeout", "100"}));
    EXPECT_EQ(r.code, 4);

    r = runCli(on(5, 19200, {"dump", "--json"}));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    for (const char *name :
         {"\"temperature\"", "\"led-mode\":\"mode1\"", "\"sensor-type\"", "\"id\""})
        EXPECT_TRUE(r.out.contains(QLatin1String(name))) << name << r.out.toStdString();

    r = runCli(on(5, 19200, {"write", "offset", "-1.5", "--verbose", "--address", "7"}));
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("-1.5"));
    EXPECT_TRUE(r.err.contains(QStringLiteral("> 07 06 00 04 FF F1"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("< 07 06 00 04 FF F1")));
    EXPECT_EQ(runCli(on(5, 19200, {"read", "offset", "--raw"})).out.trimmed(),
              QStringLiteral("-15"));

    // Outside the register table's limits: refused before anything is sent, the module
    // unchanged; --force sends it, says so, and the module refuses it with the same limits.
    for (const QStringList &value : {QStringList{"offset", "20"}, QStringList{"offset", "12.8"},
                                     QStringList{"update-time", "-1"}}) {
        r = runCli(on(5, 19200, QStringList{"write"} + value + QStringList{"--address", "7"}));
        EXPECT_EQ(r.code, 2) << value.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("add --force"))) << r.err.toStdString();
    }
    EXPECT_EQ(runCli(on(5, 19200, {"read", "offset", "update-time"})).out,
              QStringLiteral("-1.5\n1\n"));
    r = runCli(on(5, 19200, {"write", "offset", "20", "--force", "--address", "7"}));
    EXPECT_EQ(r.code, 5);
    EXPECT_TRUE(r.err.contains(QStringLiteral("--force: sending offset 20")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("illegal-data-value"))) << r.err.toStdString();

    // Communication settings: stored, in force after a restart.
    r = runCli(on(5, 19200, {"write", "baud", "38400"}));
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("restart"))) << r.err.toStdString();
    EXPECT_EQ(runCli(on(5, 19200, {"read", "baud"})).out.trimmed(), QStringLiteral("38400"));
    EXPECT_EQ(runCli(on(5, 19200, {"restart"})).code, 0);
    r = runCli(on(5, 38400, {"read", "baud", "--json"}));
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("\"baud\":\"38400\""))) << r.out.toStdString();

    // No verify: only the echo is checked.
    r = runCli(on(5, 38400, {"write", "led", "off", "--no-verify", "--json"}));
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("\"verified\":false")));
}

TEST(CliModule, PortsAndPortErrors)
{
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"--com", "6", "--quiet"})) << sim.error().toStdString();
    CliRun r = runCli({"ports"});
    EXPECT_EQ(r.code, 0);
    // Columns that scripts cut: the number after COM in six, the path in twenty, the state in
    // eight.
    const QString line =
        QStringLiteral("COM6      %1 free    ").arg(sim.device().leftJustified(20));
    EXPECT_TRUE(r.out.split(QLatin1Char('\n')).contains(line)) << r.out.toStdString();

    // A device path works as well as its number.
    r = runCli({"read", "baud", "--port", sim.device(), "--baud", "9600"});
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("9600")) << r.err.toStdString();

    // Held by another program (here: this test process).
    SerialLibrary &lib = SerialLibrary::system();
    ASSERT_EQ(lib.sio_open(6), SIO_OK);
    r = runCli({"read", "temperature", "--port", "COM6", "--baud", "9600"});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.err.contains(QStringLiteral("another program"))) << r.err.toStdString();
    r = runCli({"ports"});
    EXPECT_TRUE(r.out.contains(QStringLiteral("busy"))) << r.out.toStdString();
    lib.sio_close(6);
}

TEST(CliModule, FaultsOfTheModuleGiveNamedErrors)
{
    struct Case
    {
        QStringList fault;
        int code;
        const char *inErr;
    };
    const Case cases[] = {
        {{"--fault-crc"}, 5, "wrong CRC"},
        {{"--fault-exception", "4"}, 5, "server-device-failure (04)"},
        {{"--fault-split", "3:8"}, 0, ""},
        {{"--fault-garbage", "3"}, 0, ""},
        {{"--fault-mute"}, 4, "no reply"},
    };
    for (const Case &c : cases) {
        SimProcess sim;
        ASSERT_TRUE(startSim(sim, QStringList{"--com", "7", "--quiet"} + c.fault));
        const CliRun r = runCli(on(7, 9600, {"read", "temperature", "--timeout", "150"}));
        const std::string label = c.fault.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.code, c.code) << label << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.inErr))) << label << r.err.toStdString();
    }
}

TEST(CliModule, LateRepliesAreNeverCountedAsReadings)
{
    // Every reply comes 150 ms after its request, the master waits 100 ms: each one is late and
    // must be dropped, never shown as the reading of the next request.
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"--com", "8", "--quiet", "--fault-delay", "150"}));
    const CliRun r =
        runCli(on(8, 9600, {"monitor", "--interval", "0", "--count", "4", "--timeout", "100"}));
    EXPECT_EQ(r.out.count(QStringLiteral(",ok")), 0) << r.out.toStdString();
    EXPECT_EQ(r.out.count(QStringLiteral("no-reply")), 4) << r.out.toStdString();
}

TEST(CliModule, ResetCommOnlyNearPowerOnAndWaitsForIt)
{
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"--com", "9", "--quiet", "--baud", "19200"}));
    QThread::msleep(2100); // the reset window of the start has closed
    CliRun r = runCli(on(9, 19200, {"reset-comm"}));
    EXPECT_EQ(r.code, 5);
    EXPECT_TRUE(r.err.contains(QStringLiteral("2 s of power-on"))) << r.err.toStdString();

    QProcess waiting;
    startCli(waiting, on(9, 19200, {"reset-comm", "--wait"}));
    QThread::msleep(300);
    EXPECT_EQ(waiting.state(), QProcess::Running);
    sim.command(QStringLiteral("power-cycle"));
    ASSERT_TRUE(waiting.waitForFinished(5000));
    EXPECT_EQ(waiting.exitCode(), 0) << waiting.readAllStandardError().toStdString();
    EXPECT_EQ(runCli(on(9, 9600, {"read", "baud"})).out.trimmed(), QStringLiteral("9600"));
}

TEST(CliModule, ScanFindsTheModuleAndSavesItForTheWindow)
{
    SimProcess silent, module;
    ASSERT_TRUE(startSim(silent, {"--com", "3", "--quiet", "--fault-mute"}));
    ASSERT_TRUE(startSim(module, {"--com", "4", "--quiet", "--baud", "38400", "--parity", "odd"}));
    CliRun r = runCli({"scan", "--save"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("COM4 38400 odd 1"));
    EXPECT_TRUE(r.err.contains(QStringLiteral("s left"))) << r.err.toStdString();

    // Saved the way the window reads it: index among the ports that open, index of the rate.
    QList<int> openable;
    for (int p = 1; p <= SIO_MAX_PORT; ++p)
        if (SerialLibrary::system().sio_open(p) == SIO_OK) {
            openable << p;
            SerialLibrary::system().sio_close(p);
        }
    SettingsStore &store = SettingsStore::system();
    EXPECT_EQ(store.index("tmx27k", "Config", "ComPort"), openable.indexOf(4));
    EXPECT_EQ(store.index("tmx27k", "Config", "Baudrate"), 7);
    EXPECT_EQ(store.value("tmx27k", "Config", "ComPortName", {}), "COM4");
    // ... and the other commands use it when no port or rate is given, saying so.
    r = runCli({"read", "baud", "--parity", "odd"});
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("38400")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("COM4 (saved by the window)")))
        << r.err.toStdString();

    // The name, not the position: with the saved port gone, another port at the saved position
    // (here COM3, now first among the ports that open) is not taken.
    store.setValue("tmx27k", "Config", "ComPortName", "COM41");
    store.setValue("tmx27k", "Config", "ComPort", "0");
    r = runCli({"read", "id", "--parity", "odd"});
    EXPECT_EQ(r.code, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("the saved port COM41 is not there; give --port")))
        << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    // A file without a name keeps the position.
    store.remove("tmx27k", "Config", "ComPortName");
    r = runCli({"read", "id", "--timeout", "100"});
    EXPECT_TRUE(r.err.contains(QStringLiteral("no name saved"))) << r.err.toStdString();

    module.process().kill();
    module.process().waitForFinished();
    r = runCli({"scan"});
    EXPECT_EQ(r.code, 4);
}

TEST(CliModule, MonitorWritesCsvStatisticsAndPlotAndSurvivesAPulledPort)
{
    QTemporaryDir dir;
    const QString svg = dir.filePath(QStringLiteral("trend.svg"));
    auto sim = std::make_unique<SimProcess>();
    ASSERT_TRUE(startSim(*sim, {"--com", "10", "--quiet"}));
    CliRun r = runCli(on(10, 9600, {"monitor", "--interval", "0", "--count", "5", "--plot", svg}));
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], QStringLiteral("time,value,round_trip_ms,status"));
    EXPECT_EQ(lines[1].split(QLatin1Char(',')).size(), 4);
    EXPECT_TRUE(r.err.contains(QStringLiteral("requests 5, good 5, timeouts 0")))
        << r.err.toStdString();
    QFile f(svg);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString chart = QString::fromUtf8(f.readAll());
    for (const char *part : {"<svg", "<polyline", "local time (UTC", "temperature"})
        EXPECT_TRUE(chart.contains(QString::fromUtf8(part))) << part;

    QProcess monitor;
    startCli(monitor, on(10, 9600, {"monitor", "--interval", "0.05", "--timeout", "100"}));
    QThread::msleep(300);
    sim.reset(); // the adapter is pulled
    QThread::msleep(400);
    sim = std::make_unique<SimProcess>();
    ASSERT_TRUE(startSim(*sim, {"--com", "10", "--quiet"})); // and plugged in again
    QElapsedTimer t;
    t.start();
    QString err;
    while (!err.contains(QStringLiteral("is back")) && t.elapsed() < 5000) {
        monitor.waitForReadyRead(100);
        err += QString::fromUtf8(monitor.readAllStandardError());
    }
    QThread::msleep(200);
    ::kill(static_cast<pid_t>(monitor.processId()), SIGINT);
    ASSERT_TRUE(monitor.waitForFinished(5000));
    err += QString::fromUtf8(monitor.readAllStandardError());
    EXPECT_EQ(monitor.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(err.count(QStringLiteral("lost")), 2) << err.toStdString(); // message + statistics
    EXPECT_TRUE(err.contains(QStringLiteral("is back")));
    EXPECT_TRUE(err.contains(QStringLiteral("port lost 1"))) << err.toStdString();
}

TEST(CliModule, ApplyWritesVerifiesRestartsAndReports)
{
    QTemporaryDir dir;
    const QString profile = dir.filePath(QStringLiteral("line.ini"));
    const QString report = dir.filePath(QStringLiteral("report.csv"));
    {
        QFile f(profile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("; line 3 settings\n[registers]\nbaud = 19200\noffset = 0.5\nled-mode = mode2\n"
                "parity = odd\n[apply]\nrestart = yes\n");
    }
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"--com", "11", "--quiet", "--id", "4242"}));
    CliRun r = runCli(on(11, 9600, {"apply", profile, "--report", report}));
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("PASS id 4242"));
    // Now at the new settings; a second module run appends a row.
    EXPECT_EQ(runCli({"read", "offset", "--port", "COM11", "--baud", "19200", "--parity", "odd"})
                  .out.trimmed(),
              QStringLiteral("0.5"));
    r = runCli(on(11, 9600, {"apply", profile, "--report", report, "--timeout", "100"}));
    EXPECT_EQ(r.code, 4);

    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList rows =
        QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3);
    // Communication settings come last in the safe order.
    EXPECT_EQ(rows[0], QStringLiteral("time,port,id,offset,led-mode,baud,parity,result"));
    EXPECT_TRUE(rows[1].endsWith(QStringLiteral(",COM11,4242,0.5,mode2,19200,ODD,pass")))
        << rows[1].toStdString();
    EXPECT_TRUE(rows[2].endsWith(QStringLiteral(",fail")));
}

namespace {

// User plus system CPU time of a process so far, in milliseconds.
qint64 cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(stat.readAll());
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QStringList f = text.mid(text.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
    const qint64 ticks = f.value(11).toLongLong() + f.value(12).toLongLong();
    return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}

} // namespace

TEST(CliModule, MonitorSurvivesTheAdapterPulledTwentyTimesWithoutSpinning)
{
    auto sim = std::make_unique<SimProcess>();
    ASSERT_TRUE(startSim(*sim, {"--com", "12", "--quiet"}));
    QProcess monitor;
    startCli(monitor, on(12, 9600, {"monitor", "--interval", "0.05", "--timeout", "100"}));
    QString err;
    QString out;
    auto drain = [&] {
        if (!monitor.waitForReadyRead(20))
            QThread::msleep(20); // nothing new, or the process ended: do not spin
        err += QString::fromUtf8(monitor.readAllStandardError());
        out += QString::fromUtf8(monitor.readAllStandardOutput());
    };
    QElapsedTimer wall;
    wall.start();
    while (!out.contains(QStringLiteral(",ok")) && wall.elapsed() < 5000)
        drain(); // the first good reading: the port is open
    for (int cycle = 1; cycle <= 20; ++cycle) {
        sim.reset(); // pulled
        QElapsedTimer t;
        t.start();
        while (err.count(QStringLiteral("lost")) < cycle && t.elapsed() < 5000)
            drain();
        ASSERT_EQ(err.count(QStringLiteral("lost")), cycle) << err.toStdString();
        sim = std::make_unique<SimProcess>();
        ASSERT_TRUE(startSim(*sim, {"--com", "12", "--quiet"})); // plugged in again
        t.restart();
        while (err.count(QStringLiteral("is back")) < cycle && t.elapsed() < 5000)
            drain();
        ASSERT_EQ(err.count(QStringLiteral("is back")), cycle) << err.toStdString();
    }
    const qint64 cpu = cpuMs(monitor.processId());
    const qint64 elapsed = wall.elapsed();
    std::cout << "[ figure ] monitor CPU over 20 pulls: " << cpu << " ms in " << elapsed
              << " ms of wall time\n";
    // Reading every 50 ms and reopening a lost port is light work; a busy loop would use the
    // whole wall time.
    EXPECT_LT(cpu, elapsed / 4);
    ::kill(static_cast<pid_t>(monitor.processId()), SIGINT);
    ASSERT_TRUE(monitor.waitForFinished(5000));
    err += QString::fromUtf8(monitor.readAllStandardError());
    EXPECT_EQ(monitor.exitCode(), 0);
    EXPECT_TRUE(err.contains(QStringLiteral("port lost 20"))) << err.toStdString();
}

TEST(CliModule, ALateReplyOfAFailedRunNeverReachesTheNextRun)
{
    // The module answers after 2.5 s; the first run gives up after 1 s. Its reply must not
    // become the value of the runs after it. The reply comes 1.5 s after the first run gave up:
    // inside that run's wait for quiet (2 s), and, were that wait missing, surely after the next
    // run has opened the port (opening drops what came before), however loaded the machine.
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"--com", "13", "--quiet", "--fault-delay", "2500", "--temperature",
                               "24.8", "--id", "4321"}));
    CliRun r = runCli(on(13, 9600, {"read", "temperature", "--raw", "--timeout", "1000"}));
    EXPECT_EQ(r.code, 4) << r.err.toStdString();
    r = runCli(on(13, 9600, {"read", "id", "--timeout", "4000"}));
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("4321"));
    r = runCli(on(13, 9600, {"read", "offset", "--timeout", "4000"}));
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("0")) << r.err.toStdString();
}

TEST(CliModule, StopSignalsEndALongWaitAtOnceKeepingStatisticsAndPlot)
{
    QTemporaryDir dir;
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"--com", "14", "--quiet", "--fault-mute"}));
    struct Case
    {
        QStringList args;
        int signal;
        int code;
    };
    const Case cases[] = {
        {{"monitor", "--plot", dir.filePath("int.svg")}, SIGINT, 0},
        {{"monitor", "--plot", dir.filePath("term.svg")}, SIGTERM, 0},
        {{"monitor", "--plot", dir.filePath("hup.svg")}, SIGHUP, 0}, // terminal closed
        {{"read", "temperature"}, SIGINT, 130},
        {{"apply", "-"}, SIGTERM, 130}, // waits for its profile on standard input
    };
    for (const Case &c : cases) {
        const std::string label = c.args.join(' ').toStdString() + " " + sigabbrev_np(c.signal);
        QProcess p;
        startCli(p, on(14, 9600, c.args + QStringList{"--timeout", "600000"}));
        ASSERT_TRUE(waitUntilCaught(p.processId(), c.signal, 10000)) << label;
        QElapsedTimer t;
        t.start();
        ::kill(static_cast<pid_t>(p.processId()), c.signal);
        ASSERT_TRUE(p.waitForFinished(5000)) << label;
        std::cout << "[ figure ] " << label << " ended " << t.elapsed() << " ms after the signal\n";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << label;
        EXPECT_EQ(p.exitCode(), c.code) << label;
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (c.args[0] == QLatin1String("monitor")) {
            EXPECT_TRUE(err.contains(QStringLiteral("requests 0, good 0")))
                << label << err.toStdString();
            QFile plot(c.args[2]);
            ASSERT_TRUE(plot.open(QIODevice::ReadOnly)) << label;
            EXPECT_TRUE(plot.readAll().contains("</svg>")) << label;
        }
    }
}

TEST(CliModule, MonitorEndsCleanlyWhenItsOutputIsClosedAndPrintsOnlyJsonWithJson)
{
    QTemporaryDir dir;
    const QString svg = dir.filePath(QStringLiteral("trend.svg"));
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"--com", "15", "--quiet"}));

    // monitor ... | head -3, and the tool's own exit status (141 if SIGPIPE had ended it).
    QProcess p;
    const QStringList shell = {QStringLiteral("-c"),
                               QStringLiteral("\"$0\" \"$@\" | head -3; exit ${PIPESTATUS[0]}"),
                               QStringLiteral(TMX_CLI_PATH)};
    p.start(QStringLiteral("/bin/bash"),
            shell + on(15, 9600, {"monitor", "--interval", "0.02", "--plot", svg}));
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.readAllStandardOutput().count('\n'), 3);
    EXPECT_TRUE(p.readAllStandardError().contains("round trip ms"));
    QFile plot(svg);
    ASSERT_TRUE(plot.open(QIODevice::ReadOnly));
    EXPECT_TRUE(plot.readAll().contains("<polyline"));
    plot.close();

    // Any other failed write (a full disk) is a loss: said, exit 1, statistics and plot kept.
    ASSERT_TRUE(QFile::remove(svg));
    QProcess full;
    full.setStandardOutputFile(QStringLiteral("/dev/full"));
    full.start(QStringLiteral(TMX_CLI_PATH),
               on(15, 9600, {"monitor", "--count", "2", "--plot", svg}));
    ASSERT_TRUE(full.waitForFinished(10000));
    EXPECT_EQ(full.exitCode(), 1);
    const QByteArray fullErr = full.readAllStandardError();
    EXPECT_TRUE(fullErr.contains("cannot write to standard output: No space left on device"))
        << fullErr.toStdString();
    EXPECT_TRUE(fullErr.contains("round trip ms")) << fullErr.toStdString();
    EXPECT_TRUE(QFile::exists(svg));

    const CliRun r = runCli(on(15, 9600, {"monitor", "--interval", "0", "--count", "3", "--json"}));
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 4); // three readings and the statistics
    for (const QString &line : lines)
        EXPECT_TRUE(line.startsWith(QLatin1Char('{')) && line.endsWith(QLatin1Char('}')))
            << line.toStdString();
    EXPECT_TRUE(lines.value(0).contains(QStringLiteral("\"status\":\"ok\"")));
}

TEST(CliModule, ApplyChecksItsReportBeforeAnythingIsSent)
{
    QTemporaryDir dir;
    const QString profile = dir.filePath(QStringLiteral("line.ini"));
    {
        QFile f(profile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("offset = 0.5\n");
    }
    const QByteArray header = "time,port,id,offset,result\n";
    struct Case
    {
        const char *name;
        QByteArray before; // the report's content before the run
        int code;
        const char *inErr;
    };
    const Case cases[] = {
        {"other-columns.csv", "time,port,id,led,result\n1,COM1,7,on,pass\n", 1, "other columns"},
        {"no-newline.csv", header + "1,COM1,7,0.5,pass", 0, ""},
        {"missing-folder/x.csv", {}, 1, "nothing was sent"},
    };
    for (const Case &c : cases) {
        SimProcess sim;
        ASSERT_TRUE(startSim(sim, {"--com", "16", "--quiet"}));
        const QString report = dir.filePath(QString::fromLatin1(c.name));
        if (!c.before.isEmpty()) {
            QFile f(report);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.before);
        }
        const CliRun r = runCli(on(16, 9600, {"apply", profile, "--report", report}));
        EXPECT_EQ(r.code, c.code) << c.name << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.inErr))) << c.name << r.err.toStdString();
        QFile f(report);
        const QByteArray after = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        const QString offset = runCli(on(16, 9600, {"read", "offset"})).out.trimmed();
        if (c.code != 0) {
            EXPECT_EQ(after, c.before) << c.name;
            EXPECT_EQ(offset, QStringLiteral("0")) << c.name << ": the module was written";
        } else {
            const QList<QByteArray> rows = after.split('\n');
            ASSERT_EQ(rows.size(), 4) << after.toStdString(); // header, two rows, the last newline
            EXPECT_TRUE(rows[2].endsWith(",0.5,pass")) << after.toStdString();
            EXPECT_EQ(offset, QStringLiteral("0.5"));
        }
    }

    // A row that cannot be written is said, before PASS, and fails the run.
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"--com", "16", "--quiet"}));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    startCli(p, on(16, 9600, {"apply", profile, "--report", "/dev/full"}));
    ASSERT_TRUE(p.waitForFinished(15000));
    const QString all = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitCode(), 1) << all.toStdString();
    const qsizetype said = all.indexOf(QStringLiteral("cannot write the report row to /dev/full"));
    EXPECT_GE(said, 0) << all.toStdString();
    EXPECT_GT(all.indexOf(QStringLiteral("PASS")), said) << all.toStdString();
}

TEST(CliModule, APlotThatCannotBeWrittenFailsTheRun)
{
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"--com", "17", "--quiet"}));
    const CliRun r =
        runCli(on(17, 9600, {"monitor", "--interval", "0", "--count", "2", "--plot", "/dev/full"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot write /dev/full"))) << r.err.toStdString();
}

TEST(CliModule, MessagesShowTheDeviceAndAlignWideTexts)
{
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"--quiet"})); // no port number: reached by its path only
    CliRun r = runCli({"read", "baud", "--port", sim.device(), "--baud", "9600", "--verbose"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(sim.device() + QStringLiteral(" open at"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("()"))) << r.err.toStdString();

    // The protocol's entries are Chinese: two columns a character on a terminal.
    r = runCli({"dump", "--port", sim.device(), "--baud", "9600"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 10);
    for (const QString &line : lines) {
        const device::Register *reg =
            device::findRegister(line.section(QLatin1Char(' '), 0, 0).toStdString());
        ASSERT_TRUE(reg) << line.toStdString();
        EXPECT_EQ(cliutil::displayWidth(
                      line.left(line.indexOf(QString::fromStdString(reg->meaning))).toStdString()),
                  28)
            << line.toStdString();
    }
}

TEST(CliModule, OutputThatCannotBeWrittenIsAFailure)
{
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"--com", "63", "--quiet"}));
    // The completion offers the ports that are there, not every number.
    const CliRun offered = runCli({"--complete", "--", "--port", "COM"});
    EXPECT_TRUE(offered.out.split('\n').contains("COM63")) << offered.out.toStdString();
    EXPECT_FALSE(offered.out.split('\n').contains("COM100")) << offered.out.toStdString();
    for (const QStringList &args :
         {QStringList{"read", "temperature", "--port", "COM63"},
          QStringList{"dump", "--json", "--port", "COM63"}, QStringList{"ports"},
          QStringList{"--help"}, QStringList{"write", "--help"}, QStringList{"--version"},
          QStringList{"frame", "01 03 00 00 00 01"}}) {
        QProcess p;
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        startCli(p, args);
        ASSERT_TRUE(p.waitForFinished(15000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 1) << args.join(' ').toStdString() << "\n" << err.toStdString();
        EXPECT_TRUE(err.contains("cannot write to standard output: No space left on device"))
            << args.join(' ').toStdString() << "\n"
            << err.toStdString();
    }
}

// A technician's laptop is often busy with something else: the scan still finds the module while
// other processes keep both cores busy. (tests/cli/scan_under_load.sh repeats this many times.)
TEST(CliModule, ScanFindsTheModuleWhileBothCoresAreBusy)
{
    SimProcess module;
    ASSERT_TRUE(startSim(module, {"--com", "64", "--quiet", "--baud", "38400", "--parity", "odd"}));
    std::vector<std::unique_ptr<QProcess>> load;
    for (int i = 0; i < 2; ++i) {
        load.push_back(std::make_unique<QProcess>());
        load.back()->setStandardOutputFile(QProcess::nullDevice());
        load.back()->start(QStringLiteral("yes"), QStringList{});
        ASSERT_TRUE(load.back()->waitForStarted(5000));
    }
    for (int i = 0; i < 3; ++i) {
        const CliRun r = runCli({"scan"}, 60000);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.trimmed(), QStringLiteral("COM64 38400 odd 1")) << r.err.toStdString();
    }
    for (auto &p : load) {
        p->kill();
        p->waitForFinished(5000);
    }
}
