// The scan engine on the fake serial library: several ports at once, a module on one of them at
// some rate and parity, found where it is and confirmed by a second read; nothing found, a port
// that fails, a stop, ports that are busy or missing.

#include "support/FakeClock.h"
#include "support/Frames.h"
#include "transport/Scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

using namespace transport;

namespace {

struct Heard
{
    int port;
    LineSettings line;
};

// Ports 1..4 of the fake library; a module listens on `modulePort` at `moduleLine` and answers
// every read at those settings with `answer` at once. (The ports' threads share the fake clock,
// which each of them moves when it waits, so the module answers without a delay of its own.)
class ScanTest : public ::testing::Test
{
protected:
    FakeSerialLibrary lib;
    FakeClock clock{lib};
    ScanOptions options;
    std::mutex mutex;
    std::vector<Heard> heard; // every request, with the line it went out at

    int modulePort = 0;
    LineSettings moduleLine;
    QByteArray answer = frame("01 03 02 00 FD");
    int answersLeft = -1; // -1: every request at the module's settings
    qint64 delayUs = 0;   // the module's turnaround (a busy module, or computer)

    void SetUp() override
    {
        lib.presentPorts = {1, 2, 3, 4};
        options.firstPort = 1;
        options.lastPort = 4;
        options.station = 1;
        lib.onWrite = [this](int port, const QByteArray &) {
            const auto [code, mode] = lib.lineOf(port);
            LineSettings line;
            for (const int stopBits : {1, 2})
                for (const LineSettings &l : scanTries(stopBits))
                    if (l.baudCode() == code && l.modeBits() == mode)
                        line = l;
            const std::lock_guard lock(mutex);
            heard.push_back({port, line});
            if (port == modulePort && line == moduleLine && answersLeft != 0) {
                if (delayUs > 0)
                    clock.deliverIn(delayUs, answer, port);
                else
                    lib.queueRead(answer, port);
                if (answersLeft > 0)
                    --answersLeft;
            }
        };
    }

    std::vector<LineSettings> heardOn(int port)
    {
        std::vector<LineSettings> lines;
        for (const Heard &h : heard)
            if (h.port == port)
                lines.push_back(h.line);
        return lines;
    }
};

} // namespace

TEST_F(ScanTest, FindsTheModuleAtEveryPlaceInTheOrderOfTries)
{
    const std::vector<LineSettings> tries = scanTries();
    ASSERT_EQ(tries.size(), 24u);
    EXPECT_EQ(tries.front(), (LineSettings{9600, Parity::None, 1}));
    EXPECT_EQ(tries[1], (LineSettings{9600, Parity::Even, 1}));
    EXPECT_EQ(tries.back(), (LineSettings{1200, Parity::Odd, 1}));

    const struct
    {
        int port;
        LineSettings line;
    } cases[] = {
        {1, {9600, Parity::None, 1}},   // the first try
        {3, {19200, Parity::Even, 1}},  // parity even
        {2, {38400, Parity::Odd, 1}},   // a middle rate, parity odd
        {4, {115200, Parity::None, 1}}, // the last port
        {4, {1200, Parity::Odd, 1}},    // the last try
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.describe() + " on port " + std::to_string(c.port));
        heard.clear();
        modulePort = c.port;
        moduleLine = c.line;
        const ScanResult r = scan(lib, clock, options);
        ASSERT_EQ(r.error, Error::None) << errorName(r.error);
        EXPECT_EQ(r.port, c.port);
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(r.portsScanned, 4);
        // Every try up to the module's settings in order, then the confirming read.
        const auto index = std::find(tries.begin(), tries.end(), c.line) - tries.begin();
        std::vector<LineSettings> expected(tries.begin(), tries.begin() + index + 1);
        expected.push_back(c.line);
        EXPECT_EQ(heardOn(c.port), expected);
        EXPECT_TRUE(lib.openPorts.isEmpty());
    }
}

TEST_F(ScanTest, StopBitsAndStationAreTheCallers)
{
    options.tries = scanTries(2);
    options.station = 7;
    modulePort = 2;
    moduleLine = {4800, Parity::Even, 2};
    answer = frame("07 03 02 00 FD");
    const ScanResult r = scan(lib, clock, options);
    ASSERT_EQ(r.error, Error::None);
    EXPECT_EQ(r.line, moduleLine);
    EXPECT_EQ(lib.written.value(0), frame("07 03 00 00 00 01"));
}

