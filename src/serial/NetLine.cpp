// TCP lines of the serial library: a port whose device is a network address (NetAddress.h) is a
// connection to a server instead of a local device. tcp:// carries bytes unchanged, and the line
// settings are the server's own, so setLine only remembers the rate. rfc2217:// sets rate, data
// bits, parity and stop bits on the server's port and waits (bounded) for the server to confirm
// them; modem-line control is sent and never waited for. modbus-tcp:// carries Modbus TCP
// frames, which the transaction engine builds (its MBAP framing). A connection that the server
// closes fails like a pulled adapter (SIO_IOERROR), and says so.

#include "serial/NetLine.h"

#include "serial/Line.h"
#include "serial/NetAddress.h"
#include "serial/PortMap.h"
#include "serial/Rfc2217.h"
#include "serial/sio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
using PollFd = WSAPOLLFD;
int lastError()
{
    return WSAGetLastError();
}
bool wouldBlock(int e)
{
    return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS;
}
void closeSocket(Socket s)
{
    ::closesocket(s);
}
int pollSockets(PollFd *fds, int timeoutMs)
{
    return ::WSAPoll(fds, 1, timeoutMs);
}
bool setNonBlocking(Socket s)
{
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}
constexpr int kSendFlags = 0;
bool startSockets()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
using PollFd = pollfd;
int lastError()
{
    return errno;
}
bool wouldBlock(int e)
{
    return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS;
}
void closeSocket(Socket s)
{
    ::close(s);
}
// A signal ends poll() early; the wait goes on for the time that is left.
int pollSockets(PollFd *fds, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int r = ::poll(fds, 1, timeoutMs);
        if (r >= 0 || errno != EINTR)
            return r;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        timeoutMs = std::max<int>(0, static_cast<int>(left.count()));
    }
}
bool setNonBlocking(Socket s)
{
    const int flags = ::fcntl(s, F_GETFL);
    return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
// No SIGPIPE for a write to a connection the server closed: the write fails with EPIPE instead.
constexpr int kSendFlags = MSG_NOSIGNAL;
bool startSockets()
{
    return true;
}
#endif

// Socket errors in the same words on every system, for messages that name the cause.
std::string errorText(int e)
{
#ifdef _WIN32
    switch (e) {
    case WSAECONNREFUSED:
        return "connection refused (nothing listens on that port)";
    case WSAETIMEDOUT:
        return "timed out";
    case WSAECONNRESET:
        return "connection reset by the server";
    case WSAENETUNREACH:
        return "network unreachable";
    case WSAEHOSTUNREACH:
        return "host unreachable";
    case WSAECONNABORTED:
        return "connection aborted";
    default:
        return "socket error " + std::to_string(e);
    }
#else
    switch (e) {
    case ECONNREFUSED:
        return "connection refused (nothing listens on that port)";
    case ETIMEDOUT:
        return "timed out";
    case ECONNRESET:
        return "connection reset by the server";
    case EPIPE:
        return "connection closed by the server";
    default:
        return std::strerror(e);
    }
#endif
}

// Waits no longer than this between looks at the stop check, so that Ctrl-C ends a connection
// attempt at once on every system (a console handler on Windows interrupts no wait).
constexpr int kStopSliceMs = 100;

// An RFC 2217 server that has just closed the previous connection (ser2net) may still refuse the
// next one for a moment; the connection is tried once more after this pause.
constexpr int kRetryPauseMs = 300;

// "host 127.0.0.1 port 4001", as the messages name a server.
std::string where(const NetAddress &a)
{
    return "host " + a.host + " port " + std::to_string(a.port);
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max<int>(0, static_cast<int>(left.count()));
}

// poll() until the deadline, in slices: 0 also when a stop was asked for (*stopped then says so).
int pollUntil(PollFd &pfd, Clock::time_point deadline, bool *stopped)
{
    for (;;) {
        if (stopRequested()) {
            *stopped = true;
            return 0;
        }
        const int left = remainingMs(deadline);
        const int r = pollSockets(&pfd, std::min(left, kStopSliceMs));
        if (r != 0 || left <= kStopSliceMs)
            return r;
    }
}

// Connects to one resolved address within the deadline; the socket, or kNoSocket with `error`.
Socket connectOne(const addrinfo *ai, Clock::time_point deadline, int *error, bool *stopped)
{
    Socket s = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == kNoSocket) {
        *error = lastError();
        return kNoSocket;
    }
#ifndef _WIN32
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
    if (!setNonBlocking(s)) {
        *error = lastError();
        closeSocket(s);
        return kNoSocket;
    }
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
        const int e = lastError();
        if (!wouldBlock(e)) {
            *error = e;
            closeSocket(s);
            return kNoSocket;
        }
        PollFd pfd{};
        pfd.fd = s;
        pfd.events = POLLOUT;
        const int r = pollUntil(pfd, deadline, stopped);
        if (r <= 0) {
#ifdef _WIN32
            *error = r == 0 ? WSAETIMEDOUT : lastError();
#else
            *error = r == 0 ? ETIMEDOUT : lastError();
#endif
            closeSocket(s);
            return kNoSocket;
        }
        int soError = 0;
        socklen_t size = sizeof soError;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&soError), &size);
        if (soError != 0) {
            *error = soError;
            closeSocket(s);
            return kNoSocket;
        }
    }
    // A request is one small frame: send it now, not after the delayed-ACK wait.
    int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    return s;
}

