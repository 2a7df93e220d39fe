/*
 * Serves Modbus TCP clients through the same request path as the serial line. It listens on a host
 * and port and is driven by the caller's poll loop. For each client it reassembles MBAP frames and
 * hands each one, as an RTU frame with CRC, to the answer callback. The chunks that come back are
 * merged, their CRC is checked and stripped, and the reply is wrapped in MBAP again. It is then
 * queued until the last chunk's start time has passed. The caller calls addPollFds before poll,
 * then serve with the same vector and the index where these entries start, then writeDue; deadline
 * tells when the next queued reply falls due.
 */
#include "sim/ModbusTcpServer.h"

#include "rtu/Mbap.h"
#include "serial/NetAddress.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {

// Bytes a client may send without a whole ADU among them before it is cut off.
constexpr std::size_t kMaxInput = 4 * mbap::kMaxAdu;
// Clients at once; a further one is refused (closed at once).
constexpr std::size_t kMaxClients = 16;

// The unit identifier a reply carries back, and the station the modules hear.
std::uint8_t stationFor(std::uint8_t unit)
{
    // Unit 0xFF reaches the modules as station 0; any other unit passes through as the station
    // number. serve puts the client's own unit back into the reply.
    return unit == 0xFF ? 0 : unit;
}

} // namespace

ModbusTcpServer::~ModbusTcpServer()
{
    // Closing here releases the listening socket, every client and the replies still queued.
    close();
}

bool ModbusTcpServer::listen(const std::string &hostPort, std::string &error)
{
    // The same host and port rules as the tool's own addresses.
    const auto address = serial::parseNetAddress("tcp://" + hostPort, &error);
    // parseNetAddress refuses port 0, so that case is checked again by validating the host with
    // port 1. "localhost:0" passes, and the kernel then picks a free port.
    if (!address) {
        // Port 0 is no port to connect to, but one to listen on.
        const std::size_t colon = hostPort.rfind(':');
        if (colon == std::string::npos || hostPort.substr(colon + 1) != "0" ||
            !serial::parseNetAddress("tcp://" + hostPort.substr(0, colon) + ":1")) {
            error = "expected HOST:PORT (a host name or address and a port 0..65535)";
            return false;
        }
    }
    const std::size_t colon = hostPort.rfind(':');
    std::string host = hostPort.substr(0, colon);
    // Brackets are stripped from an IPv6 literal such as [::1], because getaddrinfo wants the bare
    // address.
    if (host.size() > 1 && host.front() == '[')
        host = host.substr(1, host.size() - 2);
    const std::string port = hostPort.substr(colon + 1);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_PASSIVE gives wildcard addresses for an empty host. AI_NUMERICSERV skips the service
    // lookup, since the port is a number.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (const int r = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); r != 0) {
        error = "cannot resolve " + host + ": " + ::gai_strerror(r);
        return false;
    }
    int fd = -1;
    // Each resolved address is tried until one both binds and listens. error keeps the strerror
    // text of the last failure.
    for (const addrinfo *ai = found; ai && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      ai->ai_protocol);
        if (fd < 0)
            continue;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 8) != 0) {
            error = std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    // When socket() failed for every address, no error text was stored, hence the fallback
    // message.
    if (fd < 0) {
        if (error.empty())
            error = "no address to listen on";
        error = "cannot listen on " + hostPort + ": " + error;
        return false;
    }
    // The bound address is read back so that port 0 shows the port the kernel chose. IPv6 hosts
    // are put in brackets, as in [::1]:40123.
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size);
    std::array<char, NI_MAXHOST> name{};
    std::array<char, NI_MAXSERV> service{};
    ::getnameinfo(reinterpret_cast<sockaddr *>(&bound), size, name.data(), name.size(),
                  service.data(), service.size(), NI_NUMERICHOST | NI_NUMERICSERV);
    const std::string boundHost = name.data();
    m_where = (boundHost.find(':') != std::string::npos ? "[" + boundHost + "]" : boundHost) + ":" +
              service.data();
    m_listen = fd;
    return true;
}

void ModbusTcpServer::addPollFds(std::vector<pollfd> &fds) const
{
    if (m_listen < 0)
        return;
    // The listening socket comes first, then one entry per client in m_clients order; serve reads
    // the entries in this layout, starting at the index first.
    fds.push_back({m_listen, POLLIN, 0});
    for (const Client &c : m_clients)
        fds.push_back({c.fd, POLLIN, 0});
}

