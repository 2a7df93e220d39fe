// The POSIX serial-port library against real pseudo-terminals. The port map sends port numbers to
// pty slaves; the master side plays the far end of the line. Ports above 64 are used because they
// have no default device, so no test can reach a real serial port of the machine.

#include "serial/PortMap.h"
#include "serial/sio.h"
#include "support/PtyPair.h"
#include "support/Unprivileged.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPort = 71;
constexpr int kOtherPort = 72;
constexpr int kClosedPort = 73;
constexpr int kUnmappedPort = 99; // no entry and no default device

void mapPort(int port, const std::string &path)
{
    PortMap::setEntry(port, path);
}

// Everything the master side receives within the time limit, up to want bytes.
QByteArray readMaster(int fd, int want, milliseconds limit = milliseconds(3000))
{
    QByteArray got;
    const auto deadline = Clock::now() + limit;
    while (got.size() < want && Clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0)
            continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<qsizetype>(n));
    }
    return got;
}

// Polls the port the way the serial object does until want bytes came or the time is up.
QByteArray readPort(int port, int want, milliseconds limit = milliseconds(3000))
{
    QByteArray got;
    const auto deadline = Clock::now() + limit;
    while (got.size() < want && Clock::now() < deadline) {
        char buf[256];
        const int n = sio_read(port, buf, sizeof buf);
        if (n < 0)
            break;
        if (n == 0)
            std::this_thread::sleep_for(milliseconds(10));
        got.append(buf, n);
    }
    return got;
}

termios attrs(int fd)
{
    termios t{};
    EXPECT_EQ(::tcgetattr(fd, &t), 0) << std::strerror(errno);
    return t;
}

// Bytes a terminal in its default (cooked) mode would change or swallow: ^C, ^D, CR, LF,
// XON/XOFF, DEL, NUL and a byte with the top bit set.
const QByteArray kAwkwardBytes("\x01\x03\x04\x0d\x0a\x11\x13\x7f\x00\xff\x1c", 11);

// Closes a port when a test ends early, so that later tests find it closed.
struct PortCloser
{
    int port;
    ~PortCloser() { sio_close(port); }
};

class SioPty : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.valid());
        mapPort(kPort, pty.slavePath());
    }
    void TearDown() override
    {
        sio_close(kPort);
        sio_close(kOtherPort);
    }

    // A slave descriptor of our own keeps the master readable and shows the slave's settings.
    PtyPair pty{PtyPair::Slave::KeepOpen};
};

TEST_F(SioPty, OpensAndClosesAndRefusesASecondOpenOfTheSamePort)
{
    EXPECT_EQ(sio_devicePath(kPort), pty.slavePath());
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    EXPECT_EQ(sio_open(kPort), SIO_ALREADYOPEN);
    EXPECT_EQ(sio_close(kPort), SIO_OK);
    EXPECT_EQ(sio_close(kPort), SIO_BADPORT);
    EXPECT_EQ(sio_read(kPort, nullptr, 0), SIO_BADPORT);
    EXPECT_EQ(sio_open(kPort), SIO_OK) << "close must release the lock";
}

TEST_F(SioPty, FollowsLinksToTheDevice)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("line"));
    ASSERT_TRUE(QFile::link(QString::fromStdString(pty.slavePath()), link));
    PortMap::setEntry(kPort, link.toStdString());
    EXPECT_EQ(sio_open(kPort), SIO_OK);
}

