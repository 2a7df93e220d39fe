// The engine at the end of a program and on a stop signal: a late reply to an unanswered request
// is waited for before the port is given up (and nothing is waited for after a good reply), and a
// stop ends a long wait within one poll slice without counting a try.

#include "EngineFixture.h"
#include "support/Frames.h"

#include "transport/ModbusMaster.h"

#include <gtest/gtest.h>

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
