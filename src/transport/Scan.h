#pragma once

// The scan: which port, rate and parity a module answers at. Every port that opens tries the
// line settings in the same order at the same time, each port on a thread of its own with its
// own transaction engine. A try is one read of register 0 that waits as long as the reply takes
// on the wire, plus the 3.5-character gap and an allowance for the module's turnaround and the
// adapter's latency; any good frame of the right function answers it (an exception reply or
// another station's frame too), and a second read at the same settings confirms it. The first
// port to confirm ends the scan on every port. When no port finds it, a second pass tries again
// with wide reply windows, for a module or a computer too busy to answer in time.

#include "transport/ModbusMaster.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace transport {

// The settings a scan tries, in order of likelihood: the factory rate first, then the usual
// upgrades, then the slow ones; at each rate no parity, even, odd.
std::vector<LineSettings> scanTries(int stopBits = 1);

// How long one try at these settings waits at most.
std::chrono::microseconds scanTryTime(const LineSettings &line);

// One station on the open line, asked as the scan asks at each of its tries (the same reply
// window and the same confirming second read): for finding which stations answer on a line, a
// station at a time, at the scan's pace. `busy`: with the second pass's wide reply window, for a
// station that was heard answering too late. The engine's timing is left as it was.
struct StationTry
{
    bool answered = false; // two good frames of the station asked (an exception counts)
    bool once = false;     // it answered, but not the confirming read
    int heard = 0;         // a station whose frame came in this try's window: there, but slow
    Reply reply;           // the last read
};
StationTry scanStation(ModbusMaster &m, std::uint8_t station, bool busy = false);

struct ScanOptions
{
    std::uint8_t station = 0;
    std::vector<LineSettings> tries = scanTries();
    int firstPort = 1;
    int lastPort = SIO_MAX_PORT;
    // Asked while waiting; true ends the scan with Error::Interrupted.
    std::function<bool()> stop;
    // A port that another program holds: not scanned.
    std::function<void(int port)> busy;
    // The ports are open and the tries begin: how many of each, and the longest the scan takes.
    std::function<void(int ports, int tries, std::chrono::microseconds longest)> started;
    // The slowest port has begun a new rate; at most `left` remains.
    std::function<void(int baud, std::chrono::microseconds left)> rate;
    // When the first pass finds nothing, a second one tries everything again with reply windows
    // wide enough for a module or a computer that is busy (a quarter of a second more a try).
    bool secondPass = true;
    // The second pass begins; it takes at most `longest`.
    std::function<void(std::chrono::microseconds longest)> widened;
};

struct ScanResult
{
    // None: found; PortMissing: no port opens; NoReply: nobody answered; Interrupted: stopped.
    Error error = Error::NoReply;
    int port = 0;
    LineSettings line;
    int portsScanned = 0;
    std::chrono::microseconds elapsed{0};
};

// Runs the scan over the serial library; the callbacks are called one at a time.
ScanResult scan(SerialLibrary &library, Clock &clock, const ScanOptions &options);

} // namespace transport