TEST_F(SioPty, DeviceHeldElsewhereIsBusy)
{
    // Held by this library under another port number.
    mapPort(kOtherPort, pty.slavePath());
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    EXPECT_EQ(sio_open(kOtherPort), SIO_BUSY);
    EXPECT_EQ(sio_read(kOtherPort, nullptr, 0), SIO_BADPORT) << "a refused open leaves no state";
    sio_close(kPort);
    EXPECT_EQ(sio_open(kOtherPort), SIO_OK);
    sio_close(kOtherPort);

    // Locked by some other program.
    const int foreign = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(foreign, 0);
    ASSERT_EQ(::flock(foreign, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(sio_open(kPort), SIO_BUSY);
    ::close(foreign);
    EXPECT_EQ(sio_open(kPort), SIO_OK);
}

TEST(SioOpen, RefusesWhatIsNoTerminal)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray base = QFile::encodeName(dir.path());
    const std::string file = base.toStdString() + "/file";
    const std::string fifo = base.toStdString() + "/fifo";
    const std::string fileLink = base.toStdString() + "/file-link";
    {
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a port");
    }
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(file.c_str(), fileLink.c_str()), 0);

    struct Case
    {
        const char *what;
        std::string path; // empty: no store entry
        int code = SIO_OPENFAIL;
    };
    const Case cases[] = {
        {"regular file", file},
        {"link to a regular file", fileLink},
        {"directory", base.toStdString()},
        {"FIFO", fifo},
        {"missing path", base.toStdString() + "/missing", SIO_NODEVICE},
        {"character device that is no terminal", "/dev/null"},
        {"port without a device", "", SIO_NODEVICE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.path.empty())
            PortMap::removeEntry(kUnmappedPort);
        else
            mapPort(kUnmappedPort, c.path);
        const auto start = Clock::now();
        EXPECT_EQ(sio_open(kUnmappedPort), c.code);
        EXPECT_EQ(sio_lastFailure(kUnmappedPort).code, c.code);
        EXPECT_LT(Clock::now() - start, milliseconds(2000));
        EXPECT_EQ(sio_read(kUnmappedPort, nullptr, 0), SIO_BADPORT);
        sio_close(kUnmappedPort);
    }
    PortMap::removeEntry(kUnmappedPort);
}

TEST(SioOpen, BadOrClosedPortNumbersAreRefusedByEveryCall)
{
    for (int port : {0, -1, SIO_MAX_PORT + 1, kClosedPort}) {
        SCOPED_TRACE(port);
        char buf[4] = {};
        int timeout = -7;
        if (port != kClosedPort) {
            EXPECT_EQ(sio_open(port), SIO_BADPORT);
        }
        EXPECT_EQ(sio_close(port), SIO_BADPORT);
        EXPECT_EQ(sio_ioctl(port, 12, BIT_8), SIO_BADPORT);
        EXPECT_EQ(sio_flowctrl(port, 0), SIO_BADPORT);
        EXPECT_EQ(sio_DTR(port, 1), SIO_BADPORT);
        EXPECT_EQ(sio_RTS(port, 1), SIO_BADPORT);
        EXPECT_EQ(sio_getbaud(port), SIO_BADPORT);
        EXPECT_EQ(sio_GetWriteTimeouts(port, &timeout), SIO_BADPORT);
        EXPECT_EQ(timeout, -7);
        EXPECT_EQ(sio_SetWriteTimeouts(port, 100), SIO_BADPORT);
        EXPECT_EQ(sio_read(port, buf, sizeof buf), SIO_BADPORT);
        EXPECT_EQ(sio_write(port, buf, sizeof buf), SIO_BADPORT);
    }
}

