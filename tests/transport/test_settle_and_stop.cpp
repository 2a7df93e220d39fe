// The engine at the end of a program and on a stop signal: a late reply to an unanswered request
// is waited for before the port is given up (and nothing is waited for after a good reply), and a
// stop ends a long wait within one poll slice without counting a try.

#include "EngineFixture.h"
#include "support/Frames.h"

#include "transport/ModbusMaster.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace transport;

namespace {

class Settle : public EngineFixture
{
protected:
    // The module answers every request with `answer`, `afterUs` after it.
    void answerAfter(qint64 afterUs, const QByteArray &answer)
    {
        lib.onWrite = [this, afterUs, answer](int, const QByteArray &) {
            clock.deliverIn(afterUs, answer);
        };
    }
};

} // namespace

TEST_F(Settle, CostsNothingAfterAGoodReply)
{
    answerAfter(5000, frame("00 03 02 00 F8"));
    ASSERT_TRUE(master.readRegister(0, 0).ok());
    const qint64 before = clock.waitedUs;
    master.settle();
    EXPECT_EQ(clock.waitedUs, before);
}

TEST_F(Settle, WaitsForTheLateReplyToComeAndGo)
{
    // Answers after 600 ms; the master gives up after 500 ms.
    Timing t;
    t.firstByteTimeoutMs = 500;
    master.setTiming(t);
    answerAfter(600000, frame("00 03 02 00 F8"));
    const qint64 start = clock.nowUs();
    EXPECT_EQ(master.readRegister(0, 0).error, Error::NoReply);
    lib.onWrite = nullptr;
    master.settle();
    const qint64 took = clock.nowUs() - start;
    EXPECT_GE(took, 600000); // the reply came and went...
    EXPECT_LT(took, 600000 + ModbusMaster::kSettleQuietMin.count() / 2); // ...and ended the wait
    EXPECT_TRUE(lib.readQueue.isEmpty());
    EXPECT_TRUE(clock.scheduled.isEmpty());
    EXPECT_FALSE(master.lineSuspect());
}

TEST_F(Settle, WaitsBoundedOnASilentLine)
{
    // Quiet for twice the first-byte time-out, at least 250 ms, at most 5 s: a module that
    // answers after 600 ms to a 500 ms time-out is still waited for, a short time-out costs little.
    const std::pair<int, qint64> cases[] = {
        {100, 250000}, {500, 1000000}, {2000, 4000000}, {600000, 5000000}};
    for (const auto &[timeoutMs, expected] : cases) {
        Timing t;
        t.firstByteTimeoutMs = timeoutMs;
        master.setTiming(t);
        lib.onWrite = nullptr;
        EXPECT_EQ(master.readRegister(0, 0).error, Error::NoReply);
        const qint64 start = clock.nowUs();
        master.settle();
        EXPECT_GE(clock.nowUs() - start, expected) << timeoutMs;
        EXPECT_LE(clock.nowUs() - start, expected + 1000) << timeoutMs;
    }
}

TEST_F(Settle, AStopEndsALongWaitWithinOneSliceAndCountsNoTry)
{
    Timing t;
    t.firstByteTimeoutMs = 600000;
    master.setTiming(t);
    const qint64 stopAt = clock.nowUs() + 300000;
    master.setStopCheck([&] { return clock.nowUs() >= stopAt; });
    const Reply r = master.readRegister(0, 0);
    EXPECT_EQ(r.error, Error::Interrupted);
    EXPECT_LE(clock.nowUs(), stopAt + ModbusMaster::kStopPoll.count());
    EXPECT_EQ(master.stats().requests, 0);
    EXPECT_EQ(lib.written.size(), 1);

    // Once stopped, no further request goes out.
    EXPECT_EQ(master.readRegister(0, 0).error, Error::Interrupted);
    EXPECT_EQ(lib.written.size(), 1);
}

namespace {

// Two stations on one line in the bus logger's mode: station 1 answers at once, station 2 always
// `lateUs` after each request, later than the time-out.
struct TwoStations : EngineFixture
{
    qint64 lateUs = 280000;
    void SetUp() override
    {
        EngineFixture::SetUp();
        Timing t;
        t.firstByteTimeoutMs = 100;
        t.sharedLine = true;
        master.setTiming(t);
        lib.onWrite = [this](int, const QByteArray &request) {
            if (request.at(0) == 1)
                clock.deliverIn(3000, frame("01 03 02 00 11"));
            else
                clock.deliverIn(lateUs, frame("02 03 02 00 22"));
        };
    }
};

} // namespace

