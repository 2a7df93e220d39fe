// The monitor and bus logger over time: a late reply on a bus of virtual modules, and the chart
// written while monitoring, so a killed run leaves it behind.

#include "CliRunner.h"
#include "support/Ser2net.h"
#include "support/SimHarness.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <cctype>
#include <csignal>
#include <functional>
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

// Paced rounds: station 2 answers 280 ms late against a 100 ms time-out and the next round
// starts 200 ms on, so each late reply lands inside a later request's window (to station 2 or to
// station 1). A late reply is stale for every later request: station 2 never reads "ok", and
// station 1 keeps its own good rows.
TEST(CliMonitor, AStaleReplyIsNeverAGoodReadingOfALaterRound)
{
    SimProcess bus;
    ASSERT_TRUE(bus.start({"--com", "33", "--quiet", "--stations", "1,2"}))
        << bus.error().toStdString();
    for (const char *command : {"station 2", "delay 280"})
        ASSERT_FALSE(bus.command(QLatin1String(command)).startsWith(QLatin1String("error")));
    const CliRun r = runCli({"monitor", "--port", "COM33", "--address", "1,2", "--interval", "0.2",
                             "--count", "10", "--timeout", "100"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList rows = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 21) << r.out.toStdString();
    int goodOfOne = 0;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList f = rows[i].split(QLatin1Char(','));
        ASSERT_EQ(f.size(), 6) << rows[i].toStdString();
        if (f[2] == QLatin1String("2"))
            EXPECT_NE(f[5], QStringLiteral("ok")) << rows[i].toStdString();
        else
            goodOfOne += f[5] == QLatin1String("ok");
    }
    EXPECT_EQ(goodOfOne, 10) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("COM33 station 2: requests 10, good 0")))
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

namespace {

// The output of a program run to its end (30 s at most).
QString output(const QString &program, const QStringList &arguments, int *code = nullptr,
               const QByteArray &input = {})
{
    QProcess p;
    p.start(program, arguments);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    if (code)
        *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// Waits until `done` holds, up to `ms`, asking every 200 ms.
bool waitFor(const std::function<bool()> &done, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(200);
    }
    return true;
}

void terminate(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    if (!p.waitForFinished(10000))
        p.kill();
    p.waitForFinished(5000);
}

} // namespace

// A service's monitor: the options from --config, the station muted past --alarm-silent and a
// temperature taken above the limit with the virtual module's console each give one line when
// the alarm starts and one when it ends; SIGTERM ends the run with its chart written.
TEST(CliMonitor, AlarmsFromAConfigFileStartAndEndOnceAndSigtermWritesTheChart)
{
    QTemporaryDir dir;
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--com", "31", "--quiet", "--stations", "1,2"}))
        << sim.error().toStdString();
    const QString config = dir.filePath(QStringLiteral("monitor-line1.conf"));
    const QString svg = dir.filePath(QStringLiteral("line1.svg"));
    QFile f(config);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("# line 1\nport = COM31\naddress = 1,2\ninterval = 0.1\ntimeout = 100\n"
             "plot = " +
             svg.toUtf8() + "\nplot-every = 0\nalarm-above = 30\nalarm-silent = 1\n"));
    f.close();
    QProcess monitor;
    startCli(monitor, {"monitor", "--config", config});
    QString err;
    auto said = [&](const QString &text) { return waitForError(monitor, err, text); };
    ASSERT_TRUE(sim.command(QStringLiteral("station 2")).size() >= 0);
    ASSERT_FALSE(sim.command(QStringLiteral("mute on")).startsWith(QLatin1String("error")));
    EXPECT_TRUE(said(QStringLiteral("COM31 station 2: alarm silent 1 s started")))
        << err.toStdString();
    ASSERT_FALSE(sim.command(QStringLiteral("mute off")).startsWith(QLatin1String("error")));
    EXPECT_TRUE(said(QStringLiteral("COM31 station 2: alarm silent 1 s ended")))
        << err.toStdString();
    sim.command(QStringLiteral("station 1"));
    ASSERT_FALSE(sim.command(QStringLiteral("temperature 40")).startsWith(QLatin1String("error")));
    EXPECT_TRUE(said(QStringLiteral("COM31 station 1: alarm above 30 °C started")))
        << err.toStdString();
    ASSERT_FALSE(sim.command(QStringLiteral("temperature 25")).startsWith(QLatin1String("error")));
    EXPECT_TRUE(said(QStringLiteral("COM31 station 1: alarm above 30 °C ended")))
        << err.toStdString();
    terminate(monitor);
    err += QString::fromUtf8(monitor.readAllStandardError());
    EXPECT_EQ(err.count(QStringLiteral("alarm")), 4) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("COM31, all stations: requests"))) << err.toStdString();
    QFile chart(svg);
    ASSERT_TRUE(chart.open(QIODevice::ReadOnly));
    EXPECT_TRUE(chart.readAll().endsWith("</svg>\n"));
    const QStringList rows = QString::fromUtf8(monitor.readAllStandardOutput())
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GT(rows.size(), 10);
    EXPECT_EQ(rows.front(), QStringLiteral("time,port,station,value,round_trip_ms,status"));

    EXPECT_TRUE(runCli({"monitor", "--config", dir.filePath(QStringLiteral("none.conf"))})
                    .err.contains(QStringLiteral("none.conf: No such file or directory")));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write("port = COM31\nbogus = 1\n");
    f.close();
    EXPECT_TRUE(runCli({"monitor", "--config", config})
                    .err.contains(config + QStringLiteral(":2: no option 'bogus'")));
}

