/*
 * Tests cComm against a fake serial library and a fake tick counter, so each poll moves time
 * forward by a chosen amount with no real timer firing. In the fixture, InitObject hands the
 * object a QTimer; OpenComm starts polling and CloseComm leaves it running. poll reads bytes into
 * a buffer and raises OnComm once the line has been silent for more than 100 ms. The tests also
 * cover the rate tables, the port scan with its busy retries, the order and codes of OpenComm, the
 * temporary write timeout of SendData, buffer limits, and how open, read and write failures are
 * kept.
 */
#include "serial/Global.h"
#include "serial/cComm.h"
#include "support/FakeSerialLibrary.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class CommFixture : public ::testing::Test
{
protected:
    FakeSerialLibrary lib;
    FakeTicks ticks;
    QTimer timer;
    // comm holds lib and ticks, which are declared before it so they are built first and destroyed
    // after it.
    cComm comm{lib, ticks};

    void SetUp() override { comm.InitObject(&timer); }

    // One poll, ms milliseconds after the previous one.
    void pollAfter(quint32 ms)
    {
        // The clock moves first, so the poll sees the new gap since the last read.
        ticks.now += ms;
        comm.poll();
    }
};

} // namespace

TEST(LineTables, BaudToCode)
{
    // The table starts at 50 with code 0; 9600 is code 12 and 115200 code 16. 43000 and 56000 are
    // not in it and give -1.
    EXPECT_EQ(Global::BaudToCode(9600), 12);
    EXPECT_EQ(Global::BaudToCode(115200), 16);
    EXPECT_EQ(Global::BaudToCode(50), 0);
    EXPECT_EQ(Global::BaudToCode(43000), -1);
    EXPECT_EQ(Global::BaudToCode(56000), -1);
    // The tables were already filled by BaudToCode, and a second fill leaves BaudNames at 20
    // entries instead of doubling it.
    Global::InitLineTables(); // a second fill changes nothing
    EXPECT_EQ(Global::BaudNames.size(), 20);
}

TEST_F(CommFixture, InitObjectSetsFiftyMillisecondsAndLeavesTimerOff)
{
    // A timer started at 1000 ms shows that InitObject both stops it and resets its interval.
    timer.start(1000);
    comm.InitObject(&timer);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.interval(), 50);
}

TEST_F(CommFixture, PortListHoldsOpenablePortsThenZeros)
{
    lib.presentPorts = {1, 3};
    QVector<qint32> list;
    // The scan tries ports in turn and fills a 100-slot list: the openable numbers first, the rest
    // zero, and the count of openable ports as the result.
    EXPECT_EQ(comm.GetComPortList(list), 2);
    ASSERT_EQ(list.size(), 100);
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[1], 3);
    EXPECT_EQ(std::count(list.begin() + 2, list.end(), 0), 98);
    // Every port was tried and closed again, whether it opened or not.
    EXPECT_EQ(lib.calls.filter("sio_close").size(), 100);
    EXPECT_TRUE(lib.openPorts.isEmpty());
    EXPECT_FALSE(comm.PortOpen());
}

TEST_F(CommFixture, PortListWaitsOutAMomentaryHolderButNotAPortInUse)
{
    lib.presentPorts = {3, 5};
    // busyOpens gives the number of busy answers per port. Port 3 is busy twice and opens on the
    // third try, while port 5 stays busy past kBusyRetries and is left out.
    lib.busyOpens = {{3, 2}, {5, 1000}}; // 3: another program's probe; 5: held by a program
    QVector<qint32> list;
    EXPECT_EQ(comm.GetComPortList(list), 1);
    EXPECT_EQ(list[0], 3);
    EXPECT_EQ(lib.calls.filter("sio_open(3)").size(), 3);
    EXPECT_EQ(lib.calls.filter("sio_open(5)").size(), 1 + cComm::kBusyRetries);
    // One open for each of the 100 scanned ports, plus 2 retries for port 3 and kBusyRetries
    // retries for port 5.
    EXPECT_EQ(lib.calls.filter("sio_open(").size(), 100 + 2 + cComm::kBusyRetries);
}

