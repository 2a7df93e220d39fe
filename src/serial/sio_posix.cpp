// The local serial line on POSIX systems (termios). Port n is the device that PortMap gives for
// "COMn". Every port is opened non-blocking and raw; reads return at once and writes wait for room
// with poll() up to the port's write time-out, so no call can hang the user-interface thread.
//
// Exclusive use: a port is locked with flock(), which a second opener meets even when it runs as
// root, and marked TIOCEXCL, which keeps out other programs that do not lock (root passes it).
// The terminal settings found at open are put back at close.

#include "serial/Line.h"
#include "serial/PortMap.h"
#include "serial/Rs485.h"
#include "serial/sio.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Keeps why an open failed, so that a failing path reads "return failed(...)".
serial::Opened failed(int code, const std::string &device = {}, int error = 0)
{
    serial::Opened o;
    o.failure.code = code;
    o.failure.device = device;
    if (error != 0)
        o.failure.systemText = std::strerror(error);
    return o;
}

// The name of a group, or its number when the system has no name for it.
std::string groupName(gid_t gid)
{
    std::string buffer(4096, '\0');
    group entry{};
    group *found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->gr_name)
        return found->gr_name;
    return std::to_string(gid);
}

// A refused open: who may open the device is read from the device itself (its group and mode),
// never assumed, since distributions differ (dialout, uucp, tty, a udev rule's own group).
serial::Opened permissionDenied(const std::string &device, int error)
{
    serial::Opened o = failed(SIO_NOPERMISSION, device, error);
    struct stat st = {};
    if (::stat(device.c_str(), &st) == 0) {
        o.failure.group = groupName(st.st_gid);
        o.failure.groupMayOpen = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    }
    return o;
}

serial::Opened notASerialPort(const std::string &device)
{
    serial::Opened o = failed(SIO_OPENFAIL, device);
    o.failure.systemText = "not a serial port";
    return o;
}

// open() and stat() errors that mean "nothing there" rather than "something refused".
bool isMissing(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ENXIO || error == ENODEV;
}

struct Speed
{
    int rate;
    speed_t code;
};