void ModbusTcpServer::serve(const std::vector<pollfd> &fds, std::size_t first, TimePoint now,
                            const Answer &answer,
                            const std::function<void(const std::string &)> &log)
{
    if (m_listen < 0 || first >= fds.size())
        return;
    // The clients as they were when the descriptors were taken.
    std::vector<int> ready;
    // The ready clients are collected before accepting, because accept4 adds clients that have no
    // entry in fds.
    for (std::size_t i = first + 1; i < fds.size(); ++i)
        if (fds[i].revents != 0)
            ready.push_back(fds[i].fd);
    if (fds[first].revents & POLLIN) {
        // The listening socket is non-blocking, so accepting repeats until accept4 fails, which it
        // does once no connection is waiting.
        for (;;) {
            const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0)
                break;
            // From the 16th client on, a further connection is accepted and closed at once rather
            // than left waiting.
            if (m_clients.size() >= kMaxClients) {
                ::close(c);
                log("Modbus TCP: client refused (" + std::to_string(kMaxClients) +
                    " connected already)");
                continue;
            }
            // TCP_NODELAY turns off Nagle's algorithm, so the small, timed replies are not held
            // back.
            const int on = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            m_clients.push_back({c, {}});
            log("Modbus TCP: client connected");
        }
    }
    for (const int fd : ready) {
        // Clients are looked up by descriptor, and a descriptor no longer in m_clients is skipped.
        const auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                     [fd](const Client &c) { return c.fd == fd; });
        if (it == m_clients.end())
            continue;
        std::array<std::uint8_t, 1024> buffer{};
        bool gone = false;
        // Reading goes on until the socket would block. n == 0 means the peer closed, and an error
        // other than EAGAIN, EWOULDBLOCK or EINTR ends the client. EINTR also ends the loop,
        // keeping what was read.
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                it->input.insert(it->input.end(), buffer.begin(), buffer.begin() + n);
                continue;
            }
            gone = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            break;
        }
        // One read can hold several ADUs, so parsing repeats until only a partial frame, or
        // nothing, is left.
        for (;;) {
            const mbap::Adu adu = mbap::parse(it->input);
            if (adu.state == mbap::Adu::State::Bad) {
                log("Modbus TCP: not a Modbus TCP frame; connection closed");
                gone = true;
                break;
            }
            if (adu.state == mbap::Adu::State::NeedMore)
                break;
            const std::uint8_t unit = adu.unitAndPdu[0];
            rtu::Frame request(adu.unitAndPdu.begin(), adu.unitAndPdu.end());
            request[0] = stationFor(unit);
            const std::uint16_t transaction = adu.transaction;
            // The ADU is removed from the input before answering, using the size the parser
            // reported.
            it->input.erase(it->input.begin(),
                            it->input.begin() + static_cast<std::ptrdiff_t>(adu.size));
            // The modules see the frame the request stands for, and answer as on their line.
            rtu::Frame reply;
            std::chrono::microseconds at{0};
            // The request goes through the same answer and fault shaping as on the line. All
            // chunks, garbage included, are joined into one reply, which falls due at the start
            // time of the last chunk.
            for (const Chunk &chunk : answer(rtu::withCrc(request))) {
                reply.insert(reply.end(), chunk.bytes.begin(), chunk.bytes.end());
                at = std::max(at, chunk.at);
            }
            // TCP delivers what was sent or nothing: a reply the faults broke is not sent.
            if (reply.size() < 4 || !rtu::crcOk(reply))
                continue;
            // Split pieces are whole again here. Only their timing remains, and the client's unit
            // replaces the station.
            reply.resize(reply.size() - 2);
            reply[0] = unit;
            // The transaction identifier of the request goes back with the reply.
            m_pending.push_back({fd, now + at, mbap::wrap(transaction, reply)});
        }
        // More than four maximum ADUs of buffered input, after every whole frame has been taken,
        // cuts the client off.
        if (!gone && it->input.size() > kMaxInput)
            gone = true;
        if (gone) {
            // drop also discards this client's queued replies. It erases the client, so the
            // iterator is not used after this.
            drop(fd);
            log("Modbus TCP: client disconnected");
        }
    }
}

void ModbusTcpServer::writeDue(TimePoint now)
{
    // Replies that are due are sent in queue order; the others stay queued.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        // A reply is small; a client that does not take it loses it.
        ::send(it->fd, it->bytes.data(), it->bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // Each reply is erased whether send succeeded or not. MSG_NOSIGNAL keeps a closed peer
        // from raising SIGPIPE, and MSG_DONTWAIT keeps a full socket from blocking the loop.
        it = m_pending.erase(it);
    }
}

std::optional<ModbusTcpServer::TimePoint> ModbusTcpServer::deadline() const
{
    // The earliest due time among the queued replies, or empty when the queue is empty.
    std::optional<TimePoint> next;
    for (const Pending &p : m_pending)
        if (!next || p.due < *next)
            next = p.due;
    return next;
}

void ModbusTcpServer::drop(int fd)
{
    // Queued replies are removed before the descriptor is closed, so none is later sent to a
    // number that a new connection may get.
    std::erase_if(m_pending, [fd](const Pending &p) { return p.fd == fd; });
    std::erase_if(m_clients, [fd](const Client &c) { return c.fd == fd; });
    ::close(fd);
}

void ModbusTcpServer::close()
{
    // Each drop removes the front client, so the loop ends once every client is closed.
    while (!m_clients.empty())
        drop(m_clients.front().fd);
    if (m_listen >= 0)
        ::close(m_listen);
    // -1 marks the server as not listening; addPollFds and serve then do nothing, and calling
    // close again is harmless.
    m_listen = -1;
}

} // namespace sim