TEST_F(ScanTest, AnyGoodFrameAnswersButOnlyASecondOneConfirms)
{
    struct Case
    {
        const char *name;
        QByteArray answer;
        int answers; // how many requests the module answers
        Error expected;
    } cases[] = {
        {"exception reply", frame("01 83 02"), -1, Error::None},
        {"another station", frame("05 03 02 00 FD"), -1, Error::None},
        {"answered once only", frame("01 03 02 00 FD"), 1, Error::NoReply},
        {"another function", frame("01 04 02 00 FD"), -1, Error::NoReply},
        {"a broken frame", hex("01 03 02 00 FD 00 00"), -1, Error::NoReply},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        modulePort = 3;
        moduleLine = {9600, Parity::Odd, 1};
        answer = c.answer;
        answersLeft = c.answers;
        const ScanResult r = scan(lib, clock, options);
        EXPECT_EQ(r.error, c.expected) << errorName(r.error);
        if (c.expected == Error::None) {
            EXPECT_EQ(r.line, moduleLine);
        }
    }
}

TEST_F(ScanTest, NothingFoundAfterEveryTryOnEveryPort)
{
    const ScanResult r = scan(lib, clock, options);
    EXPECT_EQ(r.error, Error::NoReply);
    EXPECT_EQ(r.portsScanned, 4);
    // Every try on every port, twice: the second pass with wide reply windows.
    std::vector<LineSettings> twice = scanTries();
    twice.insert(twice.end(), twice.begin(), twice.end());
    for (int port = 1; port <= 4; ++port)
        EXPECT_EQ(heardOn(port), twice) << port;
    // Every try waited its whole window; at most that: the ports wait at the same time.
    auto longest = std::chrono::microseconds::zero();
    for (const LineSettings &l : scanTries())
        longest += scanTryTime(l);
    EXPECT_GE(r.elapsed, longest);
}

TEST_F(ScanTest, AModuleTooSlowForTheFirstPassIsFoundInTheSecond)
{
    std::vector<std::chrono::microseconds> widened;
    options.widened = [&](std::chrono::microseconds longest) { widened.push_back(longest); };
    // One port only: the scan's threads share the one fake clock, and another port's thread
    // moving it on can carry the module's late reply past its try's window in the first pass
    // and the second alike (seen about once in 30 runs). What is tested here is the second
    // pass, which a single port shows.
    lib.presentPorts = {2};
    options.firstPort = options.lastPort = 2;
    modulePort = 2;
    moduleLine = {19200, Parity::None, 1};
    for (const qint64 delay : {0, 120000}) {
        SCOPED_TRACE(delay);
        delayUs = delay;
        heard.clear();
        widened.clear();
        const ScanResult r = scan(lib, clock, options);
        ASSERT_EQ(r.error, Error::None) << errorName(r.error);
        EXPECT_EQ(r.port, 2);
        EXPECT_EQ(r.line, moduleLine);
        // A prompt module needs no second pass; a slow one is found by it.
        EXPECT_EQ(widened.size(), delay == 0 ? 0u : 1u);
    }
    options.secondPass = false;
    heard.clear();
    EXPECT_EQ(scan(lib, clock, options).error, Error::NoReply);
}

TEST_F(ScanTest, APortThatFailsDropsOutAndTheOthersGoOn)
{
    lib.portReadErrors[1] = SIO_IOERROR; // adapter pulled
    modulePort = 4;
    moduleLine = {2400, Parity::None, 1};
    const ScanResult r = scan(lib, clock, options);
    ASSERT_EQ(r.error, Error::None);
    EXPECT_EQ(r.port, 4);
    EXPECT_LE(heardOn(1).size(), 1u);
}

TEST_F(ScanTest, AStopEndsEveryPortAndFindsNothing)
{
    std::atomic<int> polls = 0;
    options.stop = [&] { return ++polls > 20; };
    modulePort = 2;
    moduleLine = {1200, Parity::Odd, 1};
    const ScanResult r = scan(lib, clock, options);
    EXPECT_EQ(r.error, Error::Interrupted);
    EXPECT_LT(heard.size(), 4 * scanTries().size());
    EXPECT_TRUE(lib.openPorts.isEmpty());
}