TEST_F(SioPty, OpenSetsRaw9600EightNoneOne)
{
    // Start from settings that differ in every respect checked below.
    termios t = attrs(pty.master());
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_iflag |= ICRNL | IXON;
    t.c_oflag |= OPOST;
    t.c_cflag |= CSTOPB | PARODD;
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    ASSERT_EQ(::tcsetattr(pty.master(), TCSANOW, &t), 0);

    ASSERT_EQ(sio_open(kPort), SIO_OK);
    const termios now = attrs(pty.master());
    EXPECT_EQ(::cfgetospeed(&now), static_cast<speed_t>(B9600));
    EXPECT_EQ(now.c_cflag & (CSTOPB | PARODD), 0u);
    EXPECT_EQ(now.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(now.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
    EXPECT_EQ(now.c_cc[VMIN], 0);
    EXPECT_EQ(now.c_cc[VTIME], 0);
    EXPECT_EQ(sio_getbaud(kPort), 9600);
    int timeout = 0;
    EXPECT_EQ(sio_GetWriteTimeouts(kPort, &timeout), SIO_OK);
    EXPECT_EQ(timeout, 500);
}

TEST_F(SioPty, CloseRestoresTheSettingsFoundAtOpen)
{
    const termios before = attrs(pty.slave());

    ASSERT_EQ(sio_open(kPort), SIO_OK);
    ASSERT_EQ(sio_ioctl(kPort, 16, BIT_8 | STOP_2 | P_ODD), SIO_OK);
    ASSERT_EQ(sio_flowctrl(kPort, FLOW_SW), SIO_OK);
    const termios during = attrs(pty.slave());
    ASSERT_NE(during.c_lflag, before.c_lflag) << "the port was not switched to raw mode";
    ASSERT_EQ(sio_close(kPort), SIO_OK);

    const termios after = attrs(pty.slave());
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(::cfgetispeed(&after), ::cfgetispeed(&before));
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
}

TEST_F(SioPty, IoctlSetsRateStopBitsAndParitySense)
{
    // The pty forces 8 data bits and clears PARENB, so the data bits and whether parity is on
    // cannot be seen from the master; the rate, CSTOPB, PARODD and CMSPAR can.
    struct Case
    {
        int code;
        int mode;
        int rate;
        speed_t speed;
        bool twoStop;
        bool parOdd;
        bool constantParity;
    };
    const Case cases[] = {
        {0, BIT_8, 50, B50, false, false, false},
        {13, BIT_8 | P_ODD, 19200, B19200, false, true, false},
        {16, BIT_8 | STOP_2 | P_EVEN, 115200, B115200, true, false, false},
        {14, BIT_5 | STOP_2, 38400, B38400, true, false, false},
#ifdef B921600
        {19, BIT_7 | P_ODD, 921600, B921600, false, true, false},
#endif
#ifdef CMSPAR
        {12, BIT_8 | STOP_2 | P_MRK, 9600, B9600, true, true, true},
        {15, BIT_8 | P_SPC, 57600, B57600, false, false, true},
#endif
    };
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        ASSERT_EQ(sio_ioctl(kPort, c.code, c.mode), SIO_OK);
        const termios t = attrs(pty.master());
        EXPECT_EQ(::cfgetospeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parOdd);
#ifdef CMSPAR
        EXPECT_EQ((t.c_cflag & CMSPAR) != 0, c.constantParity);
#endif
        EXPECT_EQ(sio_getbaud(kPort), c.rate);
    }
}

TEST_F(SioPty, IoctlRefusesUnknownCodesAndKeepsTheLineAsItWas)
{
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    ASSERT_EQ(sio_ioctl(kPort, 13, BIT_8 | STOP_2), SIO_OK);

    struct Case
    {
        int code;
        int mode;
    };
    const Case bad[] = {{-1, BIT_8}, {20, BIT_8}, {12, 0x10},  {12, 0x20},
                        {12, 0x30},  {12, 0x40},  {12, 0x100}, {12, -1}};
    for (const Case &c : bad) {
        SCOPED_TRACE(testing::Message() << c.code << " " << c.mode);
        EXPECT_EQ(sio_ioctl(kPort, c.code, c.mode), SIO_BADPARM);
    }
#ifndef B7200
    EXPECT_EQ(sio_ioctl(kPort, 11, BIT_8), SIO_NOTSUPPORTED) << "7200 bit/s";
#endif
    EXPECT_EQ(sio_getbaud(kPort), 19200);
    EXPECT_NE(attrs(pty.master()).c_cflag & CSTOPB, 0u);
}

TEST_F(SioPty, FlowControlModes)
{
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    struct Case
    {
        int mode;
        bool rtscts;
        tcflag_t xonxoff;
    };
    // In sequence, so each row also shows that the previous one is switched off again.
    const Case cases[] = {
        {FLOW_HW, true, 0},
        {FLOW_SW, false, IXON | IXOFF},
        {FLOW_HW | FLOW_SW, true, IXON | IXOFF},
        {0x04, false, IXON},
        {0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(sio_flowctrl(kPort, c.mode), SIO_OK);
        const termios t = attrs(pty.master());
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.xonxoff);
    }
    EXPECT_EQ(sio_flowctrl(kPort, 0x10), SIO_BADPARM);
}

TEST_F(SioPty, ModemLinesReportSuccessOnAPty)
{
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    for (int on : {1, 0}) {
        EXPECT_EQ(sio_DTR(kPort, on), SIO_OK);
        EXPECT_EQ(sio_RTS(kPort, on), SIO_OK);
    }
    EXPECT_EQ(sio_DTR(kPort, 2), SIO_BADPARM);
    EXPECT_EQ(sio_RTS(kPort, -1), SIO_BADPARM);
}

TEST_F(SioPty, WriteTimeoutIsKeptPerPortAndResetByOpen)
{
    PtyPair other;
    ASSERT_TRUE(other.valid());
    mapPort(kOtherPort, other.slavePath());
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    ASSERT_EQ(sio_open(kOtherPort), SIO_OK);
    EXPECT_EQ(sio_SetWriteTimeouts(kPort, 100), SIO_OK);
    EXPECT_EQ(sio_SetWriteTimeouts(kOtherPort, 0), SIO_OK);
    EXPECT_EQ(sio_SetWriteTimeouts(kPort, -1), SIO_BADPARM);
    EXPECT_EQ(sio_GetWriteTimeouts(kPort, nullptr), SIO_BADPARM);
    int timeout = -7;
    EXPECT_EQ(sio_GetWriteTimeouts(kPort, &timeout), SIO_OK);
    EXPECT_EQ(timeout, 100);
    EXPECT_EQ(sio_GetWriteTimeouts(kOtherPort, &timeout), SIO_OK);
    EXPECT_EQ(timeout, 0);

    sio_close(kPort);
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    EXPECT_EQ(sio_GetWriteTimeouts(kPort, &timeout), SIO_OK);
    EXPECT_EQ(timeout, 500);
}

TEST_F(SioPty, ReadReturnsAtOnceAndPassesEveryByteUnchanged)
{
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    char buf[1024];
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(sio_read(kPort, buf, sizeof buf), 0);
    EXPECT_LT(Clock::now() - start, milliseconds(1000)) << "an empty read must not wait";

    const auto size = static_cast<size_t>(kAwkwardBytes.size());
    ASSERT_EQ(::write(pty.master(), kAwkwardBytes.constData(), size), kAwkwardBytes.size());
    EXPECT_EQ(readPort(kPort, static_cast<int>(kAwkwardBytes.size())), kAwkwardBytes);
    EXPECT_EQ(sio_read(kPort, buf, sizeof buf), 0);
}

TEST_F(SioPty, WriteReachesTheOtherSideUnchanged)
{
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    EXPECT_EQ(sio_write(kPort, kAwkwardBytes.constData(), static_cast<int>(kAwkwardBytes.size())),
              kAwkwardBytes.size());
    EXPECT_EQ(readMaster(pty.master(), static_cast<int>(kAwkwardBytes.size())), kAwkwardBytes);
    EXPECT_EQ(sio_write(kPort, nullptr, 0), 0);
}

TEST(SioWrite, StopsAtTheWriteTimeoutWhenTheLineTakesNoMore)
{
    // The master never reads, so the pty's buffer fills and the rest must wait for room.
    const QByteArray big(1 << 20, '\x55');
    for (int timeoutMs : {0, 200}) {
        SCOPED_TRACE(timeoutMs);
        PtyPair pty;
        ASSERT_TRUE(pty.valid());
        mapPort(kPort, pty.slavePath());
        ASSERT_EQ(sio_open(kPort), SIO_OK);
        PortCloser closer{kPort};
        ASSERT_EQ(sio_SetWriteTimeouts(kPort, timeoutMs), SIO_OK);

        const auto start = Clock::now();
        const int n = sio_write(kPort, big.constData(), static_cast<int>(big.size()));
        const auto took = Clock::now() - start;
        EXPECT_GT(n, 0);
        EXPECT_LT(n, big.size());
        EXPECT_GE(took, milliseconds(timeoutMs / 2));
        EXPECT_LT(took, milliseconds(timeoutMs + 3000));
    }
}

extern "C" void ignoreSignal(int) {}

TEST(SioWrite, SignalsDoNotMakeTheWriteTimeoutStartOver)
{
    // A signal every 100 ms (a monitor's timer, a resized terminal) while the write waits for room:
    // the 400 ms time-out must still end the wait, not start again after each signal.
    struct sigaction sa = {}, old = {};
    sa.sa_handler = ignoreSignal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0); // no SA_RESTART: poll() returns EINTR
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    mapPort(kPort, pty.slavePath());
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    PortCloser closer{kPort};
    ASSERT_EQ(sio_SetWriteTimeouts(kPort, 400), SIO_OK);

    std::atomic<bool> done{false};
    const pthread_t writer = ::pthread_self();
    std::thread signaller([&] {
        for (int i = 0; i < 40 && !done; ++i) { // at most 4 s
            std::this_thread::sleep_for(milliseconds(100));
            if (!done)
                ::pthread_kill(writer, SIGUSR1);
        }
    });
    const QByteArray big(1 << 20, '\x55');
    const auto start = Clock::now();
    const int n = sio_write(kPort, big.constData(), static_cast<int>(big.size()));
    const auto took = Clock::now() - start;
    done = true;
    signaller.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, big.size());
    EXPECT_GE(took, milliseconds(200));
    EXPECT_LT(took, milliseconds(2500)); // restarting the full time-out would last the 4 s
}

