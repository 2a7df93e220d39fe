#pragma once

// The monitor of one or more lines: a bus logger loop for each port (a thread a port, so that
// no port waits for another), the trend chart written again every few minutes while it runs and
// at the end, and the statistics of every station and port when it is over. Each reading goes
// to the caller's callback, which prints it or hands it on.

#include "BusLogger.h"
#include "Reading.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace monitor {

struct MonitorSetup
{
    double intervalSeconds = 1;
    std::int64_t rounds = 0; // 0: until ended
    bool bus = false;        // several stations or ports
    std::string plot;        // the SVG chart's path; none when empty
    // How often the chart is written while monitoring; 0: at the end only.
    std::chrono::milliseconds plotEvery{0};
    std::function<bool()> ended; // stopped, or nobody reads the output any more
    // Opens a lost port again (at the monitor's line settings).
    std::function<transport::Error(PortLog &)> reopen;
    std::function<void(const Reading &)> reading;
    std::function<void(const std::string &)> progress; // standard error
};

// The statistics of one station, or with `station` 0 of all the stations of a port together.
struct SummaryRow
{
    std::string name; // "COM1 station 5", "COM1, all stations"; empty for a station alone
    std::string port;
    int station = 0;
    Summary summary;
};

class LineMonitor
{
public:
    LineMonitor(MonitorSetup setup, std::vector<PortLog> &ports);

    // Reads until ended or the number of rounds, refreshing the chart meanwhile.
    void run();
    // The chart of every station's trend so far.
    std::string chart();
    // Writes the chart over the plot's path, whole or not at all; `probe` only finds out whether
    // it could be written. False with `error` set when it could not.
    bool writePlot(bool probe, std::string *error);
    std::vector<SummaryRow> summaries() const;
    // Waits on every open port for late replies still on their way, so that none reaches the
    // next program that opens it.
    void settle();
    // Every station's reads so far.
    transport::Stats totals() const;

private:
    void logPort(PortLog &port);

    MonitorSetup m_setup;
    std::vector<PortLog> &m_ports;
    std::int64_t m_startedUs = 0;
    double m_startedEpoch = 0; // the wall clock at m_startedUs, for the chart's clock times
    std::mutex m_logLock;      // the stations' logs, while the chart is drawn during monitoring
};

} // namespace monitor
