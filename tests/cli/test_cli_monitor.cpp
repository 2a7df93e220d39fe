// The monitor and bus logger over time: a late reply on a bus of virtual modules, and the chart
// written while monitoring, so a killed run leaves it behind.

#include "CliRunner.h"
#include "support/SimHarness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cctype>
#include <csignal>
#include <gtest/gtest.h>

// Station 2 answers 150 ms late against a 100 ms time-out, station 5 is slow too: every row of
// station 2 says no-reply, every row of 1 and 5 has its own value, nothing is "wrong-station".
TEST(CliMonitor, TheBusLoggerNeverTakesALateReplyForAnotherRequest)
{
    SimProcess bus;
    ASSERT_TRUE(bus.start({"--com", "29", "--quiet", "--stations", "1,2,5"}))
        << bus.error().toStdString();
    for (const char *command : {"station 2", "delay 150", "station 5", "delay 60"})
        ASSERT_FALSE(bus.command(QLatin1String(command)).startsWith(QLatin1String("error")));
    const CliRun r = runCli({"monitor", "--port", "COM29", "--address", "1,2,5", "--interval", "0",
                             "--count", "6", "--timeout", "100"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList rows = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 19) << r.out.toStdString();
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList f = rows[i].split(QLatin1Char(','));
        ASSERT_EQ(f.size(), 6) << rows[i].toStdString();
        EXPECT_EQ(f[5],
                  f[2] == QLatin1String("2") ? QStringLiteral("no-reply") : QStringLiteral("ok"))
            << rows[i].toStdString();
    }
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("COM29 station 2: requests 6, good 0, sensor errors 0, timeouts 6")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("COM29 station 5: requests 6, good 6, sensor errors 0, timeouts 0")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("COM29, all stations: requests 18, good 12")))
        << r.err.toStdString();
}

// --plot-every writes the chart while monitoring: a run killed without a chance to write it at
// the end still leaves a whole chart of what it read.
TEST(CliMonitor, TheChartIsWrittenWhileMonitoring)
{
    QTemporaryDir dir;
    const QString svg = dir.filePath(QStringLiteral("trend.svg"));
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--com", "30", "--quiet"})) << sim.error().toStdString();
    QProcess monitor;
    startCli(monitor, {"monitor", "--port", "COM30", "--interval", "0.05", "--plot", svg,
                       "--plot-every", "0.005"}); // 0.3 s
    // A whole chart with readings in it: the mean line has points.
    const QByteArray line = "stroke-width=\"1.5\" points=\"";
    auto drawn = [&](const QByteArray &chart) {
        const qsizetype at = chart.indexOf(line);
        return chart.endsWith("</svg>\n") && at >= 0 && chart.size() > at + line.size() &&
               std::isdigit(static_cast<unsigned char>(chart[at + line.size()]));
    };
    QElapsedTimer t;
    t.start();
    QByteArray chart;
    while (t.elapsed() < 10000 && !drawn(chart)) {
        QThread::msleep(50);
        QFile f(svg);
        if (f.open(QIODevice::ReadOnly))
            chart = f.readAll();
    }
    ::kill(static_cast<pid_t>(monitor.processId()), SIGKILL);
    monitor.waitForFinished(5000);
    EXPECT_TRUE(drawn(chart)) << chart.toStdString();
    EXPECT_TRUE(runCli({"monitor", "--plot-every", "-1", "--plot", svg})
                    .err.contains(QStringLiteral("--plot-every -1: expected minutes")));
}
