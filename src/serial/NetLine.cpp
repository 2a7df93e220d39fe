#include "serial/NetLine.h"

#include "serial/NetAddress.h"
#include "serial/PortMap.h"
#include "serial/Rfc2217.h"
#include "serial/SioFailureRecord.h"
#include "serial/sio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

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

namespace sio_net {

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

std::atomic<int> g_connectTimeoutMs{3000};

constexpr int kDefaultWriteTimeoutMs = 500;

struct NetPort
{
    serial::NetAddress address;
    Socket socket = kNoSocket;
    serial::Rfc2217Session session;
    std::string pending; // serial data received while waiting for the server's answers
    int writeTimeoutMs = kDefaultWriteTimeoutMs;
    int baud = 9600; // the rate last set, nominal on a raw line
};

// Indexed by port number; element 0 is unused. Each port is used by one thread at a time.
std::unique_ptr<NetPort> g_ports[SIO_MAX_PORT + 1];

NetPort *openPort(int port)
{
    if (port < 1 || port > SIO_MAX_PORT)
        return nullptr;
    return g_ports[port].get();
}

// "host 127.0.0.1 port 4001", as the messages name a server.
std::string where(const serial::NetAddress &a)
{
    return "host " + a.host + " port " + std::to_string(a.port);
}

int failed(int port, int code, const std::string &device, const std::string &message)
{
    SioFailure f;
    f.code = code;
    f.device = device;
    f.message = message;
    sio_failureRecord(port) = f;
    return code;
}

int failedOn(int port, const NetPort &p, int code, const std::string &message)
{
    return failed(port, code, p.address.text(), where(p.address) + ": " + message);
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max<int>(0, static_cast<int>(left.count()));
}

// Connects to one resolved address within the deadline; the socket, or kNoSocket with `error`.
Socket connectOne(const addrinfo *ai, Clock::time_point deadline, int *error)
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
        const int r = pollSockets(&pfd, remainingMs(deadline));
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

Received receive(NetPort &p, std::string &data, int *error)
{
    char buffer[1024];
    const auto n = ::recv(p.socket, buffer, sizeof buffer, 0);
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
    if (p.address.kind == serial::NetAddress::Kind::Tcp) {
        data.append(buffer, static_cast<std::size_t>(n));
        return Received::Data;
    }
    std::string reply;
    p.session.receive(reinterpret_cast<const std::uint8_t *>(buffer), static_cast<std::size_t>(n),
                      data, reply);
    if (!reply.empty()) {
        int ignored = 0;
        sendAll(p.socket, reply, Clock::now() + std::chrono::milliseconds(p.writeTimeoutMs),
                &ignored);
    }
    return Received::Data;
}

std::string lostText(Received r, int error)
{
    return r == Received::Closed ? "the server closed the connection"
                                 : "the connection failed: " + errorText(error);
}

// Reads (keeping serial data for sio_read) until `done` says so or the deadline passes; the
// failure text when the connection ended, else empty.
template <typename Done>
std::string awaitServer(NetPort &p, Clock::time_point deadline, Done done, bool *timedOut)
{
    *timedOut = false;
    while (!done()) {
        int error = 0;
        const Received r = receive(p, p.pending, &error);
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
        pfd.fd = p.socket;
        pfd.events = POLLIN;
        pollSockets(&pfd, left);
    }
    return {};
}

std::uint8_t rfcParity(int mode)
{
    switch (mode & 0x38) {
    case P_ODD:
        return serial::Rfc2217Session::ParityOdd;
    case P_EVEN:
        return serial::Rfc2217Session::ParityEven;
    case P_MRK:
        return serial::Rfc2217Session::ParityMark;
    case P_SPC:
        return serial::Rfc2217Session::ParitySpace;
    default:
        return serial::Rfc2217Session::ParityNone;
    }
}

} // namespace

bool isAddress(const std::string &device)
{
    return serial::looksLikeNetAddress(device);
}

bool isOpen(int port)
{
    return openPort(port) != nullptr;
}

void setConnectTimeout(int ms)
{
    g_connectTimeoutMs = std::max(1, ms);
}

int connectTimeout()
{
    return g_connectTimeoutMs;
}