// A real Prometheus scrapes the bus logger of two stations: both temperatures arrive, promtool
// accepts the page, and a muted station's temperature disappears while its timeouts count.
TEST(CliMonitor, PrometheusScrapesTheBusLogger)
{
    QTemporaryDir dir;
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--com", "32", "--quiet", "--stations", "1,2"}))
        << sim.error().toStdString();
    const int metricsPort = freePort(), promPort = freePort();
    const QString target = QStringLiteral("127.0.0.1:%1").arg(metricsPort);
    QProcess monitor;
    startCli(monitor, {"monitor", "--port", "COM32", "--address", "1,2", "--interval", "0.2",
                       "--timeout", "100", "--metrics", target});
    const QString metricsUrl = QStringLiteral("http://%1/metrics").arg(target);
    ASSERT_TRUE(waitFor(
        [&] {
            return output(QStringLiteral("curl"), {"-sf", metricsUrl})
                .contains(QLatin1String("station=\"2\"} "));
        },
        10000));
    int code = -1;
    const QString page = output(QStringLiteral("curl"), {"-sf", metricsUrl});
    const QString check =
        output(QStringLiteral("promtool"), {"check", "metrics"}, &code, page.toUtf8());
    EXPECT_EQ(code, 0) << check.toStdString() << page.toStdString();
    EXPECT_TRUE(output(QStringLiteral("curl"), {"-s", "-o", "/dev/null", "-w", "%{http_code}",
                                                QStringLiteral("http://%1/").arg(target)})
                    .startsWith(QLatin1String("404")));

    QFile yml(dir.filePath(QStringLiteral("prometheus.yml")));
    ASSERT_TRUE(yml.open(QIODevice::WriteOnly));
    yml.write(("global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: tmx27k\n"
               "    static_configs:\n      - targets: ['" +
               target.toUtf8() + "']\n"));
    yml.close();
    QProcess prometheus;
    prometheus.setProcessChannelMode(QProcess::MergedChannels);
    prometheus.start(QStringLiteral("prometheus"),
                     {"--config.file=" + yml.fileName(),
                      "--storage.tsdb.path=" + dir.filePath(QStringLiteral("data")),
                      QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(promPort)});
    auto query = [&](const QString &q) {
        return output(QStringLiteral("curl"),
                      {"-sfG", QStringLiteral("http://127.0.0.1:%1/api/v1/query").arg(promPort),
                       "--data-urlencode", "query=" + q});
    };
    EXPECT_TRUE(waitFor([&] {
        const QString r = query(QStringLiteral("tmx27k_temperature_celsius"));
        return r.contains(QLatin1String("\"station\":\"1\"")) &&
               r.contains(QLatin1String("\"station\":\"2\""));
    })) << query(QStringLiteral("tmx27k_temperature_celsius")).toStdString();

    sim.command(QStringLiteral("station 2"));
    ASSERT_FALSE(sim.command(QStringLiteral("mute on")).startsWith(QLatin1String("error")));
    EXPECT_TRUE(waitFor([&] {
        const QString r = query(QStringLiteral("tmx27k_temperature_celsius"));
        const QString t =
            query(QStringLiteral("tmx27k_replies_total{station=\"2\",status=\"timeout\"} > 2"));
        return r.contains(QLatin1String("\"station\":\"1\"")) &&
               !r.contains(QLatin1String("\"station\":\"2\"")) &&
               t.contains(QLatin1String("\"station\":\"2\""));
    })) << query(QStringLiteral("tmx27k_temperature_celsius")).toStdString();
    terminate(prometheus);
    terminate(monitor);
}

