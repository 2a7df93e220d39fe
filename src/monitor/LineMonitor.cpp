/*
 * Runs the logging of every port and, alongside it, rewrites the SVG chart on a timer. run()
 * records the start time on both the transport clock and the wall clock. It then starts a
 * PlotRefresh that lasts as long as the run, and logs a single port on the calling thread or each
 * port on its own thread, joining them all. logPort() builds a BusLoggerSetup from the monitor's
 * setup and gives the logger m_logLock, which chart() also locks to copy the stations' trends
 * while readings still arrive. The remaining methods report on or settle the ports after their
 * logs are filled.
 */
#include "LineMonitor.h"

#include "TrendChart.h"
#include "production/Files.h"
#include "production/Text.h"

#include <condition_variable>
#include <thread>

namespace monitor {

namespace {

// Writes the chart every `every` while monitoring, so that a crash or a power cut loses at
// most that much of it; each file replaces the last one whole (see LineMonitor::writePlot).
class PlotRefresh
{
public:
    // No thread is started when there is no plot path or the interval is zero or negative; the
    // destructor then has nothing to join.
    PlotRefresh(LineMonitor &monitor, const MonitorSetup &setup)
    {
        if (setup.plot.empty() || setup.plotEvery.count() <= 0)
            return;
        // The thread holds `monitor` and `setup` by reference, so both must outlive this object;
        // run() keeps it as a local, whose destructor joins the thread before run() returns.
        m_thread = std::thread([this, &monitor, &setup] {
            auto next = std::chrono::steady_clock::now() + setup.plotEvery;
            std::unique_lock lock(m_lock);
            while (!m_done) {
                // The wait returns false only when `next` passes with m_done still false. The lock
                // is dropped during the write so that the destructor can set m_done meanwhile; the
                // destructor still waits for a write in progress to finish.
                if (!m_wake.wait_until(lock, next, [this] { return m_done; })) {
                    lock.unlock();
                    std::string error;
                    if (!monitor.writePlot(false, &error))
                        setup.progress("tmx27k-cli: cannot write " + setup.plot + ": " + error +
                                       "; trying again in the next interval");
                    // The next write is timed from the end of this one, so a slow write stretches
                    // the interval rather than making writes follow back to back.
                    next = std::chrono::steady_clock::now() + setup.plotEvery;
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
            // m_done is set under the lock, so the thread either sees it in the wait's predicate
            // or is already waiting and gets the notify; the wake cannot be missed.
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

} // namespace

LineMonitor::LineMonitor(MonitorSetup setup, std::vector<PortLog> &ports)
    : m_setup(std::move(setup)), m_ports(ports)
{}

void LineMonitor::logPort(PortLog &p)
{
    BusLoggerSetup setup;
    setup.intervalSeconds = m_setup.intervalSeconds;
    setup.rounds = m_setup.rounds;
    setup.startedUs = m_startedUs;
    setup.bus = m_setup.bus;
    setup.ended = m_setup.ended;
    setup.reopen = m_setup.reopen;
    // Each reply is wrapped with the local time at which this callback runs and the monitor's bus
    // flag before it reaches the caller.
    setup.reading = [this](const PortLog &port, const StationLog &st, const transport::Reply &r) {
        m_setup.reading(Reading{port, st, r, production::localTimestamp(true), m_setup.bus});
    };
    setup.progress = m_setup.progress;
    // The logger gets the mutex's address; chart() locks the same mutex, so the stations' trends
    // are not read while they change.
    setup.logLock = &m_logLock;
    monitor::logPort(setup, p);
}

void LineMonitor::run()
{
    // m_startedUs is the run's start for the loggers; m_startedEpoch is the same moment on the
    // wall clock, from which the chart labels clock times.
    m_startedUs = transport::Clock::system().nowUs();
    m_startedEpoch =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Declared before any logging, so on either return its destructor stops the refresh thread,
    // and only after every port thread has been joined.
    const PlotRefresh refresh(*this, m_setup);
    if (m_ports.size() == 1) {
        logPort(m_ports.front());
        return;
    }
    // One thread a port: each engine waits on its own line, none waits for another.
    std::vector<std::thread> threads;
    for (PortLog &p : m_ports)
        threads.emplace_back([this, &p] { logPort(p); });
    for (std::thread &t : threads)
        t.join();
}

std::string LineMonitor::chart()
{
    std::vector<Series> series;
    {
        const std::lock_guard lock(m_logLock);
        for (const PortLog &p : m_ports)
            for (const StationLog &st : p.stations)
                series.push_back({m_setup.bus ? stationName(p, st) : std::string(), st.trend()});
    }
    const std::string title =
        m_setup.bus ? "TMX27K temperatures" : "TMX27K temperature, " + m_ports.front().portText;
    return svgChart(series, title, m_startedEpoch);
}

bool LineMonitor::writePlot(bool probe, std::string *error)
{
    // A probe passes empty contents and never draws the chart. `error` is dereferenced, so callers
    // must pass a valid pointer.
    return production::saveFile(m_setup.plot, probe ? std::string() : chart(), probe, *error);
}

std::vector<SummaryRow> LineMonitor::summaries() const
{
    std::vector<SummaryRow> rows;
    for (const PortLog &p : m_ports) {
        transport::Stats portCounts;
        RoundTripStats portRoundTrips;
        for (const StationLog &st : p.stations) {
            // Each station gets its own row; a port with several stations is then followed by one
            // more row, with station 0, that merges their counts and round trips.
            rows.push_back({m_setup.bus ? stationName(p, st) : std::string(), p.portText,
                            st.address(), summarize(st, p.portLost)});
            portCounts += st.counts();
            portRoundTrips.merge(st.roundTrips());
        }
        // A port with several stations: their statistics together too.
        if (p.stations.size() > 1)
            rows.push_back({p.portText + ", all stations", p.portText, 0,
                            summarize(portCounts, portRoundTrips, p.portLost)});
    }
    return rows;
}

void LineMonitor::settle()
{
    // A lost port is left closed; the engine's late-reply settling needs an open one.
    for (PortLog &p : m_ports)
        if (p.master->isOpen())
            p.master->settle();
}

transport::Stats LineMonitor::totals() const
{
    // The counts of all stations of all ports, added together.
    transport::Stats all;
    for (const PortLog &p : m_ports)
        for (const StationLog &st : p.stations)
            all += st.counts();
    return all;
}

} // namespace monitor
