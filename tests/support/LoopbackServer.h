#pragma once

// A small TCP server on 127.0.0.1 and a free port, for tests that need a peer that answers
// wrongly on purpose (a device server that hangs up, a gateway that replies to another request).
// A thread accepts connections one after the other and hands each to `serve` (given the accepted
// socket), closing it when `serve` returns. At most `connections` are accepted (0: no limit).
// Without `serve` nobody accepts: connections wait in a queue of `backlog` places, then hang.

#include <atomic>
#include <functional>
#include <thread>

class LoopbackServer
{
public:
    explicit LoopbackServer(std::function<void(int)> serve, int connections = 0, int backlog = 4);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    int port = 0;

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