TEST_F(CommFixture, OpenAppliesSettingsInOrderAndSetsHundredMsWriteTimeout)
{
    lib.presentPorts = {12};
    EXPECT_EQ(comm.OpenComm(12, 9600, 1, 2), 0);
    EXPECT_TRUE(comm.PortOpen());
    EXPECT_TRUE(timer.isActive());
    // Mode 31 = 24 (parity index 2) | 3 (8 data bits) | 4 (stop index 1). After the mode come flow
    // control off, DTR and RTS raised, the rate read back, and finally the 100 ms write timeout.
    const QStringList expected{"sio_open(12)",          "sio_ioctl(12,12,31)", // even|8 bits|2 stop
                               "sio_flowctrl(12,0)",    "sio_DTR(12,1)",       "sio_RTS(12,1)",
                               "sio_getbaud(12)",       "sio_SetWriteTimeouts(12,100)"};
    EXPECT_EQ(lib.calls, expected);
}

TEST_F(CommFixture, WriteTimeoutAfterOpenIsHundredAtEveryRateOfTheTable)
{
    Global::InitLineTables();
    // Every rate in the table, the slowest included, leaves a write timeout of 100 once the open
    // has finished.
    for (const QString &name : Global::BaudNames) {
        comm.CloseComm();
        ASSERT_EQ(comm.OpenComm(1, name.toInt(), 0, 0), 0) << name.toStdString();
        EXPECT_EQ(lib.writeTimeout, 100) << name.toStdString();
    }
}

TEST_F(CommFixture, ParityAndStopBitIndexesMapToCodes)
{
    // mode = parity | 3 (8 data bits) | stop bits
    const struct
    {
        int stopIndex, parityIndex, mode;
    } cases[] = {{0, 0, 3}, {1, 0, 7}, {0, 1, 11}, {0, 2, 27}, {0, 3, 43}, {0, 4, 59}};
    for (const auto &c : cases) {
        cComm fresh(lib, ticks);
        lib.clearCalls();
        ASSERT_EQ(fresh.OpenComm(1, 9600, c.stopIndex, c.parityIndex), 0);
        EXPECT_EQ(lib.calls.value(1), QString("sio_ioctl(1,12,%1)").arg(c.mode));
        fresh.CloseComm();
    }
    // Unknown indexes leave the codes of the previous open: 2 stop bits and space parity.
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 4), 0);
    comm.CloseComm();
    lib.clearCalls();
    // The fixture's comm last opened with stop 4 and parity 56, and indexes 7 and 9 keep both,
    // giving 56|3|4 = 63.
    ASSERT_EQ(comm.OpenComm(1, 9600, 7, 9), 0);
    EXPECT_EQ(lib.calls.value(1), "sio_ioctl(1,12,63)");
}

TEST_F(CommFixture, OpenResultCodes)
{
    // 3: rate not in the table; nothing opened, polling untouched.
    timer.start();
    // A rate missing from the table returns 3 before any library call, and the running timer stays
    // as it was.
    EXPECT_EQ(comm.OpenComm(1, 43000, 0, 0), 3);
    EXPECT_EQ(comm.OpenComm(1, 56000, 0, 0), 3);
    EXPECT_TRUE(lib.calls.isEmpty());
    EXPECT_TRUE(timer.isActive());

    // 1: the library refuses the port; closed again, polling off.
    EXPECT_EQ(comm.OpenComm(5, 9600, 0, 0), 1);
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(lib.calls, (QStringList{"sio_open(5)", "sio_close(5)"}));

    // 1: a refused setting closes the port again.
    lib.results["sio_DTR"] = SIO_NOTSUPPORTED;
    lib.clearCalls();
    EXPECT_EQ(comm.OpenComm(1, 9600, 0, 0), 1);
    EXPECT_EQ(lib.calls.last(), "sio_close(1)");
    EXPECT_FALSE(lib.calls.contains("sio_RTS(1,1)"));
    EXPECT_FALSE(comm.PortOpen());
    lib.results.clear();

    // 0, then 2 while open: nothing changes.
    EXPECT_EQ(comm.OpenComm(1, 9600, 0, 0), 0);
    lib.clearCalls();
    // Already open: the result is 2, no library call is made, and the rate code stays 12 from
    // 9600.
    EXPECT_EQ(comm.OpenComm(1, 19200, 1, 1), 2);
    EXPECT_TRUE(lib.calls.isEmpty());
    EXPECT_EQ(comm.baudCode(), 12);
}