// A real broker and mosquitto_sub: each reading arrives with its numbers; the broker stopped for
// 5 s and started again gets the logger back, with a current retained value; a logger that dies
// is marked offline by its will.
TEST(CliMonitor, MqttReadingsSurviveABrokerRestartAndTheWillSaysOffline)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--com", "33", "--quiet"})) << sim.error().toStdString();
    const int port = freePort();
    const QString p = QString::number(port);
    QProcess broker;
    auto startBroker = [&] {
        broker.start(QStringLiteral("mosquitto"), {"-p", p});
        return waitFor([&] { return accepts(port); }, 10000);
    };
    ASSERT_TRUE(startBroker());
    auto subscribe = [&](const QString &topic, int count) {
        return output(QStringLiteral("mosquitto_sub"),
                      {"-h", "127.0.0.1", "-p", p, "-t", topic, "-v", "-C", QString::number(count),
                       "-W", "10"});
    };
    QProcess monitor;
    startCli(monitor, {"monitor", "--port", "COM33", "--interval", "0.2", "--mqtt",
                       "mqtt://127.0.0.1:" + p + "/plant/line1"});
    const QString first = subscribe(QStringLiteral("plant/line1/COM33/0"), 3);
    const QStringList messages = first.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(messages.size(), 3) << first.toStdString();
    for (const QString &m : messages) {
        const QString json = m.section(QLatin1Char(' '), 1);
        EXPECT_TRUE(
            QRegularExpression(
                QStringLiteral(
                    R"(^\{"roundTripMs":[0-9.]+,"status":"ok","time":"[-0-9T:.]+","type":"reading","value":-?[0-9.]+\}$)"))
                .match(json)
                .hasMatch())
            << json.toStdString();
    }

    terminate(broker);
    QThread::msleep(5000);
    const QDateTime back = QDateTime::currentDateTime();
    ASSERT_TRUE(startBroker());
    QString err;
    EXPECT_TRUE(waitForError(monitor, err, QStringLiteral("MQTT broker is back")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("MQTT broker lost"))) << err.toStdString();
    // The retained value a new subscriber gets first was read after the broker came back.
    const QString retained = subscribe(QStringLiteral("plant/line1/COM33/0"), 1);
    const QString time =
        QRegularExpression(QStringLiteral(R"x("time":"([^"]+)")x")).match(retained).captured(1);
    EXPECT_GE(QDateTime::fromString(time, Qt::ISODateWithMs).toMSecsSinceEpoch(),
              back.toMSecsSinceEpoch() - 1000)
        << retained.toStdString();
    EXPECT_EQ(subscribe(QStringLiteral("plant/line1/status"), 1).trimmed(),
              QStringLiteral("plant/line1/status online"));

    ::kill(static_cast<pid_t>(monitor.processId()), SIGKILL);
    monitor.waitForFinished(5000);
    EXPECT_TRUE(waitFor(
        [&] {
            return subscribe(QStringLiteral("plant/line1/status"), 1).trimmed() ==
                   QLatin1String("plant/line1/status offline");
        },
        15000));
    terminate(broker);
}
