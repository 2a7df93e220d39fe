// Windows has no port map: port n is the system's COMn (\\.\COMn, which also reaches COM10 and
// above), and Device Manager is where a USB adapter's number is changed. The functions keep their
// POSIX meaning where one exists, so that the programs need no branches of their own: every
// number stands for its COM port, and nothing can be stored.

#include "serial/PortMap.h"

#include "serial/NetAddress.h"
#include "serial/sio.h"

#include <map>
#include <mutex>

namespace PortMap {

namespace {

// Network addresses given to numbers for this run (tmx27k-cli --port tcp://...).
struct ProcessEntries
{
    std::mutex mutex;
    std::map<int, std::string> addresses;
};

ProcessEntries &processEntries()
{
    static ProcessEntries entries;
    return entries;
}

} // namespace

std::string devicePath(int port)
{
    {
        ProcessEntries &own = processEntries();
        const std::lock_guard lock(own.mutex);
        if (const auto it = own.addresses.find(port); it != own.addresses.end())
            return it->second;
    }
    return defaultDevicePath(port);
}

std::vector<std::string> devicePaths()
{
    std::vector<std::string> paths(kMaxPort + 1);
    for (int port = 1; port <= kMaxPort; ++port)
        paths[static_cast<std::size_t>(port)] = devicePath(port);
    return paths;
}

std::string defaultDevicePath(int port)
{
    return port >= 1 && port <= kMaxPort ? sio_devicePath(port) : std::string();
}

bool setEntry(int port, const std::string &, std::string *error)
{
    if (error)
        *error = "COM" + std::to_string(port) +
                 ": Windows has no port map; change a port's number in Device Manager";
    return false;
}

bool removeEntry(int port, std::string *error)
{
    return setEntry(port, {}, error);
}

std::string entry(int)
{
    return {};
}

std::string readFailure()
{
    return {};
}

// A device path given for one run cannot be put behind a number: the Win32 backend opens \\.\COMn
// only. A network address can: the library connects to it instead.
void setProcessEntry(int port, const std::string &path)
{
    if (port < 1 || port > kMaxPort || (!path.empty() && !serial::looksLikeNetAddress(path)))
        return;
    ProcessEntries &own = processEntries();
    const std::lock_guard lock(own.mutex);
    if (path.empty())
        own.addresses.erase(port);
    else
        own.addresses[port] = path;
}

} // namespace PortMap
