/*
 * Resolves a port number to a device path from three layers: this process's own entries, then the
 * per-user settings store, then the fixed default table. devicePaths does the lookup for every
 * number at once: it asks the store for all keys in one call and copies the process entries under
 * their mutex. devicePath takes its single answer from that same full lookup. setEntry and
 * removeEntry write straight to the store, while process entries live only in memory.
 */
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
    // The number is offset into its band, so port 20 gives /dev/ttyACM3 (20 - 17) and port 33
    // gives /dev/ttyS0.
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

std::vector<std::string> devicePaths()
{
    std::vector<std::string> keys;
    for (int port = 1; port <= kMaxPort; ++port)
        keys.push_back(key(port));
    // An unreadable map gives no number its default device: the user's map may say otherwise.
    const bool readable = readFailure().empty();
    const std::vector<std::optional<std::string>> stored = store().values(keys);
    std::map<int, std::string> own;
    {
        ProcessEntries &entries = processEntries();
        const std::lock_guard lock(entries.mutex);
        // The map is copied so that the lookup loop below runs without holding the mutex.
        own = entries.paths;
    }
    // One slot more than kMaxPort lets the index equal the port number; slot 0 stays empty.
    std::vector<std::string> paths(kMaxPort + 1);
    for (int port = 1; port <= kMaxPort; ++port) {
        std::string &path = paths[static_cast<std::size_t>(port)];
        if (const auto it = own.find(port); it != own.end())
            path = it->second;
        else if (const auto &s = stored[static_cast<std::size_t>(port - 1)]; s && !s->empty())
            path = *s;
        else if (readable)
            path = defaultDevicePath(port);
    }
    return paths;
}

std::string devicePath(int port)
{
    if (port < 1 || port > kMaxPort)
        return {};
    // The whole map is resolved even for one port, so the single answer always matches what
    // devicePaths gives.
    return devicePaths()[static_cast<std::size_t>(port)];
}

std::string readFailure()
{
    // A file of other lines (a link to the wrong file) is no port map, not an empty one.
    std::string why = store().readFailure();
    if (why.empty())
        why = store().foreignContent();
    // The prefix is added only when there is a reason, so an empty result still means the map is
    // readable.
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
    // An empty path drops the process entry, so the stored or default path applies again.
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
