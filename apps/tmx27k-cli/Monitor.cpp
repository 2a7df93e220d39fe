// monitor: the temperature at a steady interval as CSV, statistics at the end, an optional SVG
// trend chart (written again every few minutes while monitoring, and at the end). A port that
// fails (adapter pulled) is reported once and reopened when it returns.
// The loop on each port, the statistics and the chart are the production library's; this file
// reads the command line, opens the ports and prints.

#include "Production.h"
#include "Records.h"

#include "cliutil/Text.h"
#include "device/RegisterMap.h"
#include "device/ValueCodec.h"
#include "production/BusLogger.h"
#include "production/Files.h"
#include "production/MonitorStats.h"
#include "production/PortList.h"
#include "production/Text.h"
#include "production/TrendChart.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#ifndef _WIN32
#include <poll.h>
#else
#include <cerrno>
#endif
#include <mutex>
#include <thread>
#include <vector>

namespace cli {

namespace {

using production::PortLog;

// The plot replaces the file only once it is whole (see production::saveFile). With `probe`,
// nothing is written: only whether the file could be written is found out, before monitoring
// starts.
bool writePlot(const std::string &path, const std::string &data, bool probe, std::string *error)
{
    return production::saveFile(path, data, probe, *error);
}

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
    bool bus = false; // several stations or ports: port and station columns, stats per station
    double interval = 1;
    std::int64_t count = 0; // rounds; 0 = until stopped
    std::int64_t started = 0;
    // Standard output closed (monitor ... | head): the end of monitoring, like Ctrl-C. Any other
    // failed write (a full disk) ends it too, but as an error: readings were lost.
    std::atomic<bool> outputClosed{false};
    bool outputFailed = false; // set with outputClosed, under the output lock
    std::string outputError;
    std::mutex openLock; // opening a port reads the port map
    RecordsSink records; // --db: every reading, also to the database
    std::mutex logLock;  // the stations' logs, while the chart is drawn during monitoring
    std::vector<PortLog> *logs = nullptr;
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
void printReading(Shared &sh, const PortLog &p, const production::StationLog &st,
                  const transport::Reply &r)
{
    Cli &c = sh.c;
    const std::lock_guard lock(c.outputLock());
    const std::string time = production::localTimestamp(true);
    const std::string prefix =
        sh.bus ? production::csvField(p.portText) + ',' + std::to_string(st.address()) + ','
               : std::string();
    cliutil::json::Object json{{"time", time}};
    if (sh.bus) {
        json.insert("port", p.portText);
        json.insert("station", st.address());
    }
    if (r.ok()) {
        const std::string value = device::temperatureText(static_cast<std::int16_t>(r.value()));
        const double ms = static_cast<double>(r.roundTrip.count()) / 1000.0;
        json.insert("value", value);
        json.insert("roundTripMs", ms);
        json.insert("status", "ok");
        if (!c.json())
            c.out << time << ',' << prefix << value << ',' << cliutil::fixed(ms, 2) << ",ok\n";
    } else {
        json.insert("status", transport::errorName(r.error));
        if (!c.json())
            c.out << time << ',' << prefix << ",," << transport::errorName(r.error) << "\n";
    }
    if (c.json())
        c.printJson(json);
    flushOutput(sh);
}

bool ended(const Shared &sh)
{
    return stopRequested() || sh.outputClosed;
}

// Reads the port's stations in turn, a round every interval, until stopped or --count rounds.
void logPort(Shared &sh, PortLog &p)
{
    Cli &c = sh.c;
    production::BusLoggerSetup setup;
    setup.intervalSeconds = sh.interval;
    setup.rounds = sh.count;
    setup.startedUs = sh.started;
    setup.bus = sh.bus;
    setup.ended = [&sh] { return ended(sh); };
    setup.reopen = [&sh, &c](PortLog &port) {
        const std::lock_guard lock(sh.openLock);
        return port.master->open(port.port, c.line);
    };
    setup.reading = [&sh](const PortLog &port, const production::StationLog &st,
                          const transport::Reply &r) {
        printReading(sh, port, st, r);
        sh.records.reading(port.portText, st.address(), r);
    };
    setup.progress = [&c](const std::string &text) { c.progress(text); };
    setup.logLock = &sh.logLock;
    production::logPort(setup, p);
}

std::string stationName(const PortLog &p, const production::StationLog &st)
{
    return p.portText + " station " + std::to_string(st.address());
}

// The chart of every station's trend so far.
std::string chart(Shared &sh)
{
    std::vector<production::Series> series;
    {
        const std::lock_guard lock(sh.logLock);
        for (const PortLog &p : *sh.logs)
            for (const production::StationLog &st : p.stations)
                series.push_back({sh.bus ? stationName(p, st) : std::string(), st.trend()});
    }
    const std::string title =
        sh.bus ? "TMX27K temperatures" : "TMX27K temperature, " + sh.logs->front().portText;
    return production::svgChart(series, title);
}

// Writes the chart every `every` while monitoring, so that a crash or a power cut loses at
// most that much of it; each file replaces the last one whole (see writePlot).
class PlotRefresh
{
public:
    PlotRefresh(Shared &sh, const std::string &path, std::chrono::milliseconds every)
    {
        if (path.empty() || every.count() <= 0)
            return;
        m_thread = std::thread([this, &sh, path, every] {
            auto next = std::chrono::steady_clock::now() + every;
            std::unique_lock lock(m_lock);
            while (!m_done) {
                if (!m_wake.wait_until(lock, next, [this] { return m_done; })) {
                    lock.unlock();
                    std::string error;
                    if (!writePlot(path, chart(sh), false, &error))
                        sh.c.progress("tmx27k-cli: cannot write " + path + ": " + error +
                                      "; trying again in the next interval");
                    next = std::chrono::steady_clock::now() + every;
                    lock.lock();
                }
            }
        });
    }
    ~PlotRefresh()
    {
        if (!m_thread.joinable())
            return;
        {
            const std::lock_guard lock(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    PlotRefresh(const PlotRefresh &) = delete;
    PlotRefresh &operator=(const PlotRefresh &) = delete;

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

cliutil::json::Object summaryJson(const production::Summary &s)
{
    return {{"requests", s.counts.requests},
            {"good", s.counts.good},
            {"timeouts", s.counts.timeouts},
            {"crcErrors", s.counts.crcErrors},
            {"exceptions", s.counts.exceptions},
            {"portLost", s.portLost},
            {"minMs", s.minMs},
            {"medianMs", s.medianMs},
            {"maxMs", s.maxMs},
            {"meanMs", s.meanMs},
            {"p95Ms", s.p95Ms},
            {"p99Ms", s.p99Ms}};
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
    const std::string plot = c.value("plot");
    std::string plotError;
    if (!plot.empty() && !writePlot(plot, {}, true, &plotError)) {
        c.progress("tmx27k-cli: cannot write " + plot + ": " + plotError);
        return ExitFailure;
    }

    Shared sh{c};
    if (const int r = sh.records.openReadings(c); r != ExitOk)
        return r;
    sh.bus = stations.size() > 1 || ports.size() > 1;
    sh.interval = interval;
    sh.count = count;
    std::vector<PortLog> logs(std::max<size_t>(1, ports.size()));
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
    sh.logs = &logs;

    sh.started = transport::Clock::system().nowUs();
    if (!c.json())
        c.out << (sh.bus ? "time,port,station,value,round_trip_ms,status\n"
                         : "time,value,round_trip_ms,status\n");
    flushOutput(sh);
    {
        const PlotRefresh refresh(sh, plot,
                                  std::chrono::milliseconds(std::llround(plotEvery * 60000)));
        if (logs.size() == 1) {
            logPort(sh, logs.front());
        } else {
            // One thread a port: each engine waits on its own line, none waits for another.
            std::vector<std::thread> threads;
            for (PortLog &p : logs)
                threads.emplace_back([&sh, &p] { logPort(sh, p); });
            for (std::thread &t : threads)
                t.join();
        }
    }
    sh.records.finishReadings(c);

    std::int64_t good = 0, requests = 0;
    for (PortLog &p : logs) {
        transport::Stats portCounts;
        production::RoundTripStats portRoundTrips;
        for (const production::StationLog &st : p.stations) {
            const production::Summary summary = production::summarize(st, p.portLost);
            cliutil::json::Object json = summaryJson(summary);
            good += st.counts().good;
            requests += st.counts().requests;
            portCounts += st.counts();
            portRoundTrips.merge(st.roundTrips());
            c.progress(sh.bus ? stationName(p, st) + ": " + summary.text() : summary.text());
            if (sh.bus) {
                json.insert("port", p.portText);
                json.insert("station", st.address());
            }
            if (c.json())
                c.printJson(json);
        }
        // A port with several stations: their statistics together too.
        if (p.stations.size() > 1) {
            const production::Summary summary =
                production::summarize(portCounts, portRoundTrips, p.portLost);
            c.progress(p.portText + ", all stations: " + summary.text());
            cliutil::json::Object json = summaryJson(summary);
            json.insert("port", p.portText);
            if (c.json())
                c.printJson(json);
        }
        // A lost port is left closed; the engine's late-reply settling needs an open one.
        if (p.master->isOpen())
            p.master->settle();
    }
    if (!plot.empty()) {
        if (!writePlot(plot, chart(sh), false, &plotError)) {
            c.progress("tmx27k-cli: cannot write " + plot + ": " + plotError);
            return ExitFailure;
        }
    }
    if (sh.outputFailed) {
        c.progress("tmx27k-cli: cannot write to standard output: " + sh.outputError);
        return ExitFailure;
    }
    return good > 0 || requests == 0 ? ExitOk : exitFor(transport::Error::NoReply);
}

} // namespace cli