TEST_F(SioPty, HangUpIsReportedAsAnIoError)
{
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    char buf[64];
    ASSERT_EQ(sio_read(kPort, buf, sizeof buf), 0);

    pty.closeMaster(); // what an unplugged adapter looks like, too
    const auto start = Clock::now();
    EXPECT_EQ(sio_read(kPort, buf, sizeof buf), SIO_IOERROR);
    EXPECT_EQ(sio_read(kPort, buf, sizeof buf), SIO_IOERROR) << "and stays so";
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    EXPECT_EQ(sio_write(kPort, "x", 1), SIO_IOERROR);
    EXPECT_EQ(sio_close(kPort), SIO_OK);
}

TEST_F(SioPty, NeverBecomesTheControllingTerminal)
{
    // A session leader without a terminal takes the first terminal it opens unless told not to;
    // a hang-up of that line would then send it SIGHUP. Checked in a child that leads a session.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setsid() < 0 || sio_open(kPort) != SIO_OK)
            ::_exit(2);
        const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
        ::_exit(tty < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the port became the controlling terminal, 2: no open";
}

} // namespace

// A user outside the device's group is refused; the reason names the group, read from the device
// itself, and the command that joins it. When the group has no access either, joining it would
// not help, and the reason says so instead.
TEST(SioPermission, ARefusedUserIsToldTheDevicesGroupAndHowToJoinIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a device that another user cannot open";
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    const std::string path = pty.slavePath();
    const gid_t gid = 20; // dialout on Debian; any group that nobody is not in will do
    const group *g = ::getgrgid(gid);
    const std::string groupName = g ? g->gr_name : std::to_string(gid);
    PortMap::setProcessEntry(kUnmappedPort, path);

    const struct
    {
        mode_t mode;
        std::string says;
    } cases[] = {
        {0660, "permission denied on " + path + ". Join the group " + groupName +
                   ": sudo usermod -aG " + groupName + " $USER, then log out and in again."},
        {0600, "permission denied on " + path +
                   ". Only the device's owner may open it; ask the administrator for access."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(::chown(path.c_str(), 0, gid), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const auto got = runUnprivileged([] {
            const int r = sio_open(kUnmappedPort);
            const SioFailure f = sio_lastFailure(kUnmappedPort);
            return std::to_string(r) + "|" + std::to_string(f.code) + "|" + sio_failureText(f);
        });
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, std::to_string(SIO_NOPERMISSION) + "|" + std::to_string(SIO_NOPERMISSION) +
                            "|" + c.says);
    }
    // Root itself still opens it: the refusal above is the permission, nothing else.
    EXPECT_EQ(sio_open(kUnmappedPort), SIO_OK);
    sio_close(kUnmappedPort);
    PortMap::setProcessEntry(kUnmappedPort, {});
}