TEST_F(CommFixture, SendDataUsesTemporaryTimeoutThenRestoresIt)
{
    const struct
    {
        int baud, during;
    } cases[] = {{9600, 512}, {1200, 512}, {115200, 512}, {600, 853}, {300, 1707}};
    for (const auto &c : cases) {
        comm.CloseComm();
        ASSERT_EQ(comm.OpenComm(1, c.baud, 0, 0), 0);
        lib.timeoutDuringWrite.clear();
        QSignalSpy sent(&comm, &cComm::OnSend);
        const QByteArray frame("\x01\x03\x00\x00\x00\x01\x84\x0A", 8);
        comm.SendData(frame);
        // timeoutDuringWrite holds the timeout in force while sio_write ran; afterwards it is back
        // to 100.
        EXPECT_EQ(lib.timeoutDuringWrite.value(0), c.during) << c.baud;
        EXPECT_EQ(lib.writeTimeout, 100) << c.baud;
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0][0].toByteArray(), frame);
        EXPECT_EQ(lib.written.last(), frame);
    }
}

TEST_F(CommFixture, ZeroRateFromTheLibraryDoesNotDivideByZero)
{
    FakeSerialLibrary zero;
    // With the rate read back failing, SendData still uses 512 for the write timeout rather than a
    // value worked out from a zero rate.
    zero.reportedBaud = -1; // a failing sio_getbaud
    cComm other(zero, ticks);
    other.InitObject(&timer);
    ASSERT_EQ(other.OpenComm(1, 9600, 0, 0), 0);
    other.SendData(QByteArray("\x01", 1));
    EXPECT_EQ(zero.timeoutDuringWrite.value(0), 512);
}

TEST(CommWithoutTimer, UseBeforeInitObjectIsHarmless)
{
    FakeSerialLibrary lib;
    FakeTicks ticks;
    cComm comm(lib, ticks);
    // With no timer, open, poll, send and close all return normally, and GetData gives its
    // one-element answer.
    EXPECT_EQ(comm.OpenComm(1, 9600, 0, 0), 0);
    comm.poll();
    comm.SendData(QByteArray(2, '\0'));
    EXPECT_EQ(comm.GetData().size(), 1);
    comm.CloseComm();
}

TEST_F(CommFixture, BurstsWithShortGapsGiveOneOnCommAfterTheSilence)
{
    comm.OpenComm(1, 9600, 0, 0);
    QSignalSpy spy(&comm, &cComm::OnComm);
    // Three bursts 50 ms apart form one frame. OnComm waits until more than 100 ms have passed
    // since the last read, then fires once and does not repeat during further silence.
    lib.readQueue = {QByteArray("\x01\x03", 2)};
    pollAfter(50);
    lib.readQueue = {QByteArray("\x02\x00", 2)};
    pollAfter(50);
    lib.readQueue = {QByteArray("\xFD\x78\x25", 3)};
    pollAfter(50);
    pollAfter(50); // 50 ms of silence
    pollAfter(50); // 100 ms: not more than 100 yet
    EXPECT_EQ(spy.size(), 0);
    pollAfter(50); // 150 ms: the third poll after the last read
    EXPECT_EQ(spy.size(), 1);
    for (int i = 0; i < 40; ++i)
        pollAfter(50);
    EXPECT_EQ(spy.size(), 1); // once per frame, however long the silence
    EXPECT_EQ(comm.DataLen(), 7);
    EXPECT_EQ(comm.GetData(), QByteArray("\x01\x03\x02\x00\xFD\x78\x25", 7));
}

TEST_F(CommFixture, TwoRepliesHalfASecondApartGiveTwoOnCommAndAreFetchedTogether)
{
    comm.OpenComm(1, 9600, 0, 0);
    QSignalSpy spy(&comm, &cComm::OnComm);
    // AB is followed by 450 ms of silence, which closes the first frame; CD closes the second.
    // Nothing was fetched in between, so GetData returns both.
    lib.readQueue = {QByteArray("AB")};
    for (int i = 0; i < 10; ++i)
        pollAfter(50);
    lib.readQueue = {QByteArray("CD")};
    for (int i = 0; i < 10; ++i)
        pollAfter(50);
    EXPECT_EQ(spy.size(), 2);
    EXPECT_EQ(comm.GetData(), QByteArray("ABCD"));
}