// A reply that comes after its request's time-out is stale for every later request to its
// station, not only the next one: whatever the rounds' rhythm, no reading of station 2 is taken.
TEST_F(TwoStations, ALateStationIsNeverReadWithAnOlderRequestsReply)
{
    for (const qint64 interval : {0, 200000, 1000000}) {
        SCOPED_TRACE(interval);
        for (int round = 0; round < 8; ++round) {
            const qint64 start = clock.nowUs();
            const Reply one = master.readRegister(1, 0);
            EXPECT_TRUE(one.ok()) << round << " " << one.describe();
            EXPECT_EQ(one.value(), 0x11);
            EXPECT_FALSE(master.readRegister(2, 0).ok()) << round;
            if (const qint64 left = start + interval - clock.nowUs(); left > 0)
                clock.advance(std::chrono::microseconds(left));
        }
    }
    // Back to answering at once: read again after the stale window has passed.
    lateUs = 3000;
    bool answered = false;
    for (int round = 0; round < 4 && !answered; ++round)
        answered = master.readRegister(2, 0).ok();
    EXPECT_TRUE(answered);
}

namespace {

// A file of the test's own for the port's record.
std::string recordPath()
{
    static int n = 0;
    return "/tmp/tmx27k-pending-test-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

} // namespace

// A program stopped while its request waits leaves the reply's window in the port's record; the
// next program to open the port waits it out and drops that reply, and gets its own.
TEST(PendingRecord, TheNextOpenerWaitsOutAReplyItDidNotAskFor)
{
    FakeSerialLibrary lib;
    FakeClock clock{lib};
    const std::string path = recordPath();
    int requests = 0;
    lib.onWrite = [&](int, const QByteArray &) {
        ++requests;
        clock.deliverIn(200000, frame(requests == 1 ? "01 03 02 00 D8" : "01 03 02 12 34"));
    };
    {
        ModbusMaster cut{lib, clock};
        cut.setPendingRecord(path);
        ASSERT_EQ(cut.open(1, LineSettings{}), Error::None);
        const qint64 stopAt = clock.nowUs() + 50000;
        cut.setStopCheck([&] { return clock.nowUs() >= stopAt; });
        EXPECT_EQ(cut.readRegister(1, 0x21).error, Error::Interrupted);
        // Killed here: nothing settles, the record stays as it was written before the request.
    }
    ModbusMaster next{lib, clock};
    next.setPendingRecord(path);
    ASSERT_EQ(next.open(1, LineSettings{}), Error::None);
    const Reply r = next.readRegister(1, 0x21);
    EXPECT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.value(), 0x1234);
    next.close();

    // Closed with nothing owed: the record is gone and the next opener waits for nothing.
    ModbusMaster third{lib, clock};
    third.setPendingRecord(path);
    const qint64 before = clock.nowUs();
    ASSERT_EQ(third.open(1, LineSettings{}), Error::None);
    EXPECT_EQ(clock.nowUs(), before);
    third.close();
    ::unlink(path.c_str());
}

namespace {

// A device server that floods: every read returns a full buffer, 64 us of a 4 MB/s stream.
class FloodingLibrary : public FakeSerialLibrary
{
public:
    FakeClock *clock = nullptr;
    std::int64_t bytesRead = 0;
    int sio_read(int, char *buf, int len) override
    {
        std::fill_n(buf, len, '\x55');
        bytesRead += len;
        clock->advance(std::chrono::microseconds(len / 4));
        return len;
    }
};

} // namespace

TEST(Flood, ATransactionReadsBoundedBytesAndAStopEndsEveryWait)
{
    FloodingLibrary lib;
    FakeClock clock{lib};
    lib.clock = &clock;
    ModbusMaster m{lib, clock};
    ASSERT_EQ(m.open(1, LineSettings{}), Error::None);
    for (int i = 0; i < 3; ++i) {
        const std::int64_t before = lib.bytesRead;
        const qint64 start = clock.nowUs();
        EXPECT_FALSE(m.readRegister(1, 0).ok());
        EXPECT_LT(lib.bytesRead - before, 1 << 20);
        EXPECT_LT(clock.nowUs() - start, 2000000);
    }
    const qint64 start = clock.nowUs();
    m.settle();
    EXPECT_LE(clock.nowUs() - start, ModbusMaster::kSettleLimit.count() + 1000);

    const qint64 stopAt = clock.nowUs() + 300000;
    m.setStopCheck([&] { return clock.nowUs() >= stopAt; });
    Timing t;
    t.firstByteTimeoutMs = 60000;
    m.setTiming(t);
    // However long the time-out, the transaction ends (flood, or the stop) within 1 s.
    EXPECT_FALSE(m.readRegister(1, 0).ok());
    EXPECT_LT(clock.nowUs() - stopAt, 1000000);
}
