#include "sim/LineSettings.h"
#include "sim/PtyLine.h"
#include "sim/RtuFramer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;
using serial::LineSettings;
using serial::Parity;
using sim::CommSettings;
using sim::RtuFramer;

TEST(LineMismatch, SpeedAndStopBitsMustMatchParityOnlyWhereThePtyShowsIt)
{
    struct Case
    {
        LineSettings line;
        CommSettings module; // address, baud position, stop position, parity position
        bool heard;
    };
    const Case cases[] = {
        // The line as the pty shows it: Odd when PARODD is set, None otherwise.
        {{9600, Parity::None, 1}, {1, 5, 0, 0}, true},
        {{4800, Parity::None, 1}, {1, 5, 0, 0}, false},
        {{115200, Parity::None, 1}, {1, 11, 0, 0}, true},
        {{43000, Parity::None, 1}, {1, 8, 0, 0}, true}, // a rate set with BOTHER
        {{9600, Parity::None, 2}, {1, 5, 0, 0}, false},
        {{9600, Parity::None, 2}, {1, 5, 1, 0}, true},
        {{9600, Parity::None, 1}, {1, 5, 0, 1}, false}, // module odd, line without PARODD
        {{9600, Parity::Odd, 1}, {1, 5, 0, 1}, true},
        {{9600, Parity::None, 1}, {1, 5, 0, 2}, true}, // even cannot be told from none
        {{9600, Parity::Odd, 1}, {1, 5, 0, 0}, true},  // a stale PARODD at none is harmless
    };
    for (const Case &c : cases)
        EXPECT_EQ(!sim::lineMismatch(c.line, c.module).has_value(), c.heard)
            << c.line.describe() << " vs " << c.module.describe();
}

TEST(RtuFramer, FrameEndsAfterThreeAndAHalfCharactersOfSilence)
{
    EXPECT_EQ(RtuFramer::silence(1200), 32084us);
    EXPECT_EQ(RtuFramer::silence(9600), 4011us);
    EXPECT_EQ(RtuFramer::silence(115200), 2000us); // floor
    EXPECT_EQ(RtuFramer::byteTime(9600), 1146us);

    RtuFramer framer;
    EXPECT_FALSE(framer.deadline());
    const RtuFramer::TimePoint t0{1h};
    framer.feed(rtu::Frame{0x01, 0x03, 0x00}, t0, 9600);
    framer.feed(rtu::Frame{0x00, 0x00, 0x01}, t0 + 3ms, 9600);
    EXPECT_EQ(*framer.deadline(), t0 + 3ms + 4011us);
    EXPECT_EQ(framer.take().size(), 6u);
    EXPECT_FALSE(framer.deadline());

    framer.feed(rtu::Frame(300, 0x55), t0, 9600);
    EXPECT_EQ(framer.take().size(), RtuFramer::kMaxBytes);
    EXPECT_EQ(framer.dropped(), 300 - RtuFramer::kMaxBytes);
}

namespace {

bool waitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

} // namespace

TEST(PtyLine, ReportsTheToolsSettingsAndCleansUpAfterTheLastClose)
{
    sim::PtyLine line;
    std::string error;
    CommSettings module;
    module.baudPosition = 6; // 19200
    module.stopPosition = 1;
    ASSERT_TRUE(line.open(module, error)) << error;
    const std::string path = line.slavePath();

    // Until somebody sets the line up, it runs at the module's settings.
    std::optional<LineSettings> initial = line.settings();
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->baud, 19200);
    EXPECT_EQ(initial->stopBits, 2);
    EXPECT_FALSE(line.portOpen());

    int tool = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(tool, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(tool, &t), 0);
    ::cfsetspeed(&t, B4800);
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    t.c_cflag |= PARENB | PARODD;
    ASSERT_EQ(::tcsetattr(tool, TCSANOW, &t), 0);
    ASSERT_EQ(::ioctl(tool, TIOCEXCL), 0);
    ASSERT_TRUE(waitReadable(line.watchFd(), 1000));
    EXPECT_EQ(line.readWatch().opened, 1);
    EXPECT_TRUE(line.portOpen());

    const std::optional<LineSettings> seen = line.settings();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->baud, 4800);
    EXPECT_EQ(seen->stopBits, 1);
    EXPECT_EQ(seen->parity, Parity::Odd);

    // Bytes the tool leaves unread, and its exclusive flag, must not outlive its close.
    ASSERT_EQ(line.write("abc", 3), 3);
    ::close(tool);
    ASSERT_TRUE(waitReadable(line.watchFd(), 1000));
    const sim::PtyLine::WatchEvents closed = line.readWatch();
    EXPECT_EQ(closed.closed, 1);
    EXPECT_TRUE(closed.released);
    EXPECT_FALSE(line.portOpen());

    tool = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(tool, 0);
    int exclusive = -1;
    ASSERT_EQ(::ioctl(tool, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    char buffer[8];
    EXPECT_FALSE(waitReadable(tool, 50));
    EXPECT_LT(::read(tool, buffer, sizeof buffer), 0);
    ::close(tool);
}

// The kernel merges an open into the one before it while the module has not read its watch yet
// (inotify coalesces identical unread events), as happens on a busy machine when a second program
// tries the port the window holds and is refused: the window must still count as a user, or its
// replies are dropped as if nobody had the port open.
TEST(PtyLine, AnOpenMergedIntoAnotherStillCounts)
{
    sim::PtyLine line;
    std::string error;
    ASSERT_TRUE(line.open(CommSettings{}, error)) << error;
    const int holder = ::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const int refused = ::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_GE(refused, 0);
    ::close(refused);
    ASSERT_TRUE(waitReadable(line.watchFd(), 1000));
    const sim::PtyLine::WatchEvents e = line.readWatch();
    EXPECT_EQ(e.closed, 1);
    EXPECT_FALSE(e.released);
    EXPECT_TRUE(line.portOpen());

    ASSERT_EQ(line.write("ok", 2), 2);
    ASSERT_TRUE(waitReadable(holder, 1000)) << "the holder's reply was flushed";
    ::close(holder);
    ASSERT_TRUE(waitReadable(line.watchFd(), 1000));
    EXPECT_TRUE(line.readWatch().released);
    EXPECT_FALSE(line.portOpen());
}