int open(int port, const std::string &text)
{
    if (port < 1 || port > SIO_MAX_PORT)
        return SIO_BADPORT;
    if (g_ports[port])
        return failed(port, SIO_ALREADYOPEN, text, {});
    std::string why;
    const auto address = serial::parseNetAddress(text, &why);
    if (!address)
        return failed(port, SIO_OPENFAIL, text, "bad address: " + why);
    const std::string name = address->text();
    if (!startSockets())
        return failed(port, SIO_OPENFAIL, name, "the system's sockets did not start");

    const int timeoutMs = g_connectTimeoutMs;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(address->port);
    if (const int r = ::getaddrinfo(address->host.c_str(), service.c_str(), &hints, &found);
        r != 0) {
#ifdef _WIN32
        const std::string reason = errorText(r);
#else
        const std::string reason = r == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(r);
#endif
        return failed(port, SIO_NODEVICE, name,
                      "cannot resolve host " + address->host + ": " + reason +
                          ". Check the name, or give the server's address.");
    }
    Socket s = kNoSocket;
    int error = 0;
    for (const addrinfo *ai = found; ai && s == kNoSocket; ai = ai->ai_next) {
        s = connectOne(ai, deadline, &error);
        if (remainingMs(deadline) <= 0)
            break;
    }
    ::freeaddrinfo(found);
    if (s == kNoSocket) {
        std::string reason = errorText(error);
#ifdef _WIN32
        const bool timedOut = error == WSAETIMEDOUT;
#else
        const bool timedOut = error == ETIMEDOUT;
#endif
        if (timedOut)
            reason = "no answer within " + std::to_string(timeoutMs) + " ms";
        return failed(port, SIO_OPENFAIL, name,
                      "cannot connect to " + where(*address) + ": " + reason +
                          ". Check that the device server is on and its port is " +
                          std::to_string(address->port) + ".");
    }

    auto p = std::make_unique<NetPort>();
    p->address = *address;
    p->socket = s;
    if (address->kind == serial::NetAddress::Kind::Rfc2217) {
        // The server must take up COM-port control before a line can be set; a raw TCP port
        // or some other service answers nothing (or garbage) and is refused here.
        const std::string offers = p->session.start();
        const bool sent = sendAll(s, offers, deadline, &error);
        bool timedOut = false;
        const std::string lost =
            sent ? awaitServer(
                       *p, deadline,
                       [&p] { return p->session.comPortAccepted() || p->session.comPortRefused(); },
                       &timedOut)
                 : lostText(Received::Failed, error);
        std::string problem = lost;
        if (problem.empty() && timedOut)
            problem = "the server did not negotiate COM-port control (RFC 2217) within " +
                      std::to_string(timeoutMs) + " ms; if it is a raw TCP port, use tcp://" +
                      (address->host.find(':') != std::string::npos ? "[" + address->host + "]"
                                                                    : address->host) +
                      ":" + std::to_string(address->port);
        else if (problem.empty() && p->session.comPortRefused())
            problem = "the server refused COM-port control (RFC 2217); set its port to telnet "
                      "with rfc2217, or use tcp:// for a raw port";
        if (!problem.empty()) {
            closeSocket(s);
            return failed(port, SIO_OPENFAIL, name, where(*address) + ": " + problem + ".");
        }
    }
    g_ports[port] = std::move(p);
    sio_failureRecord(port) = SioFailure{};
    return SIO_OK;
}

int close(int port)
{
    NetPort *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    closeSocket(p->socket);
    g_ports[port].reset();
    return SIO_OK;
}

int setLine(int port, int baudCode, int mode)
{
    NetPort *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    const int rate = sio_baudForCode(baudCode);
    if (rate == 0 || (mode & ~0x3F) != 0)
        return SIO_BADPARM;
    if (p->address.kind == serial::NetAddress::Kind::Tcp) {
        p->baud = rate; // the server's own settings apply; the rate only times frames here
        return SIO_OK;
    }
    const auto dataBits = static_cast<std::uint8_t>(5 + (mode & 0x03));
    const std::uint8_t parity = rfcParity(mode);
    const std::uint8_t stop =
        (mode & STOP_2) ? serial::Rfc2217Session::StopTwo : serial::Rfc2217Session::StopOne;
    const int timeoutMs = g_connectTimeoutMs;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    p->session.clearAcks();
    int error = 0;
    if (!sendAll(p->socket,
                 serial::Rfc2217Session::setLine(static_cast<std::uint32_t>(rate), dataBits, parity,
                                                 stop),
                 deadline, &error))
        return failedOn(port, *p, SIO_IOERROR, lostText(Received::Failed, error));
    const auto &acks = p->session.acks();
    bool timedOut = false;
    const std::string lost = awaitServer(
        *p, deadline,
        [&acks] { return acks.baud && acks.dataBits && acks.parity && acks.stopBits; }, &timedOut);
    if (!lost.empty())
        return failedOn(port, *p, SIO_IOERROR, lost);
    const std::string asked = sio_describeLine(baudCode, mode);
    if (timedOut)
        return failedOn(port, *p, SIO_NOTSUPPORTED,
                        "the server did not confirm " + asked + " within " +
                            std::to_string(timeoutMs) + " ms");
    if (*acks.baud != static_cast<std::uint32_t>(rate) || *acks.dataBits != dataBits ||
        *acks.parity != parity || *acks.stopBits != stop)
        return failedOn(port, *p, SIO_NOTSUPPORTED,
                        "the server's port cannot take " + asked + " (it answered " +
                            std::to_string(*acks.baud) + " bit/s, " +
                            std::to_string(*acks.dataBits) + " data bits, parity code " +
                            std::to_string(*acks.parity) + ", stop code " +
                            std::to_string(*acks.stopBits) + ")");
    p->baud = rate;
    return SIO_OK;
}