// Sends everything within the deadline; false when the connection failed or time ran out.
bool sendAll(Socket s, const std::string &bytes, Clock::time_point deadline, int *error,
             std::size_t *sent = nullptr)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n =
            ::send(s, bytes.data() + done, static_cast<int>(bytes.size() - done), kSendFlags);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        const int e = lastError();
#ifndef _WIN32
        if (e == EINTR)
            continue;
#endif
        if (!wouldBlock(e)) {
            *error = e;
            break;
        }
        PollFd pfd{};
        pfd.fd = s;
        pfd.events = POLLOUT;
        if (pollSockets(&pfd, remainingMs(deadline)) <= 0) {
            *error = 0;
            break;
        }
    }
    if (sent)
        *sent = done;
    return done == bytes.size();
}

// What one receive gave: bytes, nothing now, or the end of the connection.
enum class Received
{
    Data,
    Nothing,
    Closed,
    Failed
};

std::string lostText(Received r, int error)
{
    return r == Received::Closed ? "the server closed the connection"
                                 : "the connection failed: " + errorText(error);
}

// Raw bytes over TCP (tcp://), and the base of the other TCP lines: what comes in is data, what
// goes out is the caller's bytes, and the line settings are the server's own.
class TcpLine : public Line
{
public:
    TcpLine(const NetAddress &address, Socket socket) : m_address(address), m_socket(socket) {}

    void close() override
    {
        closeSocket(m_socket);
        m_socket = kNoSocket;
    }

    // The server's own settings apply; the rate only times frames here.
    int setLine(int baudCode, int mode) override
    {
        (void)mode;
        m_baud = sio_baudForCode(baudCode);
        return SIO_OK;
    }
    int setFlowControl(int mode) override { return mode == 0 ? SIO_OK : SIO_NOTSUPPORTED; }
    int setDtr(int on) override { return control(ModemLine::Dtr, on); }
    int setRts(int on) override { return control(ModemLine::Rts, on); }
    int baud() override { return m_baud; }
    // A device server switches its own line's direction.
    int setRs485(int mode) override
    {
        (void)mode;
        return SIO_OK;
    }

    int read(char *buf, int len) override
    {
        if (m_pending.empty()) {
            int error = 0;
            const Received r = receive(m_pending, &error);
            if (r == Received::Closed || r == Received::Failed)
                return lost(lostText(r, error));
        }
        const std::size_t n = std::min(m_pending.size(), static_cast<std::size_t>(len));
        std::memcpy(buf, m_pending.data(), n);
        m_pending.erase(0, n);
        return static_cast<int>(n);
    }

