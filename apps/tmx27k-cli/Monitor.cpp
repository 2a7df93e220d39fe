// monitor: the temperature at a steady interval as CSV, statistics at the end, an optional SVG
// trend chart (written again every few minutes while monitoring, and at the end). A port that
// fails (adapter pulled) is reported once and reopened when it returns.
// The loop on each port, the statistics, the chart and the forms of a reading are the monitor
// library's; this file reads the command line, opens the ports and prints.

#include "Production.h"
#include "Records.h"

#include "cliutil/Unicode.h"
#include "monitor/LineMonitor.h"
#include "monitor/WholeMath.h"
#ifdef TMX_HAVE_SERVICE
#include "monitor/AlarmExec.h"
#include "monitor/Metrics.h"
#include "monitor/MetricsServer.h"
#include "monitor/Mqtt.h"
#endif
#include "production/Files.h"
#include "production/PortList.h"
#include "production/Text.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#ifndef _WIN32
#include <poll.h>
#else
#include <cerrno>
#endif
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace cli {

namespace {

using monitor::PortLog;

// True when fd is a pipe or socket whose reader has gone (a write fails with EPIPE): the one
// failed write to standard output that is a normal end, not a loss.
bool readerGone(int fd)
{
#ifndef _WIN32
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
#else
    (void)fd;
    return errno == EPIPE; // as the C library left it after the failed write
#endif
}

// What the ports share: the output, and the end of monitoring.
struct Shared
{
    explicit Shared(Cli &cli) : c(cli) {}
    Cli &c;
    // Standard output closed (monitor ... | head): the end of monitoring, like Ctrl-C. Any other
    // failed write (a full disk) ends it too, but as an error: readings were lost.
    std::atomic<bool> outputClosed{false};
    bool outputFailed = false; // set with outputClosed, under the output lock
    std::string outputError;
    std::mutex openLock; // opening a port reads the port map
    RecordsSink records; // --db: every reading, also to the database
};

// Flushes standard output; a failed write ends monitoring, as an error unless the reader went.
// Called with the output lock held (or before the ports' threads start).
void flushOutput(Shared &sh)
{
    Cli &c = sh.c;
    c.out.flush();
    if (c.out.ok() || sh.outputClosed)
        return;
    sh.outputFailed = !readerGone(c.out.fd());
    if (sh.outputFailed)
        sh.outputError = c.out.errorString();
    sh.outputClosed = true;
}

// Prints each reading; a failed write ends monitoring.
class PrintedReadings : public monitor::ReadingSink
{
public:
    explicit PrintedReadings(Shared &sh) : m_sh(sh) {}
    void reading(const monitor::Reading &r) override
    {
        Cli &c = m_sh.c;
        const std::lock_guard lock(c.outputLock());
        if (c.json())
            c.printJson(monitor::readingJson(r));
        else
            c.out << monitor::csvLine(r);
        flushOutput(m_sh);
    }

private:
    Shared &m_sh;
};

// --db: each reading also to the records database.
class RecordedReadings : public monitor::ReadingSink
{
public:
    explicit RecordedReadings(Shared &sh) : m_sh(sh) {}
    void reading(const monitor::Reading &r) override
    {
        m_sh.records.reading(r.port.portText, r.station.address(), r.reply);
    }
    bool finish(std::string &summary) override
    {
        summary.clear(); // said by the records sink itself
        return m_sh.records.finishReadings(m_sh.c);
    }

private:
    Shared &m_sh;
};

// --alarm-above, --alarm-below, --alarm-silent. Empty when they are fine, else the usage error.
std::string alarmLimits(Cli &c, monitor::AlarmLimits &limits)
{
    // Each parsed and in its range already; here only how they go together.
    if (c.isSet("alarm-above"))
        limits.above = c.number("alarm-above", 0);
    if (c.isSet("alarm-below"))
        limits.below = c.number("alarm-below", 0);
    if (c.isSet("alarm-silent"))
        limits.silentSeconds = c.number("alarm-silent", 0);
    if (limits.above && limits.below && *limits.below >= *limits.above)
        return "--alarm-below must be lower than --alarm-above";
    if (c.isSet("alarm-exec") && !limits.any())
        return "--alarm-exec needs --alarm-above, --alarm-below or --alarm-silent";
    return {};
}

#ifdef TMX_HAVE_SERVICE
// The broker's password: given in the address (from --config, where `ps` does not show it), or
// from --mqtt-password-file, or from TMX27K_MQTT_PASSWORD. Empty when fine, else the error.
std::string mqttPassword(Cli &c, monitor::MqttAddress &address)
{
    if (c.isSet("mqtt-password-file")) {
        std::string text;
        const std::string path = c.value("mqtt-password-file");
        if (const std::string e = production::readLimited(path, 4096, text); !e.empty())
            return "--mqtt-password-file " + path + ": " + e;
        if (text.size() > 4096)
            return "--mqtt-password-file " + path + ": more than 4096 bytes: no password file";
        address.password = std::string(production::trimmed(text));
    } else if (const char *env = std::getenv("TMX27K_MQTT_PASSWORD"); env && *env) {
        if (address.password.empty())
            address.password = env;
    }
    return {};
}
#endif

// --address 1,2,5 (or one station, or none: the line option's station).
std::vector<std::uint8_t> stationList(Cli &c, std::string *error)
{
    if (!c.isSet("address") || c.value("address").find(',') == std::string::npos)
        return {c.station};
    std::vector<std::uint8_t> stations;
    *error = production::parseStations(c.value("address"), stations);
    return stations;
}

} // namespace

int cmdMonitor(Cli &c)
{
    if (!c.args.empty())
        return c.usage("monitor takes no arguments");
    const double interval = c.number("interval", 1);
    const auto count = static_cast<std::int64_t>(c.number("count", 0));
    std::string error;
    const std::vector<std::uint8_t> stations = stationList(c, &error);
    const std::vector<serial::PortName> &ports = c.ports();
    if (!error.empty())
        return c.usage(error);
    // The chart is written again every this many minutes while monitoring; 0: at the end only.
    const double plotEvery = c.number("plot-every", 5);

    monitor::AlarmLimits alarms;
    if (const std::string e = alarmLimits(c, alarms); !e.empty())
        return c.usage(e);

    Shared sh{c};
    PrintedReadings printed(sh);
    RecordedReadings recorded(sh);
    std::vector<monitor::ReadingSink *> sinks{&printed, &recorded};
#ifdef TMX_HAVE_SERVICE
    monitor::Metrics metrics;
    std::unique_ptr<monitor::MetricsServer> metricsServer;
    if (c.isSet("metrics")) {
        metricsServer = monitor::MetricsServer::start(
            c.value("metrics"), [&metrics] { return metrics.page(); }, error);
        if (!metricsServer) {
            c.progress("tmx27k-cli: --metrics " + error);
            return ExitFailure;
        }
        sinks.push_back(&metrics);
    }
    std::unique_ptr<monitor::MqttSink> mqtt;
    if (c.isSet("mqtt")) {
        auto address = monitor::parseMqttAddress(c.value("mqtt"), error);
        if (!address)
            return c.usage(error);
        if (const std::string e = mqttPassword(c, *address); !e.empty())
            return c.usage(e);
        if (!address->password.empty() && !c.configured("mqtt") &&
            c.value("mqtt").find('@') != std::string::npos &&
            c.value("mqtt").substr(0, c.value("mqtt").find('@')).find(':', 7) != std::string::npos)
            c.note("the MQTT password in --mqtt is seen by every user of this computer (ps): "
                   "give it in --config, --mqtt-password-file or TMX27K_MQTT_PASSWORD");
        mqtt = monitor::MqttSink::start(
            *address, monitor::MqttSink::kDefaultBuffer,
            [&c](const std::string &line) { c.progress("tmx27k-cli: " + line); }, error);
        if (!mqtt) {
            c.progress("tmx27k-cli: --mqtt " + error);
            return ExitFailure;
        }
        sinks.push_back(mqtt.get());
    }
    std::unique_ptr<monitor::AlarmExec> alarmExec;
    if (c.isSet("alarm-exec")) {
        alarmExec = std::make_unique<monitor::AlarmExec>(
            c.value("alarm-exec"), [&c](const std::string &line) { c.progress(line); });
        sinks.push_back(alarmExec.get());
    }
#endif

    std::vector<PortLog> logs(std::max<size_t>(1, ports.size()));
    monitor::MonitorSetup setup;
    setup.intervalSeconds = interval;
    setup.rounds = count;
    setup.bus = stations.size() > 1 || ports.size() > 1;
    setup.plot = c.value("plot");
    setup.plotEvery = std::chrono::milliseconds(monitor::roundToWhole(plotEvery * 60000));
    setup.ended = [&sh] { return stopRequested() || sh.outputClosed; };
    setup.reopen = [&sh, &c](PortLog &port) {
        const std::lock_guard lock(sh.openLock);
        return port.master->open(port.port, c.line);
    };
    setup.sinks = sinks;
    setup.alarms = alarms;
    setup.progress = [&c](const std::string &text) { c.progress(text); };
    const bool bus = setup.bus;
    const std::string plot = setup.plot;
    monitor::LineMonitor line(std::move(setup), logs);

    std::string plotError;
    if (!plot.empty() && !line.writePlot(true, &plotError)) {
        c.progress("tmx27k-cli: cannot write " + plot + ": " + plotError);
        return ExitFailure;
    }
    if (const int r = sh.records.openReadings(c); r != ExitOk)
        return r;
    c.labelTrace = logs.size() > 1;
    for (size_t i = 0; i < logs.size(); ++i) {
        PortLog &p = logs[i];
        const auto port = i < ports.size() ? std::optional(ports[i]) : std::nullopt;
        if (const int r = c.openMaster(port); r != ExitOk) {
            // With several ports, one that is not there yet is waited for like a pulled one; a
            // port alone that does not open ends the command.
            if (logs.size() == 1 || c.portNumber() == 0 || !c.hasMaster())
                return r;
            p.lost = true;
            c.progress(c.portText() + ": waiting for it to appear");
        }
        p.portText = c.portText();
        p.port = c.portNumber();
        p.master = c.takeMaster();
        for (const std::uint8_t a : stations)
            p.stations.emplace_back(a);
    }

    if (!c.json())
        c.out << monitor::csvHeader(bus);
    flushOutput(sh);
    line.run();
    const bool whole = line.finish();

    for (const monitor::SummaryRow &row : line.summaries()) {
        c.progress(row.name.empty() ? row.summary.text() : row.name + ": " + row.summary.text());
        if (!c.json())
            continue;
        cliutil::json::Object json = monitor::summaryJson(row.summary);
        if (bus) {
            json.insert("port", row.port);
            if (row.station != 0)
                json.insert("station", row.station);
        }
        c.printJson(json);
    }
    // After a stop the engine waits a moment at most; the port's record keeps the rest.
    line.settle();
    if (!plot.empty() && !line.writePlot(false, &plotError)) {
        c.progress("tmx27k-cli: cannot write " + plot + ": " + plotError);
        return ExitFailure;
    }
    if (sh.outputFailed) {
        c.progress("tmx27k-cli: cannot write to standard output: " + sh.outputError);
        return ExitFailure;
    }
    // Readings that the database or the broker never got are a failure, whatever the line did.
    if (!whole)
        return ExitFailure;
    const transport::Stats all = line.totals();
    return all.good > 0 || all.requests == 0 ? ExitOk : exitFor(transport::Error::NoReply);
}

} // namespace cli
