#pragma once

// The running virtual module: one thread, one ppoll() loop over the pty master, the inotify watch
// of the slave, standard input, a signalfd for SIGINT, SIGTERM and SIGHUP, and with --modbus-tcp
// the Modbus TCP server's sockets. Between events it
// sleeps until the next deadline (end of a request frame, next byte of a paced reply), so an idle
// module uses no CPU, whether or not a program has the port open.

#include "sim/Bus.h"
#include "sim/Console.h"
#include "sim/FaultInjector.h"
#include "sim/ModbusTcpServer.h"
#include "sim/ModuleModel.h"
#include "sim/PtyLine.h"
#include "sim/RtuFramer.h"
#include "sim/SimOptions.h"
#include "sim/TrafficLog.h"

#include "serial/Clock.h"

#include <optional>
#include <string>
#include <vector>

namespace sim {

class Simulator
{
public:
    explicit Simulator(const SimOptions &options);
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Runs until a signal or the quit command. Returns the process exit code: 0 after a clean
    // stop, 1 when the line, the link or the signal handling could not be set up.
    int run();

private:
    using TimePoint = serial::Clock::TimePoint;

    struct Pending
    {
        TimePoint due;
        rtu::Frame bytes;
        std::chrono::microseconds byteTime{0}; // > 0: one byte at a time
        bool logged = false;
    };

    bool setUp();
    void tearDown();
    void loop();
    void readLine(TimePoint now);
    void readConsole();
    void readSignal();
    void endFrame(TimePoint now);
    void sendFlood(TimePoint now);
    std::vector<Chunk> answerTcp(const rtu::Frame &request);
    void enqueue(TimePoint due, const rtu::Frame &bytes, std::chrono::microseconds byteTime);
    void writeDue(TimePoint now);
    std::optional<TimePoint> nextDeadline() const;
    void print(const std::string &text);
    std::chrono::microseconds pacedByteTime() const;

    SimOptions options_;
    serial::SystemClock clock_;
    Bus bus_;
    TrafficLog log_;
    PtyLine line_;
    RtuFramer framer_;
    ModbusTcpServer tcp_;
    std::vector<Pending> output_;
    std::optional<TimePoint> blockedSince_; // the pty refused bytes (nobody reads the slave)
    std::optional<TimePoint> hangupUntil_;  // master in hang-up: not polled until then
    std::string consoleBuffer_;
    bool consoleOpen_ = true;
    bool stop_ = false;
    int signalFd_ = -1;
    std::string linkPath_;    // created by us, removed on exit
    std::string portMapPath_; // what we wrote into the port map
};

} // namespace sim