    int write(const char *buf, int len) override
    {
        const std::string bytes = encode(buf, static_cast<std::size_t>(len));
        int error = 0;
        std::size_t sent = 0;
        if (sendAll(m_socket, bytes, Clock::now() + std::chrono::milliseconds(m_writeTimeoutMs),
                    &error, &sent))
            return len;
        if (error != 0 && sent == 0)
            return lost(lostText(Received::Failed, error));
        return partial(sent);
    }

#ifndef _WIN32
    int fileDescriptor() const override
    {
        return m_socket;
    }
#endif

protected:
    enum class ModemLine
    {
        None, // flow control off
        Dtr,
        Rts
    };
    virtual int control(ModemLine line, int on)
    {
        (void)line;
        (void)on;
        return SIO_OK;
    }
    // What the server's bytes carry for the caller, and answers owed to the server.
    virtual void take(const char *bytes, std::size_t size, std::string &data, std::string &reply)
    {
        (void)reply;
        data.append(bytes, size);
    }
    virtual std::string encode(const char *buf, std::size_t len) const
    {
        return {buf, len};
    }
    // Of `sent` bytes on the wire, how many were the caller's.
    virtual int partial(std::size_t sent) const
    {
        return static_cast<int>(sent);
    }

    int lost(const std::string &why)
    {
        return fail(SIO_IOERROR, where(m_address) + ": " + why);
    }

    Received receive(std::string &data, int *error)
    {
        char buffer[1024];
        const auto n = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (n == 0)
            return Received::Closed;
        if (n < 0) {
            const int e = lastError();
#ifndef _WIN32
            if (e == EINTR)
                return Received::Nothing;
#endif
            if (wouldBlock(e))
                return Received::Nothing;
            *error = e;
            return Received::Failed;
        }
        std::string reply;
        take(buffer, static_cast<std::size_t>(n), data, reply);
        if (!reply.empty()) {
            int ignored = 0;
            sendAll(m_socket, reply, Clock::now() + std::chrono::milliseconds(m_writeTimeoutMs),
                    &ignored);
        }
        return Received::Data;
    }

    // Reads (keeping data for read()) until `done` says so or the deadline passes; the failure
    // text when the connection ended, else empty.
    template <typename Done>
    std::string awaitServer(Clock::time_point deadline, Done done, bool *timedOut)
    {
        *timedOut = false;
        while (!done()) {
            int error = 0;
            const Received r = receive(m_pending, &error);
            if (r == Received::Closed || r == Received::Failed)
                return lostText(r, error);
            if (r == Received::Data)
                continue;
            const int left = remainingMs(deadline);
            if (left <= 0) {
                *timedOut = true;
                return {};
            }
            PollFd pfd{};
            pfd.fd = m_socket;
            pfd.events = POLLIN;
            pollSockets(&pfd, left);
        }
        return {};
    }

    NetAddress m_address;
    Socket m_socket;
    std::string m_pending; // data received while waiting for the server's answers
    int m_baud = 9600;     // the rate last set, nominal on a raw line
};

std::uint8_t rfcParity(int mode)
{
    switch (mode & 0x38) {
    case P_ODD:
        return Rfc2217Session::ParityOdd;
    case P_EVEN:
        return Rfc2217Session::ParityEven;
    case P_MRK:
        return Rfc2217Session::ParityMark;
    case P_SPC:
        return Rfc2217Session::ParitySpace;
    default:
        return Rfc2217Session::ParityNone;
    }
}

// Telnet with COM-port control (rfc2217://): data is escaped, and the line settings are the
// server's port's, set and confirmed through the session.
class Rfc2217Line final : public TcpLine
{
public:
    using TcpLine::TcpLine;

    // The server must take up COM-port control before a line can be set; a raw TCP port or some
    // other service answers nothing (or garbage) and is refused. Empty when it took it up, else
    // why not; *closed says the server hung up.
    std::string negotiate(Clock::time_point deadline, int timeoutMs, bool *closed)
    {
        *closed = false;
        int error = 0;
        if (!sendAll(m_socket, m_session.start(), deadline, &error)) {
            *closed = true;
            return lostText(Received::Failed, error);
        }
        bool timedOut = false;
        const std::string lost = awaitServer(
            deadline, [this] { return m_session.comPortAccepted() || m_session.comPortRefused(); },
            &timedOut);
        if (!lost.empty()) {
            *closed = true;
            return lost;
        }
        if (timedOut) {
            const NetAddress &a = m_address;
            return "the server did not negotiate COM-port control (RFC 2217) within " +
                   std::to_string(timeoutMs) + " ms; if it is a raw TCP port, use tcp://" +
                   (a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host) + ":" +
                   std::to_string(a.port);
        }
        if (m_session.comPortRefused())
            return "the server refused COM-port control (RFC 2217); set its port to telnet with "
                   "rfc2217, or use tcp:// for a raw port";
        return {};
    }

