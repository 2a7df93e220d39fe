#include "serial/PortMap.h"

#include "config/UserSettings.h"

#include <map>
#include <mutex>

namespace PortMap {

namespace {

std::string key(int port)
{
    return "Ports/COM" + std::to_string(port);
}

config::UserSettings &store()
{
    static config::UserSettings settings("TMX27K", "ports");
    return settings;
}

struct ProcessEntries
{
    std::mutex mutex;
    std::map<int, std::string> paths;
};

ProcessEntries &processEntries()
{
    static ProcessEntries entries;
    return entries;
}

} // namespace

std::string defaultDevicePath(int port)
{
    if (port >= 1 && port <= 16)
        return "/dev/ttyUSB" + std::to_string(port - 1);
    if (port >= 17 && port <= 32)
        return "/dev/ttyACM" + std::to_string(port - 17);
    if (port >= 33 && port <= 64)
        return "/dev/ttyS" + std::to_string(port - 33);
    return {};
}

std::string entry(int port)
{
    if (port < 1 || port > kMaxPort)
        return {};
    return store().value(key(port)).value_or(std::string());
}

std::string devicePath(int port)
{
    if (port < 1 || port > kMaxPort)
        return {};
    {
        ProcessEntries &own = processEntries();
        const std::lock_guard lock(own.mutex);
        if (const auto it = own.paths.find(port); it != own.paths.end())
            return it->second;
    }
    std::string stored = entry(port);
    if (!stored.empty())
        return stored;
    return readFailure().empty() ? defaultDevicePath(port) : std::string();
}

std::string readFailure()
{
    // A file of other lines (a link to the wrong file) is no port map, not an empty one.
    std::string why = store().readFailure();
    if (why.empty())
        why = store().foreignContent();
    return why.empty() ? why : "the port map cannot be read: " + why;
}

bool setEntry(int port, const std::string &path, std::string *error)
{
    return store().setValue(key(port), path, error);
}

void setProcessEntry(int port, const std::string &path)
{
    if (port < 1 || port > kMaxPort)
        return;
    ProcessEntries &own = processEntries();
    const std::lock_guard lock(own.mutex);
    if (path.empty())
        own.paths.erase(port);
    else
        own.paths[port] = path;
}

bool removeEntry(int port, std::string *error)
{
    return store().remove(key(port), error);
}

} // namespace PortMap
