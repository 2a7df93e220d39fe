#pragma once

// The monitor's loop on one port: its stations read in turn, a round every interval, until
// stopped or a number of rounds. A port that fails (adapter pulled) is closed, said once and
// opened again each round until it returns; a round while it is away still counts, with a row
// for each of its stations, so that a count of rounds ends even if it never comes back. Several
// ports run a loop each in a thread of their own; what they share goes through the callbacks.
// Several stations share one line: a late reply of one must neither collide with the next
// station's request nor be taken for its reply, so the engine runs in its shared-line mode.

#include "MonitorStats.h"

#include "transport/ModbusMaster.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace monitor {

// One port with its engine and its stations.
struct PortLog
{
    std::string portText;
    int port = 0;
    std::unique_ptr<transport::ModbusMaster> master;
    std::vector<StationLog> stations;
    bool lost = false; // closed after a failure, waiting for it to return
    // Opened again, not yet shown to work: a device server that is stopping can still complete a
    // connection it had queued and then drop it, so the port is back only once a request has
    // gone through without a port failure, and a failure before that is the same loss.
    bool reopened = false;
    std::int64_t portLost = 0; // failures of the port while monitoring
};

struct BusLoggerSetup
{
    double intervalSeconds = 1;
    std::int64_t rounds = 0;        // 0: until ended
    std::int64_t startedUs = 0;     // on `clock`, the moment samples count from
    bool bus = false;               // several stations or ports: a station going silent is said
    serial::Clock *clock = nullptr; // the system clock when none is given
    std::function<bool()> ended;    // Ctrl-C, or nobody reads the output any more
    // Opens a lost port again (at the monitor's line settings).
    std::function<transport::Error(PortLog &)> reopen;
    // Every reading, answered or not.
    std::function<void(const PortLog &, const StationLog &, const transport::Reply &)> reading;
    std::function<void(const std::string &)> progress; // standard error
    // Held while a reading goes into its station's log, so that another thread may read the logs
    // meanwhile (the chart drawn while monitoring). None: nobody else reads them.
    std::mutex *logLock = nullptr;
};

void logPort(const BusLoggerSetup &setup, PortLog &port);

// One reading of one station of the port, as each round takes it: the temperature read on
// `master`, put in the station's log and handed to `reading`, a station going silent or coming
// back said, and a failing port closed and marked lost. A window that takes turns on its line
// calls it a station at a time, on the engine it lends (port.master is not used). Interrupted:
// stopped while waiting, nothing recorded.
transport::Reply readStation(const BusLoggerSetup &setup, PortLog &port, StationLog &station,
                             transport::ModbusMaster &master);

} // namespace monitor