    int setLine(int baudCode, int mode) override
    {
        const int rate = sio_baudForCode(baudCode);
        const auto dataBits = static_cast<std::uint8_t>(5 + (mode & 0x03));
        const std::uint8_t parity = rfcParity(mode);
        const std::uint8_t stop =
            (mode & STOP_2) ? Rfc2217Session::StopTwo : Rfc2217Session::StopOne;
        const int timeoutMs = connectTimeout();
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        m_session.clearAcks();
        int error = 0;
        if (!sendAll(
                m_socket,
                Rfc2217Session::setLine(static_cast<std::uint32_t>(rate), dataBits, parity, stop),
                deadline, &error))
            return lost(lostText(Received::Failed, error));
        const auto &acks = m_session.acks();
        bool timedOut = false;
        const std::string gone = awaitServer(
            deadline,
            [&acks] { return acks.baud && acks.dataBits && acks.parity && acks.stopBits; },
            &timedOut);
        if (!gone.empty())
            return lost(gone);
        const std::string asked = sio_describeLine(baudCode, mode);
        if (timedOut)
            return refused("the server did not confirm " + asked + " within " +
                           std::to_string(timeoutMs) + " ms");
        if (*acks.baud != static_cast<std::uint32_t>(rate) || *acks.dataBits != dataBits ||
            *acks.parity != parity || *acks.stopBits != stop)
            return refused("the server's port cannot take " + asked + " (it answered " +
                           std::to_string(*acks.baud) + " bit/s, " +
                           std::to_string(*acks.dataBits) + " data bits, parity code " +
                           std::to_string(*acks.parity) + ", stop code " +
                           std::to_string(*acks.stopBits) + ")");
        m_baud = rate;
        return SIO_OK;
    }

    int setFlowControl(int mode) override
    {
        return mode == 0 ? control(ModemLine::None, 0) : SIO_NOTSUPPORTED;
    }

protected:
    // Sent, never waited for: a server in front of a line without modem pins does not answer.
    int control(ModemLine line, int on) override
    {
        using S = Rfc2217Session;
        const std::uint8_t code = line == ModemLine::None  ? S::NoFlowControl
                                  : line == ModemLine::Dtr ? (on ? S::DtrOn : S::DtrOff)
                                                           : (on ? S::RtsOn : S::RtsOff);
        int error = 0;
        if (!sendAll(m_socket, S::setControl(code),
                     Clock::now() + std::chrono::milliseconds(m_writeTimeoutMs), &error))
            return SIO_IOERROR;
        return SIO_OK;
    }

    void take(const char *bytes, std::size_t size, std::string &data, std::string &reply) override
    {
        m_session.receive(reinterpret_cast<const std::uint8_t *>(bytes), size, data, reply);
    }
    std::string encode(const char *buf, std::size_t len) const override
    {
        return Rfc2217Session::escape(buf, len);
    }
    // Part went out; on a Telnet line none of it counts as the caller's whole bytes.
    int partial(std::size_t sent) const override
    {
        (void)sent;
        return 0;
    }

private:
    int refused(const std::string &why)
    {
        return fail(SIO_NOTSUPPORTED, where(m_address) + ": " + why);
    }

    Rfc2217Session m_session;
};

// Modbus TCP (modbus-tcp://): the bytes are MBAP frames, which the transaction engine builds and
// checks; the line only says so.
class ModbusTcpLine final : public TcpLine
{
public:
    using TcpLine::TcpLine;
    SioFraming framing() const override { return SIO_FRAMING_MBAP; }
};

