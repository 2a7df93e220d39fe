/*
 * Binds a listening loopback socket and, when given a serve function, runs an accept loop on a
 * thread of its own. The destructor sets m_stop and joins that thread before closing the listener.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

LoopbackServer::LoopbackServer(std::function<void(int)> serve, int connections, int backlog)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(m_fd, backlog);
    ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &size);
    // sin_port was zero for bind, so the kernel chose the port; getsockname wrote that choice back
    // into the address.
    port = ntohs(a.sin_port);
    if (!serve)
        return;
    m_thread = std::thread([this, serve = std::move(serve), connections] {
        // Polled, so that the destructor ends the wait whether or not a client ever comes.
        for (int accepted = 0; !m_stop && (connections == 0 || accepted < connections);) {
            pollfd p{m_fd, POLLIN, 0};
            // The 50 ms wait bounds how long the destructor's join waits once m_stop is set.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                continue;
            ++accepted;
            serve(c);
            ::close(c);
        }
    });
}

LoopbackServer::~LoopbackServer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_fd);
}