int control(int port, int what, int on)
{
    NetPort *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    if (on != 0 && on != 1)
        return SIO_BADPARM;
    if (p->address.kind == serial::NetAddress::Kind::Tcp)
        return SIO_OK;
    using S = serial::Rfc2217Session;
    const std::uint8_t code = what == 0   ? S::NoFlowControl
                              : what == 1 ? (on ? S::DtrOn : S::DtrOff)
                                          : (on ? S::RtsOn : S::RtsOff);
    // Sent, never waited for: a server in front of a line without modem pins does not answer.
    int error = 0;
    if (!sendAll(p->socket, S::setControl(code),
                 Clock::now() + std::chrono::milliseconds(p->writeTimeoutMs), &error))
        return SIO_IOERROR;
    return SIO_OK;
}

int getbaud(int port)
{
    const NetPort *p = openPort(port);
    return p ? p->baud : SIO_BADPORT;
}

int getWriteTimeout(int port, int *timeout)
{
    const NetPort *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    if (!timeout)
        return SIO_BADPARM;
    *timeout = p->writeTimeoutMs;
    return SIO_OK;
}

int setWriteTimeout(int port, int timeout)
{
    NetPort *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    if (timeout < 0)
        return SIO_BADPARM;
    p->writeTimeoutMs = timeout;
    return SIO_OK;
}

int read(int port, char *buf, int len)
{
    NetPort *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    if (len < 0 || (len > 0 && !buf))
        return SIO_BADPARM;
    if (len == 0)
        return 0;
    if (p->pending.empty()) {
        int error = 0;
        const Received r = receive(*p, p->pending, &error);
        if (r == Received::Closed || r == Received::Failed) {
            failedOn(port, *p, SIO_IOERROR, lostText(r, error));
            return SIO_IOERROR;
        }
    }
    const std::size_t n = std::min(p->pending.size(), static_cast<std::size_t>(len));
    std::memcpy(buf, p->pending.data(), n);
    p->pending.erase(0, n);
    return static_cast<int>(n);
}

int write(int port, const char *buf, int len)
{
    NetPort *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    if (len < 0 || (len > 0 && !buf))
        return SIO_BADPARM;
    const bool raw = p->address.kind == serial::NetAddress::Kind::Tcp;
    const std::string bytes =
        raw ? std::string(buf, static_cast<std::size_t>(len))
            : serial::Rfc2217Session::escape(buf, static_cast<std::size_t>(len));
    int error = 0;
    std::size_t sent = 0;
    if (sendAll(p->socket, bytes, Clock::now() + std::chrono::milliseconds(p->writeTimeoutMs),
                &error, &sent))
        return len;
    if (error != 0 && sent == 0) {
        failedOn(port, *p, SIO_IOERROR, lostText(Received::Failed, error));
        return SIO_IOERROR;
    }
    // Part went out; on a Telnet line count only whole bytes of the caller's.
    return raw ? static_cast<int>(sent) : 0;
}

int fileDescriptor(int port)
{
#ifdef _WIN32
    (void)port;
    return -1;
#else
    const NetPort *p = openPort(port);
    return p ? p->socket : -1;
#endif
}

int portFor(const std::string &address)
{
    const auto wanted = serial::parseNetAddress(address);
    if (!wanted)
        return 0;
    for (int p = 1; p <= PortMap::kMaxPort; ++p) {
        const auto mapped = serial::parseNetAddress(PortMap::devicePath(p));
        if (mapped && mapped->text() == wanted->text())
            return p;
    }
    for (int p = PortMap::kMaxPort; p >= 1; --p) {
#ifdef _WIN32
        // Every number is a COM port on Windows; the address stands before it in this process.
        const bool free = !isAddress(PortMap::devicePath(p));
#else
        const bool free = PortMap::devicePath(p).empty();
#endif
        if (free) {
            PortMap::setProcessEntry(p, wanted->text());
            return p;
        }
    }
    return 0;
}

} // namespace sio_net