TEST_F(CommFixture, NoBytesNoOnComm)
{
    comm.OpenComm(1, 9600, 0, 0);
    QSignalSpy spy(&comm, &cComm::OnComm);
    for (int i = 0; i < 20; ++i)
        pollAfter(50);
    EXPECT_EQ(spy.size(), 0);
}

TEST_F(CommFixture, SilenceIsMeasuredAcrossTheTickWrap)
{
    comm.OpenComm(1, 9600, 0, 0);
    QSignalSpy spy(&comm, &cComm::OnComm);
    // 16 ticks before the 32-bit wrap. After +60 the counter reads 44 but the unsigned difference
    // is still 60, and after another +60 it is 120, which is over 100.
    ticks.now = 0xFFFFFFF0u;
    lib.readQueue = {QByteArray("X")};
    comm.poll();
    pollAfter(60); // wraps to 44
    EXPECT_EQ(spy.size(), 0);
    pollAfter(60);
    EXPECT_EQ(spy.size(), 1);
}

TEST_F(CommFixture, GetDataWithNothingCollectedReturnsOneElement)
{
    // With nothing collected, GetData returns a single zero byte even though DataLen is 0.
    EXPECT_EQ(comm.GetData(), QByteArray(1, '\0'));
    EXPECT_EQ(comm.DataLen(), 0);
    comm.OpenComm(1, 9600, 0, 0);
    lib.readQueue = {QByteArray("QR")};
    // A single poll is enough for GetData to return the bytes, without waiting for the silence
    // that would raise OnComm.
    comm.poll();
    EXPECT_EQ(comm.GetData(), QByteArray("QR"));
    // The first byte of the last frame is still in the buffer.
    EXPECT_EQ(comm.GetData(), QByteArray("Q"));
}

TEST_F(CommFixture, CloseDuringAFrameStillReportsItAndKeepsTheBytes)
{
    comm.OpenComm(1, 9600, 0, 0);
    QSignalSpy spy(&comm, &cComm::OnComm);
    lib.readQueue = {QByteArray("12345")};
    comm.poll();
    // Polling carries on after close, so the pending silence can still end the frame and raise
    // OnComm.
    comm.CloseComm();
    EXPECT_TRUE(timer.isActive()); // polling goes on against the closed port
    pollAfter(150);
    EXPECT_EQ(spy.size(), 1);
    EXPECT_EQ(comm.GetData(), QByteArray("12345"));
}

TEST_F(CommFixture, MoreThanTheBufferKeepsTheFirstBytesAndDropsTheRest)
{
    comm.OpenComm(1, 9600, 0, 0);
    // 30000 bytes with the pattern i % 251 make any shift or gap in the kept bytes show. 40 polls
    // of 1024 bytes cover them all.
    QByteArray flood(30000, '\0');
    for (int i = 0; i < flood.size(); ++i)
        flood[i] = static_cast<char>(i % 251);
    lib.readQueue = {flood};
    for (int i = 0; i < 40; ++i) // 1024 bytes a poll
        comm.poll();
    EXPECT_EQ(comm.DataLen(), cComm::kDataBufSize);
    EXPECT_EQ(comm.GetData(), flood.left(cComm::kDataBufSize));
    // Once the buffer is full, the last read counts nothing.
    EXPECT_EQ(comm.lastReadCount(), 0);
}

TEST_F(CommFixture, ReadErrorOnOpenPortIsNoticedOnceAndReportsNothing)
{
    comm.OpenComm(1, 9600, 0, 0);
    QSignalSpy spy(&comm, &cComm::OnComm);
    QSignalSpy failed(&comm, &cComm::LineFailed);
    // Five polls with a read error raise LineFailed once and OnComm never. A fresh open after
    // close clears the failure.
    lib.readError = SIO_IOERROR;
    for (int i = 0; i < 5; ++i)
        pollAfter(50);
    EXPECT_TRUE(comm.lineFailed());
    EXPECT_EQ(comm.lineFailure().code, SIO_IOERROR);
    EXPECT_EQ(spy.size(), 0);
    EXPECT_EQ(failed.size(), 1);
    comm.CloseComm();
    lib.readError = 0;
    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), 0);
    EXPECT_FALSE(comm.lineFailed());
}