// Rates of the baud-code table that this platform's termios can express. 7200 has no constant on
// Linux; 460800 and 921600 have none on macOS.
// clang-format off
const Speed kSpeeds[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {300, B300}, {600, B600},
    {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800},
#ifdef B7200
    {7200, B7200},
#endif
    {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};
// clang-format on

bool speedForRate(int rate, speed_t *code)
{
    for (const Speed &s : kSpeeds) {
        if (s.rate == rate) {
            *code = s.code;
            return true;
        }
    }
    return false;
}

int rateForSpeed(speed_t code)
{
    for (const Speed &s : kSpeeds) {
        if (s.code == code)
            return s.rate;
    }
    return 0;
}

// Raw byte transport, as cfmakeraw() sets it (which is not POSIX, hence spelled out): no input or
// output translation, no echo, no signal characters, no software flow control.
void makeRaw(termios &t)
{
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CMSPAR
    t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
#ifdef CRTSCTS
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
}

// poll() on one descriptor. A signal ends poll() early; the wait goes on only for the time that
// is left, so signals (a monitor's timer, a resized terminal) never make a time-out start over.
int pollRetrying(pollfd *fds, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int r = ::poll(fds, 1, timeoutMs);
        if (r >= 0 || errno != EINTR)
            return r;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        timeoutMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
}

// Waits, at most timeoutMs, for the driver to send what is queued, so that settings put back at
// close do not apply to bytes still on their way out. What is still queued after that is dropped:
// close() on a serial driver would otherwise wait up to 30 s for a line stopped by flow control.
// Nothing is flushed when the queue is empty: on a pty that would discard bytes the other side
// has not read yet.
void drainOutput(int fd, int timeoutMs)
{
#ifdef TIOCOUTQ
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int queued = 0;
    while (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        if (Clock::now() >= deadline) {
            ::tcflush(fd, TCOFLUSH);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
#else
    (void)fd;
    (void)timeoutMs;
#endif
}

// flock() locks belong to the open file description and go with its last descriptor. close() is
// not retried on EINTR: Linux has released the descriptor by then, and its number may be reused.
void closeDescriptor(int fd)
{
    ::close(fd);
}

// The frame bits of sio_ioctl's mode, or false for a mode termios cannot express here.
bool frameBits(int mode, tcflag_t *frame, int *refused)
{
    *frame = 0;
    switch (mode & 0x03) {
    case BIT_5:
        *frame |= CS5;
        break;
    case BIT_6:
        *frame |= CS6;
        break;
    case BIT_7:
        *frame |= CS7;
        break;
    default:
        *frame |= CS8;
        break;
    }
    if (mode & STOP_2)
        *frame |= CSTOPB;
    switch (mode & 0x38) {
    case P_NONE:
        break;
    case P_ODD:
        *frame |= PARENB | PARODD;
        break;
    case P_EVEN:
        *frame |= PARENB;
        break;
#ifdef CMSPAR
    // With CMSPAR the parity bit is constant: 1 (mark) with PARODD, 0 (space) without.
    case P_MRK:
        *frame |= PARENB | CMSPAR | PARODD;
        break;
    case P_SPC:
        *frame |= PARENB | CMSPAR;
        break;
#else
    case P_MRK:
    case P_SPC:
        *refused = SIO_NOTSUPPORTED;
        return false;
#endif
    default:
        *refused = SIO_BADPARM;
        return false;
    }
    return true;
}

class PosixLine final : public serial::Line
{
public:
    PosixLine(int fd, const termios &saved, serial::Rs485State rs485)
        : m_fd(fd), m_saved(saved), m_rs485(rs485)
    {}

    // Each step may fail on a line that has gone away (EIO); the descriptor is closed regardless.
    void close() override
    {
        serial::rs485Release(serial::Rs485Io::system(), m_fd, m_rs485);
        ::tcsetattr(m_fd, TCSANOW, &m_saved);
#ifdef TIOCNXCL
        ::ioctl(m_fd, TIOCNXCL);
#endif
        ::flock(m_fd, LOCK_UN);
        closeDescriptor(m_fd);
        m_fd = -1;
    }

    void drain(int timeoutMs) override
    {
        drainOutput(m_fd, timeoutMs);
    }

    int setLine(int baud, int mode) override
    {
        tcflag_t frame = 0;
        int refused = SIO_OK;
        if (!frameBits(mode, &frame, &refused))
            return refused;
        speed_t speed{};
        if (!speedForRate(sio_baudForCode(baud), &speed))
            return SIO_NOTSUPPORTED;

        termios before{};
        if (::tcgetattr(m_fd, &before) != 0)
            return SIO_IOERROR;
        termios t = before;
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
#ifdef CMSPAR
        t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
        t.c_cflag |= frame;
        if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0)
            return SIO_NOTSUPPORTED;
        if (::tcsetattr(m_fd, TCSANOW, &t) != 0)
            return errno == EINVAL ? SIO_NOTSUPPORTED : SIO_IOERROR;

        // tcsetattr() succeeds when any part of the request was taken; a driver that cannot make
        // the rate keeps its old one, which must not pass for success.
        termios now{};
        if (::tcgetattr(m_fd, &now) != 0)
            return SIO_IOERROR;
        if (::cfgetospeed(&now) != speed) {
            ::tcsetattr(m_fd, TCSANOW, &before);
            return SIO_NOTSUPPORTED;
        }
        return SIO_OK;
    }

    int setFlowControl(int mode) override
    {
        termios t{};
        if (::tcgetattr(m_fd, &t) != 0)
            return SIO_IOERROR;
            // Either hardware bit switches RTS/CTS handshake on in both directions: termios has
            // one flag.
#ifdef CRTSCTS
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        if (mode & FLOW_HW)
            t.c_cflag |= CRTSCTS;
#else
        if (mode & FLOW_HW)
            return SIO_NOTSUPPORTED;
#endif
        // Software bits: 0x04 obeys XON/XOFF from the other side, 0x08 sends them.
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        if (mode & 0x04)
            t.c_iflag |= IXON;
        if (mode & 0x08)
            t.c_iflag |= IXOFF;
        if (::tcsetattr(m_fd, TCSANOW, &t) != 0)
            return errno == EINVAL ? SIO_NOTSUPPORTED : SIO_IOERROR;
        return SIO_OK;
    }

    int setDtr(int on) override
    {
        return setModemLine(on, TIOCM_DTR);
    }

    int setRts(int on) override
    {
        // With RS-485 direction control RTS belongs to the direction: the driver or write sets it.
        if (m_rs485.mode != SIO_RS485_OFF)
            return SIO_OK;
        return setModemLine(on, TIOCM_RTS);
    }

    int baud() override
    {
        termios t{};
        if (::tcgetattr(m_fd, &t) != 0)
            return SIO_IOERROR;
        const int rate = rateForSpeed(::cfgetospeed(&t));
        return rate > 0 ? rate : SIO_NOTSUPPORTED;
    }

    int setRs485(int mode) override
    {
        std::string why;
        const int r = serial::rs485Apply(serial::Rs485Io::system(), m_fd, mode, m_rs485, &why);
        return r == SIO_OK ? r : fail(r, why);
    }

    int read(char *buf, int len) override
    {
        ssize_t n;
        do {
            n = ::read(m_fd, buf, static_cast<size_t>(len));
        } while (n < 0 && errno == EINTR);
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return SIO_IOERROR; // EIO: adapter pulled, or the other side of a pty closed

        // Nothing read. With VMIN = VTIME = 0 Linux answers an empty queue with 0, exactly as it
        // answers a line that was hung up (unplugged adapter, pty master closed), so ask poll(),
        // which reports the hang-up; otherwise the caller would see "no data" for ever.
        pollfd pfd{m_fd, POLLIN, 0};
        const int r = pollRetrying(&pfd, 0);
        if (r < 0 || (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0))
            return SIO_IOERROR;
        return 0;
    }

    int write(const char *buf, int len) override
    {
        if (m_rs485.mode != SIO_RS485_RTS)
            return writeQueued(buf, len);
        serial::Rs485Io &io = serial::Rs485Io::system();
        if (serial::rs485BeforeWrite(io, m_fd, m_rs485) != SIO_OK)
            return SIO_IOERROR;
        const int n = writeQueued(buf, len);
        serial::rs485AfterWrite(io, m_fd, m_rs485, charTime());
        return n;
    }

    int fileDescriptor() const override
    {
        return m_fd;
    }

private:
    int setModemLine(int on, int line)
    {
        int bits = line;
        if (::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0)
            return SIO_OK;
        // Pseudo-terminals and some adapters have no modem lines; there is nothing to switch.
        if (errno == ENOTTY || errno == EINVAL)
            return SIO_OK;
        return SIO_IOERROR;
    }

    // One character's time on the wire at the port's present settings.
    std::chrono::microseconds charTime() const
    {
        termios t{};
        if (::tcgetattr(m_fd, &t) != 0)
            return std::chrono::microseconds(1000);
        const int rate = std::max(rateForSpeed(::cfgetospeed(&t)), 50);
        const tcflag_t size = t.c_cflag & CSIZE;
        int bits = 1 + (size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8);
        bits += (t.c_cflag & PARENB) ? 1 : 0;
        bits += (t.c_cflag & CSTOPB) ? 2 : 1;
        return std::chrono::microseconds((bits * 1000000LL + rate - 1) / rate);
    }

    // Writes within the write time-out; bytes queued, or < 0 when nothing could be.
    int writeQueued(const char *buf, int len)
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(m_writeTimeoutMs);
        int done = 0;
        while (done < len) {
            const ssize_t n = ::write(m_fd, buf + done, static_cast<size_t>(len - done));
            if (n > 0) {
                done += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return done > 0 ? done : SIO_IOERROR;

            // The driver's queue is full: wait for room until the time-out runs out.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                break;
            pollfd pfd{m_fd, POLLOUT, 0};
            const int r = pollRetrying(&pfd, static_cast<int>(left.count()));
            if (r < 0)
                return done > 0 ? done : SIO_IOERROR;
            if (r == 0)
                break;
            if ((pfd.revents & POLLOUT) == 0) // POLLHUP/POLLERR without room: the line is gone
                return done > 0 ? done : SIO_IOERROR;
        }
        return done;
    }

    int m_fd;
    termios m_saved; // settings found at open, put back at close
    serial::Rs485State m_rs485;
};

} // namespace

std::string sio_devicePath(int port)
{
    // Qt keeps file names in the locale's encoding, which Qt 6 takes as UTF-8 on Unix.
    return PortMap::devicePath(port);
}

namespace serial {

bool serialLinesHaveRs485()
{
    return true;
}

Opened openSerialLine(int port, int rs485Asked)
{
    const std::string path = sio_devicePath(port);
    if (path.empty()) {
        // Without its map a number stands for nothing; the user must learn why, not "no device".
        if (const std::string why = PortMap::readFailure(); !why.empty()) {
            Opened o = failed(SIO_OPENFAIL);
            o.failure.systemText = why;
            return o;
        }
        return failed(SIO_NODEVICE);
    }
    const char *const name = path.c_str();

    // Look before opening: open() on a FIFO or some other special file can block or have side
    // effects, and only terminals are serial ports. stat() follows links such as socat's.
    struct stat st = {};
    if (::stat(name, &st) != 0) {
        const int error = errno;
        if (error == EACCES)
            return permissionDenied(path, error);
        return isMissing(error) ? failed(SIO_NODEVICE, path) : failed(SIO_OPENFAIL, path, error);
    }
    if (!S_ISCHR(st.st_mode))
        return notASerialPort(path);

    // O_NONBLOCK: do not wait for carrier detect; O_NOCTTY: never become our controlling terminal.
    const int fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            return permissionDenied(path, error);
        if (error == EBUSY) // another program set TIOCEXCL
            return failed(SIO_BUSY, path);
        return isMissing(error) ? failed(SIO_NODEVICE, path) : failed(SIO_OPENFAIL, path, error);
    }

    auto fail = [fd, &path](int code, int error = 0) {
        closeDescriptor(fd);
        return failed(code, path, error);
    };

    // The path may have been replaced between stat() and open().
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        closeDescriptor(fd);
        return notASerialPort(path);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? fail(SIO_BUSY) : fail(SIO_OPENFAIL, errno);

    termios found{};
    if (::tcgetattr(fd, &found) != 0) { // a character device but no terminal (/dev/null, ...)
        closeDescriptor(fd);
        return notASerialPort(path);
    }

    // A UART slot without hardware behind it (a ttyS that the kernel reserves) opens, but its
    // modem-line requests fail with EIO. Refusing it here keeps such slots out of port lists.
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) != 0 && errno == EIO)
        return fail(SIO_NODEVICE);

