/*
 * Serves the metrics page with POSIX sockets and poll on a single thread. start() resolves the
 * address, listens on the first result that binds, reads back the bound port, creates a wake pipe
 * and starts serve(). The destructor writes one byte to that pipe to end serve(), joins the thread
 * and closes the descriptors. serve() keeps up to kConnections clients and takes each through the
 * same steps: read the request until its headers end, build the whole response, send it and close.
 * Every client's deadline starts when it is accepted.
 */
#include "MetricsServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace monitor {

namespace {

// A request longer than this is no scrape.
constexpr std::size_t kLongestRequest = 8192;
// The deadline covers both receiving the request and sending the answer, counted from accept.
constexpr auto kRequestTime = std::chrono::seconds(5);

// `out` stays empty until the whole response is built, and that switch moves the client from
// polling for input to polling for output; `sent` is how much of `out` has gone.
struct Client
{
    int fd = -1;
    std::string in, out;
    std::size_t sent = 0;
    std::chrono::steady_clock::time_point deadline;
};

// Also sets close-on-exec, so child processes do not inherit the sockets.
void nonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

std::string response(const char *status, const char *type, const std::string &body)
{
    // Content-Length together with Connection: close means one response per connection, after
    // which the server closes it.
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

} // namespace

std::unique_ptr<MetricsServer> MetricsServer::start(const std::string &address,
                                                    std::function<std::string()> page,
                                                    std::string &error)
{
    std::string host = "127.0.0.1", port = address;
    if (const auto colon = address.rfind(':'); colon != std::string::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV makes the port digits only; a service name is refused.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (const int e =
            ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
        e != 0) {
        error = address + ": " + ::gai_strerror(e);
        return nullptr;
    }
    int fd = -1;
    error.clear();
    // Resolved addresses are tried in order until one binds and listens; if none does, `error`
    // holds the message of the last failure.
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0)
            continue;
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 16) != 0) {
            error = address + ": " + std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        if (error.empty())
            error = address + ": no address to listen on";
        return nullptr;
    }
    nonBlocking(fd);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
    // With port 0 the system chooses a port, and reading it back here is what port() reports.
    const int boundPort =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(bound).sin6_port
                                          : reinterpret_cast<sockaddr_in &>(bound).sin_port);
    // The pipe lets the destructor wake serve() out of poll; both ends are non-blocking, so the
    // destructor's write never blocks.
    int wake[2];
    if (::pipe(wake) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    nonBlocking(wake[0]);
    nonBlocking(wake[1]);
    auto server =
        std::unique_ptr<MetricsServer>(new MetricsServer(fd, wake[1], boundPort, std::move(page)));
    // The constructor takes only the pipe's write end, so the read end is stored here, before the
    // thread that polls it starts.
    server->m_wake[0] = wake[0];
    // The thread keeps a raw pointer; the destructor joins it before the object is freed.
    server->m_thread = std::thread([s = server.get()] { s->serve(); });
    return server;
}

MetricsServer::MetricsServer(int listener, int wake, int port, std::function<std::string()> page)
    : m_listener(listener), m_wake{-1, wake}, m_port(port), m_page(std::move(page))
{}

MetricsServer::~MetricsServer()
{
    const char stop = 0;
    // One byte makes the pipe's read end readable, and serve() leaves its loop on the next poll.
    [[maybe_unused]] const auto ignored = ::write(m_wake[1], &stop, 1);
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void MetricsServer::serve()
{
    std::vector<Client> clients;
    for (;;) {
        // The pipe is always entry 0; the listener is entry 1 only while there is room; clients
        // start at `first`.
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}};
        // A full house takes no new connection: the others wait in the listen queue.
        if (clients.size() < kConnections)
            fds.push_back({m_listener, POLLIN, 0});
        const std::size_t first = fds.size();
        for (const Client &c : clients)
            fds.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
        ::poll(fds.data(), fds.size(), 500);
        if (fds[0].revents)
            break;
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client &c = clients[i];
            const short events = fds[first + i].revents;
            // A client past its deadline, or with a socket error, is closed without an answer.
            bool done = now > c.deadline || (events & (POLLERR | POLLNVAL)) != 0;
            if (!done && c.out.empty() && (events & (POLLIN | POLLHUP))) {
                char buffer[2048];
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    // A return of 0 means the peer closed. EAGAIN and EINTR are tried again at the
                    // next poll.
                    done = n == 0 || (errno != EAGAIN && errno != EINTR);
                } else {
                    c.in.append(buffer, static_cast<std::size_t>(n));
                    const auto end = c.in.find("\r\n\r\n");
                    // Once the headers end, or more than 8192 bytes have come, only the first line
                    // decides. "GET /metrics HTTP/1.1" and "GET /metrics?x=1 ..." get 200, while
                    // "GET /metricsx ..." gets 404. The page is built on this thread, so a slow
                    // callback holds back every other client.
                    if (end != std::string::npos || c.in.size() > kLongestRequest) {
                        const std::string line = c.in.substr(0, c.in.find("\r\n"));
                        const bool scrape = line.rfind("GET /metrics ", 0) == 0 ||
                                            line.rfind("GET /metrics?", 0) == 0;
                        c.out = scrape
                                    ? response("200 OK", "text/plain; version=0.0.4; charset=utf-8",
                                               m_page())
                                    : response("404 Not Found", "text/plain",
                                               "only GET /metrics is served here\n");
                    }
                }
            } else if (!done && !c.out.empty() && (events & POLLOUT)) {
                const ssize_t n =
                    ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
                if (n > 0)
                    c.sent += static_cast<std::size_t>(n);
                done = (n < 0 && errno != EAGAIN && errno != EINTR) || c.sent == c.out.size();
            }
            if (done) {
                ::close(c.fd);
                c.fd = -1;
            }
        }
        // Closed clients are removed only after the loop, so during it client i stays matched with
        // fds[first + i].
        std::erase_if(clients, [](const Client &c) { return c.fd < 0; });
        // At most one connection is accepted per round, and only when the listener was polled in
        // this round.
        if (first > 1 && (fds[1].revents & POLLIN) && clients.size() < kConnections) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd >= 0) {
                nonBlocking(fd);
                clients.push_back({fd, {}, {}, 0, now + kRequestTime});
            }
        }
    }
    // On stop, clients still open are closed without an answer.
    for (const Client &c : clients)
        ::close(c.fd);
}

} // namespace monitor