TEST_F(CommFixture, AWriteThatDoesNotGoOutFailsTheLineOnce)
{
    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy failed(&comm, &cComm::LineFailed);
    QSignalSpy sent(&comm, &cComm::OnSend);
    EXPECT_TRUE(comm.SendData(QByteArray("\x01\x03", 2)));
    // The first send succeeds. Once writes fail, SendData returns false and the line fails only
    // once, however many sends follow.
    lib.results["sio_write"] = SIO_IOERROR;
    EXPECT_FALSE(comm.SendData(QByteArray("\x01\x03", 2)));
    EXPECT_FALSE(comm.SendData(QByteArray("\x01\x03", 2)));
    EXPECT_TRUE(comm.lineFailed());
    EXPECT_EQ(failed.size(), 1);
    EXPECT_EQ(sent.size(), 3); // OnSend is raised for every frame handed over, as before
}

TEST_F(CommFixture, AFailedOpenKeepsItsReason)
{
    EXPECT_EQ(comm.OpenComm(1, 56000, 0, 0), 3);
    // A rate missing from the table is kept as SIO_NOTSUPPORTED, with the rate as the failing
    // setting.
    EXPECT_EQ(comm.openFailure().code, SIO_NOTSUPPORTED);
    EXPECT_EQ(comm.openFailure().setting, "56000 bit/s");

    // With the library refusing the rate's code, the setting text names both the rate and the
    // parity, here index 2 (even).
    lib.refusedBaudCodes = {Global::BaudToCode(115200)};
    EXPECT_EQ(comm.OpenComm(1, 115200, 0, 2), 1);
    EXPECT_EQ(comm.openFailure().code, SIO_NOTSUPPORTED);
    EXPECT_EQ(comm.openFailure().setting, "115200 bit/s, even parity");

    SioFailure denied;
    denied.code = SIO_NOPERMISSION;
    denied.device = "/dev/ttyUSB4";
    lib.failures[5] = denied;
    // failures gives a device path for port 5, and absentResult is the code for ports without a
    // detailed failure, such as 6.
    lib.absentResult = SIO_NOPERMISSION;
    EXPECT_EQ(comm.OpenComm(5, 9600, 0, 0), 1);
    EXPECT_EQ(comm.openFailure().device, "/dev/ttyUSB4");
    lib.failures.remove(5);
    EXPECT_EQ(comm.OpenComm(6, 9600, 0, 0), 1);
    EXPECT_EQ(comm.openFailure().code, SIO_NOPERMISSION); // a library without reasons: the code

    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), 0);
    // A successful open resets the kept reason to SIO_OK.
    EXPECT_EQ(comm.openFailure().code, SIO_OK);
}

TEST_F(CommFixture, DestructionStopsPollingAndClosesThePort)
{
    {
        cComm local(lib, ticks);
        local.InitObject(&timer);
        ASSERT_EQ(local.OpenComm(1, 9600, 0, 0), 0);
        EXPECT_TRUE(timer.isActive());
    }
    // Leaving the scope destroys the object, which stops the shared timer and leaves no port open
    // in the library.
    EXPECT_FALSE(timer.isActive());
    EXPECT_TRUE(lib.openPorts.isEmpty());
}

TEST(SystemTicks, AdvanceWithRealTime)
{
    TickCounter &ticks = TickCounter::system();
    const quint32 start = ticks.tickCount();
    QElapsedTimer t;
    // A 30 ms busy wait on the real clock. The bounds allow a coarse tick of a few milliseconds
    // but catch a counter that does not move or jumps far.
    t.start();
    while (t.elapsed() < 30) {
    }
    const quint32 later = ticks.tickCount();
    EXPECT_GE(later - start, 25u);
    EXPECT_LT(later - start, 5000u);
}