#ifdef TIOCEXCL
    if (::ioctl(fd, TIOCEXCL) != 0)
        return fail(SIO_OPENFAIL, errno);
#endif

    termios raw = found;
    makeRaw(raw);
    if (::cfsetispeed(&raw, B9600) != 0 || ::cfsetospeed(&raw, B9600) != 0 ||
        ::tcsetattr(fd, TCSANOW, &raw) != 0) {
        const int error = errno;
#ifdef TIOCNXCL
        ::ioctl(fd, TIOCNXCL);
#endif
        return fail(SIO_OPENFAIL, error);
    }
    ::tcflush(fd, TCIOFLUSH);

    // RS-485 direction control, as set for this process or saved for the port.
    const int rs485 =
        rs485Asked >= 0 ? rs485Asked : serial::savedRs485Mode(port).value_or(SIO_RS485_OFF);
    serial::Rs485State direction;
    if (rs485 != SIO_RS485_OFF) {
        std::string why;
        if (const int r = serial::rs485Apply(serial::Rs485Io::system(), fd, rs485, direction, &why);
            r != SIO_OK) {
            ::tcsetattr(fd, TCSANOW, &found);
#ifdef TIOCNXCL
            ::ioctl(fd, TIOCNXCL);
#endif
            closeDescriptor(fd);
            Opened o = failed(r, path);
            o.failure.message = why;
            return o;
        }
    }
    return Opened{std::make_unique<PosixLine>(fd, found, direction), {}};
}

} // namespace serial
