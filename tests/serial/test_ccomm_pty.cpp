// The serial object over a real pseudo-terminal, through the POSIX serial library, its timer and
// the system clock: the far end writes reply bytes into the master side.

#include "serial/PortMap.h"
#include "serial/cComm.h"
#include "support/PtyPair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

constexpr int kPort = 74; // no default device: only the test's map entry can name it

void runFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void farEndWrites(const PtyPair &pty, const char *bytes, size_t n)
{
    ASSERT_EQ(::write(pty.master(), bytes, n), static_cast<ssize_t>(n));
}

class CommOnPty : public ::testing::Test
{
protected:
    PtyPair pty{PtyPair::Slave::KeepOpen};
    QTimer timer;
    cComm comm;

    void SetUp() override
    {
        ASSERT_TRUE(pty.valid());
        PortMap::setEntry(kPort, pty.slavePath());
        comm.InitObject(&timer);
        ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    }
    void TearDown() override
    {
        comm.CloseComm();
        PortMap::removeEntry(kPort);
    }
};

} // namespace

TEST_F(CommOnPty, ReplyInBurstsGivesOneOnComm)
{
    QSignalSpy spy(&comm, &cComm::OnComm);
    farEndWrites(pty, "\x01\x03", 2);
    runFor(40);
    farEndWrites(pty, "\x02\x00", 2);
    runFor(40);
    farEndWrites(pty, "\xFD\x79\xC5", 3);
    runFor(400);
    EXPECT_EQ(spy.size(), 1);
    EXPECT_EQ(comm.GetData(), QByteArray("\x01\x03\x02\x00\xFD\x79\xC5", 7));
}

TEST_F(CommOnPty, TwoRepliesHalfASecondApartGiveTwo)
{
    QSignalSpy spy(&comm, &cComm::OnComm);
    farEndWrites(pty, "AB", 2);
    runFor(500);
    EXPECT_EQ(spy.size(), 1);
    farEndWrites(pty, "CD", 2);
    runFor(500);
    EXPECT_EQ(spy.size(), 2);
    EXPECT_EQ(comm.GetData(), QByteArray("ABCD"));
}

TEST_F(CommOnPty, SentFrameReachesTheFarEnd)
{
    const QByteArray frame("\x01\x03\x00\x00\x00\x01\x84\x0A", 8);
    comm.SendData(frame);
    char buf[16] = {};
    runFor(20);
    ::fcntl(pty.master(), F_SETFL, O_NONBLOCK); // a missing frame fails the test, not hangs it
    EXPECT_EQ(::read(pty.master(), buf, sizeof buf), 8);
    EXPECT_EQ(QByteArray(buf, 8), frame);
}