TEST_F(ScanTest, BusyAndMissingPortsAndWhatItSaysOnTheWay)
{
    // One port, so that the rates it reaches are the rates the slowest port reaches.
    lib.presentPorts = {3};
    lib.absentResult = SIO_BUSY;
    std::vector<int> busy;
    std::vector<int> rates;
    int startedPorts = 0, startedTries = 0;
    std::chrono::microseconds longest{0};
    options.busy = [&](int port) { busy.push_back(port); };
    options.started = [&](int ports, int tries, std::chrono::microseconds most) {
        startedPorts = ports;
        startedTries = tries;
        longest = most;
    };
    options.rate = [&](int baud, std::chrono::microseconds) { rates.push_back(baud); };
    modulePort = 3;
    moduleLine = {38400, Parity::Even, 1};
    const ScanResult r = scan(lib, clock, options);
    ASSERT_EQ(r.error, Error::None);
    EXPECT_EQ(busy, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(startedPorts, 1);
    EXPECT_EQ(startedTries, 24);
    auto sum = std::chrono::microseconds::zero();
    for (const LineSettings &l : scanTries())
        sum += scanTryTime(l);
    EXPECT_EQ(longest, sum);
    EXPECT_EQ(rates, (std::vector<int>{9600, 19200, 38400}));

    lib.presentPorts.clear();
    lib.absentResult = SIO_NODEVICE;
    EXPECT_EQ(scan(lib, clock, options).error, Error::PortMissing);
}

TEST_F(ScanTest, OneStationOfALineAtTheScansPace)
{
    ModbusMaster m(lib, clock);
    ASSERT_EQ(m.open(1, {9600, Parity::None, 1}), Error::None);
    Timing own;
    own.firstByteTimeoutMs = 777;
    m.setTiming(own);
    struct Case
    {
        const char *name;
        std::vector<QByteArray> answers; // to the reads in turn; empty: silence
        bool answered, once;
        int heard;
        Error last;
        int requests; // a good frame of the station is confirmed by a second read
    } cases[] = {
        {"the station answers",
         {frame("05 03 02 00 FD"), frame("05 03 02 00 FD")},
         true,
         false,
         0,
         Error::None,
         2},
        {"it refuses the register",
         {frame("05 83 02"), frame("05 83 02")},
         true,
         false,
         0,
         Error::Exception,
         2},
        {"it answers once only", {frame("05 03 02 00 FD")}, false, true, 0, Error::NoReply, 2},
        // Station 4's late reply, then this station's own: both are found.
        {"another station's late reply first",
         {frame("04 03 02 00 FD"), frame("05 03 02 00 FD"), frame("05 03 02 00 FD")},
         true,
         false,
         4,
         Error::None,
         3},
        {"only another station's late reply",
         {frame("04 03 02 00 FD")},
         false,
         false,
         4,
         Error::NoReply,
         2},
        {"nothing there", {}, false, false, 0, Error::NoReply, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t requests = 0;
        lib.onWrite = [&](int port, const QByteArray &) {
            if (requests < c.answers.size())
                lib.queueRead(c.answers[requests], port);
            ++requests;
        };
        const auto started = clock.now();
        const StationTry t = scanStation(m, 5);
        EXPECT_EQ(t.answered, c.answered);
        EXPECT_EQ(t.once, c.once);
        EXPECT_EQ(t.heard, c.heard);
        EXPECT_EQ(t.reply.error, c.last) << errorName(t.reply.error);
        EXPECT_EQ(requests, std::size_t(c.requests));
        // Silence costs a try of the scan (and the gap before it), not the caller's time-out.
        if (c.answers.empty()) {
            EXPECT_LT(clock.now() - started, 2 * scanTryTime(m.line()));
        }
        EXPECT_EQ(m.timing().firstByteTimeoutMs, 777); // the caller's timing again
    }
    EXPECT_EQ(lib.written.value(0), frame("05 03 00 00 00 01"));
}