Opened failed(int code, const std::string &device, const std::string &message)
{
    Opened o;
    o.failure.code = code;
    o.failure.device = device;
    o.failure.message = message;
    return o;
}

// One connection attempt: the line, or why not (*closed: the server hung up during the
// negotiation, which a second attempt may get past).
Opened connectOnce(const NetAddress &address, bool *closed)
{
    *closed = false;
    const std::string name = address.text();
    const int timeoutMs = connectTimeout();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(address.port);
    if (const int r = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found);
        r != 0) {
#ifdef _WIN32
        const std::string reason = errorText(r);
#else
        const std::string reason = r == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(r);
#endif
        return failed(SIO_NODEVICE, name,
                      "cannot resolve host " + address.host + ": " + reason +
                          ". Check the name, or give the server's address.");
    }
    Socket s = kNoSocket;
    int error = 0;
    bool stopped = false;
    for (const addrinfo *ai = found; ai && s == kNoSocket && !stopped; ai = ai->ai_next) {
        s = connectOne(ai, deadline, &error, &stopped);
        if (remainingMs(deadline) <= 0)
            break;
    }
    ::freeaddrinfo(found);
    if (stopped)
        return failed(SIO_OPENFAIL, name, "cannot connect to " + where(address) + ": interrupted");
    if (s == kNoSocket) {
        std::string reason = errorText(error);
#ifdef _WIN32
        const bool timedOut = error == WSAETIMEDOUT;
#else
        const bool timedOut = error == ETIMEDOUT;
#endif
        if (timedOut)
            reason = "no answer within " + std::to_string(timeoutMs) + " ms";
        return failed(SIO_OPENFAIL, name,
                      "cannot connect to " + where(address) + ": " + reason +
                          ". Check that the device server is on and its port is " +
                          std::to_string(address.port) + ".");
    }
    switch (address.kind) {
    case NetAddress::Kind::Tcp:
        return Opened{std::make_unique<TcpLine>(address, s), {}};
    case NetAddress::Kind::ModbusTcp:
        return Opened{std::make_unique<ModbusTcpLine>(address, s), {}};
    case NetAddress::Kind::Rfc2217:
        break;
    }
    auto line = std::make_unique<Rfc2217Line>(address, s);
    const std::string problem = line->negotiate(deadline, timeoutMs, closed);
    if (!problem.empty()) {
        line->close();
        return failed(SIO_OPENFAIL, name, where(address) + ": " + problem + ".");
    }
    return Opened{std::move(line), {}};
}

} // namespace

Opened openNetLine(const NetAddress &address)
{
    if (!startSockets())
        return failed(SIO_OPENFAIL, address.text(), "the system's sockets did not start");
    bool closed = false;
    Opened opened = connectOnce(address, &closed);
    if (!opened.line && closed && !stopRequested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
        opened = connectOnce(address, &closed);
    }
    return opened;
}

namespace {

int mappedIn(const std::vector<std::string> &paths, const std::string &wanted)
{
    for (int p = 1; p <= PortMap::kMaxPort; ++p) {
        const auto mapped = parseNetAddress(paths[static_cast<std::size_t>(p)]);
        if (mapped && mapped->text() == wanted)
            return p;
    }
    return 0;
}

} // namespace

int mappedPortOf(const NetAddress &address)
{
    return mappedIn(PortMap::devicePaths(), address.text());
}

int portForAddress(const NetAddress &address)
{
    const std::string wanted = address.text();
    // One look at the port map for all of its numbers.
    const std::vector<std::string> paths = PortMap::devicePaths();
    if (const int p = mappedIn(paths, wanted))
        return p;
    for (int p = PortMap::kMaxPort; p >= 1; --p) {
        const std::string &path = paths[static_cast<std::size_t>(p)];
#ifdef _WIN32
        // Every number is a COM port on Windows; the address stands before it in this process.
        const bool free = !looksLikeNetAddress(path);
#else
        const bool free = path.empty();
#endif
        if (free) {
            PortMap::setProcessEntry(p, wanted);
            return p;
        }
    }
    return 0;
}

} // namespace serial
