// monitor: the temperature at a steady interval as CSV, statistics at the end, an optional SVG
// trend chart (written again every few minutes while monitoring, and at the end). A port that
// fails (adapter pulled) is reported once and reopened when it returns.
// The loop on each port, the statistics, the chart and the forms of a reading are the monitor
// library's; this file reads the command line, opens the ports and prints.

#include "Production.h"
#include "Records.h"

#include "monitor/LineMonitor.h"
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

// Seconds as typed: a decimal number, blanks around it allowed; empty when it is none.
std::optional<double> seconds(std::string_view text)
{
    text = production::trimmed(text);
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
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

// Prints one reading; a failed write ends monitoring.
void printReading(Shared &sh, const monitor::Reading &r)
{
    Cli &c = sh.c;
    const std::lock_guard lock(c.outputLock());
    if (c.json())
        c.printJson(monitor::readingJson(r));
    else
        c.out << monitor::csvLine(r);
    flushOutput(sh);
}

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
    double interval = 1;
    if (c.isSet("interval")) {
        const auto v = seconds(c.value("interval"));
        if (!v || !std::isfinite(*v) || *v < 0 || *v > 86400)
            return c.usage("--interval " + c.value("interval") + ": expected seconds, 0 or more");
        interval = *v;
    }
    std::int64_t count = 0;
    if (c.isSet("count")) {
        const auto v = production::wholeNumber(c.value("count"));
        if (!v || *v < 1)
            return c.usage("--count " + c.value("count") + ": expected 1 or more");
        count = *v;
    }
    std::string error;
    const std::vector<std::uint8_t> stations = stationList(c, &error);
    const std::vector<std::string> ports =
        error.empty() ? portList(c, &error) : std::vector<std::string>();
    if (!error.empty())
        return c.usage(error);
    // The chart is written again every this many minutes while monitoring; 0: at the end only.
    double plotEvery = 5;
    if (c.isSet("plot-every")) {
        const auto v = seconds(c.value("plot-every"));
        if (!v || !std::isfinite(*v) || *v < 0 || *v > 1440)
            return c.usage("--plot-every " + c.value("plot-every") +
                           ": expected minutes from 0 (at the end only) to 1440");
        plotEvery = *v;
    }

    Shared sh{c};
    std::vector<PortLog> logs(std::max<size_t>(1, ports.size()));
    monitor::MonitorSetup setup;
    setup.intervalSeconds = interval;
    setup.rounds = count;
    setup.bus = stations.size() > 1 || ports.size() > 1;
    setup.plot = c.value("plot");
    setup.plotEvery = std::chrono::milliseconds(std::llround(plotEvery * 60000));
    setup.ended = [&sh] { return stopRequested() || sh.outputClosed; };
    setup.reopen = [&sh, &c](PortLog &port) {
        const std::lock_guard lock(sh.openLock);
        return port.master->open(port.port, c.line);
    };
    setup.reading = [&sh](const monitor::Reading &r) {
        printReading(sh, r);
        sh.records.reading(r.port.portText, r.station.address(), r.reply);
    };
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
        c.portOverride = i < ports.size() ? ports[i] : std::string();
        PortLog &p = logs[i];
        if (const int r = c.openMaster(); r != ExitOk) {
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
    c.portOverride.clear();

    if (!c.json())
        c.out << monitor::csvHeader(bus);
    flushOutput(sh);
    line.run();
    sh.records.finishReadings(c);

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
    if (!stopRequested())
        line.settle();
    if (!plot.empty() && !line.writePlot(false, &plotError)) {
        c.progress("tmx27k-cli: cannot write " + plot + ": " + plotError);
        return ExitFailure;
    }
    if (sh.outputFailed) {
        c.progress("tmx27k-cli: cannot write to standard output: " + sh.outputError);
        return ExitFailure;
    }
    const transport::Stats all = line.totals();
    return all.good > 0 || all.requests == 0 ? ExitOk : exitFor(transport::Error::NoReply);
}

} // namespace cli
