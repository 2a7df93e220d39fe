#pragma once

// A small HTTP server for one page: GET /metrics answers with the page its callback makes, every
// other request gets 404. One thread of its own serves a few connections at a time (more wait in
// the listen queue) and gives each a few seconds to send its request, so that a slow or stuck
// client never holds the monitor: the reading loop does not wait for it at all.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace monitor {

class MetricsServer
{
public:
    static constexpr int kConnections = 4;

    // Listens on `address` ("HOST:PORT", "PORT" alone on 127.0.0.1; port 0: one the system
    // chooses). Null with `error` set when it cannot.
    static std::unique_ptr<MetricsServer>
    start(const std::string &address, std::function<std::string()> page, std::string &error);
    ~MetricsServer();
    MetricsServer(const MetricsServer &) = delete;
    MetricsServer &operator=(const MetricsServer &) = delete;

    int port() const { return m_port; }

private:
    MetricsServer(int listener, int wake, int port, std::function<std::string()> page);
    void serve();

    int m_listener;
    int m_wake[2];
    int m_port;
    std::function<std::string()> m_page;
    std::thread m_thread;
};

} // namespace monitor
