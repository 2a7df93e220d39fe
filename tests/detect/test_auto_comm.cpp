#include "codec/CodecQt.h"
#include "detect/cAutoComm.h"
#include "serial/Global.h"
#include "serial/cComm.h"
#include "support/FakeSerialLibrary.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

// Readable lists of events in failure messages.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// The detector runs against the recording fake library with real timers and the real clock, as
// in the window: a 50 ms polling timer lent to the serial object and a reply timer whose own
// (window) tick handler is connected before the detector's and switches it off on every tick.

namespace {

const QList<int> kRates{300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
const QList<int> kWaits{1200, 600, 300, 150, 100, 100, 100, 100};
// Above 56000, which no port can take.
const QList<int> kFastRates{57600, 115200};

QByteArray probe()
{
    return codec::withCrc(
        codec::GetByteArrForHexString(QStringLiteral("00 03 00 00 00 05"), QStringLiteral(" ")));
}

QString start(int port, int rate)
{
    return QStringLiteral("start %1 %2").arg(port).arg(rate);
}

QString end(int port, int rate, bool ok)
{
    return QStringLiteral("end %1 %2 %3").arg(port).arg(rate).arg(ok ? "ok" : "timeout");
}

QString recv(const QByteArray &bytes)
{
    return QStringLiteral("recv ") + codec::GetHEXString(bytes);
}

QString skipped(int port, int rate)
{
    return QStringLiteral("skip %1 %2").arg(port).arg(rate);
}

QStringList timedOut(int port, int rate)
{
    return {start(port, rate), end(port, rate, false)};
}

// The real clock, as milliseconds since the test began.
class SteadyTicks : public TickCounter
{
public:
    SteadyTicks() { m_clock.start(); }
    quint32 tickCount() override { return static_cast<quint32>(m_clock.elapsed()); }

private:
    QElapsedTimer m_clock;
};

class DetectFixture : public ::testing::Test
{
protected:
    FakeSerialLibrary lib;
    SteadyTicks clockTicks;
    QTimer pollTimer; // the window's polling timer, lent to the serial object
    QTimer timer1;    // the window's reply timer, lent to the detector
    cComm comm{lib, clockTicks};
    QObject scope; // owns the module's pending answers, so none outlives its test
    QPointer<cAutoComm> ac;

    QStringList events;
    QList<qint64> eventTimes; // ms since the start of the search, one per event
    QList<int> tickIntervals; // interval of timer1 at each tick, as the window's handler sees it
    QElapsedTimer clock;
    bool finished = false;
    bool deleteInAllOK = false;
    std::function<void(bool &isContinue)> onRecv;

    void SetUp() override
    {
        lib.presentPorts = {};
        comm.InitObject(&pollTimer);
        QObject::connect(&timer1, &QTimer::timeout, &scope, [this] {
            tickIntervals << timer1.interval();
            timer1.stop();
        });
        ac = new cAutoComm;
        QObject::connect(ac, &cAutoComm::StartDetect, &scope,
                         [this](qint32 port, qint32 rate) { log(start(port, rate)); });
        QObject::connect(ac, &cAutoComm::EndDetect, &scope,
                         [this](qint32 port, qint32 rate, bool ok) { log(end(port, rate, ok)); });
        QObject::connect(ac, &cAutoComm::RecvData, &scope,
                         [this](QByteArray &outData, bool &isContinue) {
                             EXPECT_FALSE(isContinue);
                             log(recv(outData));
                             if (onRecv)
                                 onRecv(isContinue);
                         });
        QObject::connect(ac, &cAutoComm::RateSkipped, &scope,
                         [this](qint32 port, qint32 rate) { log(skipped(port, rate)); });
        QObject::connect(ac, &cAutoComm::AllOK, &scope, [this] {
            log(QStringLiteral("all"));
            finished = true;
            if (deleteInAllOK)
                delete ac.data(); // the harshest release, while AllOK is being raised
        });
    }

    void TearDown() override { delete ac.data(); }

    void log(const QString &event)
    {
        events << event;
        eventTimes << clock.elapsed();
    }

    // Plays a module on `port` that answers every probe written at `rate` (0: at any rate).
    // Each burst's bytes become readable the given number of ms after the probe.
    void answerOn(int port, int rate, const QList<QPair<int, QByteArray>> &bursts)
    {
        lib.onWrite = [this, port, rate, bursts](int p, const QByteArray &) {
            if (p != port || (rate != 0 && lib.lastBaudCode() != Global::BaudToCode(rate)))
                return;
            for (const auto &[ms, bytes] : bursts)
                QTimer::singleShot(ms, &scope, [this, bytes = bytes] { lib.readQueue << bytes; });
        };
    }

    bool search(int timeoutMs)
    {
        ac->InitComm(&comm, &timer1, probe());
        clock.start();
        ac->StartAutoDetect();
        return QTest::qWaitFor([this] { return finished; }, timeoutMs);
    }

    qint64 timeOf(const QString &event) const { return eventTimes.value(events.indexOf(event)); }
};

// A reply frame of the module (station 1, five registers) with its CRC.
const QByteArray kReply = codec::withCrc(codec::GetByteArrForHexString(
    QStringLiteral("01 03 0A 09 C4 00 01 25 80 00 00 00 00"), QStringLiteral(" ")));

} // namespace

TEST(AutoCommWait, ReplyWaitIsFourAndAHalfProbeTimesRoundedHalfToEvenWithAFloor)
{
    struct Case
    {
        qsizetype bytes;
        qint32 rate;
        int wait;
    };
    const Case cases[] = {
        {8, 300, 1200}, {8, 600, 600},    {8, 1200, 300}, {8, 2400, 150},
        {8, 4800, 100}, {8, 115200, 100}, {1, 400, 112}, // 112.5 goes to the even 112
        {1, 240, 188},                                   // 187.5 goes to the even 188
        {0, 9600, 100},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cAutoComm::replyWaitMs(c.bytes, c.rate), c.wait) << c.bytes << " @" << c.rate;
}

TEST_F(DetectFixture, InitCommClosesThePortAndLeavesTheTimerOffAtThreeHundred)
{
    lib.presentPorts = {3};
    ASSERT_EQ(comm.OpenComm(3, 9600, 0, 0), 0);
    timer1.start(50);
    ac->InitComm(&comm, &timer1, probe());
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_FALSE(timer1.isActive());
    EXPECT_EQ(timer1.interval(), 300);
    EXPECT_EQ(ac->ComPort(), 0);
    EXPECT_EQ(ac->Baudrate(), 0);
    QTest::qWait(400); // not started: nothing happens
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(DetectFixture, NoPortAtAllTriesEachPortOnceAtThreeHundredThenEnds)
{
    deleteInAllOK = true;
    ASSERT_TRUE(search(10000));

    QStringList expected;
    for (int port = 1; port <= 16; ++port)
        expected << timedOut(port, 300);
    expected << QStringLiteral("all");
    EXPECT_EQ(events, expected);
    // First try one 300 ms interval after the start, then one every 10 ms.
    EXPECT_GE(eventTimes.first(), 250);
    QList<int> ticks{300};
    for (int i = 0; i < 16; ++i)
        ticks << 10;
    EXPECT_EQ(tickIntervals, ticks);
    EXPECT_TRUE(lib.written.isEmpty());

    EXPECT_TRUE(ac.isNull());
    QTest::qWait(100); // the released detector left the timer off and does nothing more
    EXPECT_FALSE(timer1.isActive());
    EXPECT_EQ(timer1.interval(), 10);
    EXPECT_EQ(events.size(), expected.size());
}

TEST_F(DetectFixture, SilentPortGetsEveryRateItCanTakeWithTheirWaitsThenTheNextPort)
{
    lib.presentPorts = {1};
    ASSERT_TRUE(search(20000));

    QStringList expected;
    for (int rate : kRates)
        expected << timedOut(1, rate);
    expected << start(1, 56000) << skipped(1, 56000); // no baud code: skipped, not timed out
    for (int rate : kFastRates)
        expected << timedOut(1, rate);
    for (int port = 2; port <= 16; ++port)
        expected << timedOut(port, 300);
    expected << QStringLiteral("all");
    EXPECT_EQ(events, expected);

    // The window's handler sees each reply wait, then 10 ms to the next try.
    QList<int> ticks{300};
    for (int wait : kWaits)
        ticks << wait << 10;
    ticks << 10 << 100 << 10 << 100 << 10; // 56000 skipped; 57600 and 115200 waited for
    for (int i = 0; i < 15; ++i)
        ticks << 10;
    EXPECT_EQ(tickIntervals, ticks);
    EXPECT_GE(timeOf(end(1, 300, false)) - timeOf(start(1, 300)), 1000);

    EXPECT_EQ(lib.written, QList<QByteArray>(10, probe()));
    QStringList ioctls = lib.calls.filter(QStringLiteral("sio_ioctl(1,"));
    QStringList expectedIoctls;
    for (int rate : kRates + kFastRates)
        expectedIoctls << QStringLiteral("sio_ioctl(1,%1,3)").arg(Global::BaudToCode(rate));
    EXPECT_EQ(ioctls, expectedIoctls); // 8 data bits, 1 stop bit, no parity
    EXPECT_TRUE(lib.openPorts.isEmpty());
}

TEST_F(DetectFixture, ARateTheDriverRefusesIsSkippedAndTheSameModuleFoundAtTheNextRate)
{
    lib.presentPorts = {2};
    lib.refusedBaudCodes = {Global::BaudToCode(57600)};
    answerOn(2, 115200, {{20, kReply}});
    ASSERT_TRUE(search(20000));

    QStringList expected = timedOut(1, 300);
    for (int rate : kRates)
        expected << timedOut(2, rate);
    expected << start(2, 56000) << skipped(2, 56000) << start(2, 57600) << skipped(2, 57600)
             << start(2, 115200) << recv(kReply) << end(2, 115200, true) << QStringLiteral("all");
    EXPECT_EQ(events, expected);
    EXPECT_EQ(ac->Baudrate(), 115200);
}

TEST_F(DetectFixture, AnyReplyEndsTheSearchEvenWithABadCrc)
{
    lib.presentPorts = {2};
    const QByteArray junk = QByteArray::fromHex("010203");
    answerOn(2, 300, {{30, junk}});
    ASSERT_TRUE(search(10000));

    QStringList expected = timedOut(1, 300);
    expected << start(2, 300) << recv(junk) << end(2, 300, true) << QStringLiteral("all");
    EXPECT_EQ(events, expected);
    EXPECT_EQ(ac->ComPort(), 2);
    EXPECT_EQ(ac->Baudrate(), 300);
    // Bytes are taken 300 ms after the report; the port is left closed and the timer off.
    EXPECT_EQ(tickIntervals.last(), 300);
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_TRUE(lib.openPorts.isEmpty());
    EXPECT_FALSE(timer1.isActive());
    EXPECT_EQ(timer1.interval(), 300);
}

TEST_F(DetectFixture, HandlerAskingToContinueMovesOnToTheNextRate)
{
    lib.presentPorts = {1};
    answerOn(1, 0, {{20, kReply}});
    int replies = 0;
    onRecv = [&replies](bool &isContinue) { isContinue = ++replies == 1; };
    ASSERT_TRUE(search(10000));

    const QStringList expected{start(1, 300),        recv(kReply), end(1, 300, true),
                               start(1, 600),        recv(kReply), end(1, 600, true),
                               QStringLiteral("all")};
    EXPECT_EQ(events, expected);
    // first try, take, next try 10 ms after the continued take, take
    EXPECT_EQ(tickIntervals, (QList<int>{300, 300, 10, 300}));
}

TEST_F(DetectFixture, LeftoverBytesNeitherCountForNorEndALaterTry)
{
    lib.presentPorts = {1};
    answerOn(1, 1200, {{20, kReply}});
    // Stray bytes come in just as the first try ends; their frame is reported during the next.
    QObject::connect(ac, &cAutoComm::EndDetect, &scope, [this](qint32, qint32 rate, bool) {
        if (rate == 300) {
            lib.readQueue << QByteArray::fromHex("AA55");
            comm.poll();
        }
    });
    ASSERT_TRUE(search(10000));

    QStringList expected = timedOut(1, 300) + timedOut(1, 600);
    expected << start(1, 1200) << recv(kReply) << end(1, 1200, true) << QStringLiteral("all");
    EXPECT_EQ(events, expected);
    EXPECT_EQ(ac->Baudrate(), 1200);
}

// At 4800 bit/s and above the reply wait (100 ms) runs out before the serial object can report
// even a prompt reply (more than 100 ms of silence seen at a 50 ms poll). This module is slower
// still: its reply comes in two bursts, the second 120 ms after the probe. The rate found must be
// the one the module answered at, with the whole reply.
class LateReport : public DetectFixture, public ::testing::WithParamInterface<int>
{
};

TEST_P(LateReport, ReplyIsTiedToTheTryThatDrewIt)
{
    const int rate = GetParam();
    lib.presentPorts = {1};
    answerOn(1, rate, {{30, kReply.left(9)}, {120, kReply.mid(9)}});
    ASSERT_TRUE(search(15000));

    QStringList expected;
    for (int r : kRates) {
        if (r == rate)
            break;
        expected << timedOut(1, r);
    }
    expected << start(1, rate) << recv(kReply) << end(1, rate, true) << QStringLiteral("all");
    EXPECT_EQ(events, expected);
    EXPECT_EQ(ac->ComPort(), 1);
    EXPECT_EQ(ac->Baudrate(), rate);
}

INSTANTIATE_TEST_SUITE_P(FastRates, LateReport, ::testing::Values(4800, 9600, 19200, 38400));
