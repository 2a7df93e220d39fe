#pragma once

// The virtual module's Modbus TCP side (--modbus-tcp HOST:PORT): a listening socket and its
// clients, served from the module's one poll loop. Each request ADU is handed to the modules as
// the RTU frame it stands for (unit identifier as station; 255, "this device", as station 0, which
// the module answers); the reply goes back with the request's transaction and unit identifiers,
// after the delay its faults give it. A module that stays silent sends nothing, as a device does.

#include "rtu/Rtu.h"
#include "serial/Clock.h"
#include "sim/FaultInjector.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>

namespace sim {

class ModbusTcpServer
{
public:
    using TimePoint = serial::Clock::TimePoint;
    // The modules' answer to a request frame: chunks from the request's end, as on the wire.
    using Answer = std::function<std::vector<Chunk>(const rtu::Frame &request)>;

    ModbusTcpServer() = default;
    ~ModbusTcpServer();
    ModbusTcpServer(const ModbusTcpServer &) = delete;
    ModbusTcpServer &operator=(const ModbusTcpServer &) = delete;

    // "HOST:PORT" (port 0: one the system chooses). False with `error` saying why.
    bool listen(const std::string &hostPort, std::string &error);
    bool listening() const { return m_listen >= 0; }
    // "127.0.0.1:5020", the port as bound.
    const std::string &where() const { return m_where; }

    // Appends the descriptors to poll; serve() takes the same vector from `first` on.
    void addPollFds(std::vector<pollfd> &fds) const;
    // Accepts, reads requests and queues their replies; `log` gets one line per event.
    void serve(const std::vector<pollfd> &fds, std::size_t first, TimePoint now,
               const Answer &answer, const std::function<void(const std::string &)> &log);
    void writeDue(TimePoint now);
    std::optional<TimePoint> deadline() const;
    void close();

private:
    struct Client
    {
        int fd = -1;
        rtu::Frame input;
    };
    struct Pending
    {
        int fd;
        TimePoint due;
        rtu::Frame bytes;
    };

    void drop(int fd);

    int m_listen = -1;
    std::string m_where;
    std::vector<Client> m_clients;
    std::vector<Pending> m_pending;
};

} // namespace sim
