#include "PortChoice.h"

#include "Files.h"
#include "Text.h"
#include "serial/NetLine.h"
#include "serial/PortMap.h"
#include "serial/PortName.h"

namespace production {

namespace {

PortChoice chosen(int port, std::string said = {})
{
    PortChoice c;
    c.port = port;
    c.said = std::move(said);
    return c;
}

PortChoice failed(std::string what, transport::Error error, std::string detail)
{
    PortChoice c;
    c.error = error;
    c.what = std::move(what);
    c.detail = std::move(detail);
    return c;
}

// The port number that `paths` (PortMap::devicePaths) give for a device, compared by its
// canonical path, else 0.
int mappedPort(const std::vector<std::string> &paths, const std::string &canonical)
{
    for (int p = 1; p <= PortMap::kMaxPort; ++p) {
        const std::string &path = paths[static_cast<std::size_t>(p)];
        if (!path.empty() && canonicalPath(path) == canonical)
            return p;
    }
    return 0;
}

// No port given: the window's saved port, with where it came from.
PortChoice savedPort(const PortChoiceSetup &setup)
{
    SerialLibrary &library = *setup.library;
    if (const std::string why = setup.savedUnreadable ? setup.savedUnreadable() : std::string();
        !why.empty())
        return failed("no port given", transport::Error::PortMissing,
                      "the window's saved port cannot be known: " + why +
                          "; nothing was opened (give --port)");
    const SavedPort saved = setup.saved ? setup.saved() : SavedPort{};
    const std::string name(trimmed(saved.name));
    if (const int n = numberOfPort(name)) {
        if (!portPresent(library, n))
            return failed("port", transport::Error::PortMissing,
                          "the saved port " + comPort(n) + " is not there; give --port");
        return chosen(n, "port " + comPort(n) + " (saved by the window)");
    }
    const std::optional<int> k = saved.position;
    if (!k && setup.changes)
        return failed("no port given and none saved", transport::Error::PortMissing,
                      "give --port (tmx27k-cli ports lists them)");
    const std::vector<int> ports = openablePorts(library);
    const int index = k.value_or(0);
    if (ports.empty()) {
        // Ports that are there but refuse this user look like no ports; say how to get in.
        for (int p = 1; p <= SIO_MAX_PORT; ++p)
            if (const SioFailure why = library.sio_lastFailure(p); why.code == SIO_NOPERMISSION)
                return failed("no port opens", transport::Error::PortPermission,
                              sio_failureText(why));
    }
    if (index < 0 || static_cast<std::size_t>(index) >= ports.size())
        return failed("no port", transport::Error::PortMissing,
                      ports.empty() ? "no port opens; give one with --port"
                                    : "the window's saved port is not there; give "
                                      "one with --port");
    const int port = ports[static_cast<std::size_t>(index)];
    return chosen(port, "port " + comPort(port) +
                            (k ? " (position " + std::to_string(index + 1) +
                                     " of the window's saved list of ports that open; no name "
                                     "saved)"
                               : " (the first port that opens; the window saved none)"));
}

} // namespace

PortChoice resolvePort(const PortChoiceSetup &setup, const std::optional<serial::PortName> &given)
{
    if (!given)
        return savedPort(setup);
    const serial::PortName &name = *given;
    const std::string &text = name.given;
    if (name.kind == serial::PortName::Kind::Number)
        return chosen(name.number);
    if (name.kind == serial::PortName::Kind::Address) {
        const int p = serial::portForAddress(name.address);
        if (p == 0)
            return failed(text, transport::Error::PortMissing, "no free port number");
        PortChoice c = chosen(p);
        c.temporaryPath = name.address.text();
        return c;
    }
    // A path: the port that the port map gives for it, or a free number mapped for this process
    // only. Nothing is written to the user's port map: a read must not change settings, and the
    // mapping stays for the whole run so that monitor can reopen the path after a pull.
    const std::string wanted = canonicalPath(name.path);
    if (wanted.empty())
        return failed(text, transport::Error::PortMissing, "no such device");
    const std::vector<std::string> paths = PortMap::devicePaths();
    if (const int p = mappedPort(paths, wanted))
        return chosen(p);
    for (int p = PortMap::kMaxPort; p >= 1; --p) {
        if (paths[static_cast<std::size_t>(p)].empty()) {
            PortMap::setProcessEntry(p, name.path);
            PortChoice c = chosen(p);
            c.temporaryPath = name.path;
            return c;
        }
    }
    return failed(text, transport::Error::PortMissing, "no free port number");
}

std::string comPort(int n)
{
    return "COM" + std::to_string(n);
}

int numberOfPort(std::string_view text)
{
    const auto name = serial::parsePortName(text);
    return name && name->kind == serial::PortName::Kind::Number ? name->number : 0;
}

std::vector<int> openablePorts(SerialLibrary &library)
{
    std::vector<int> ports;
    for (int p = 1; p <= SIO_MAX_PORT; ++p) {
        if (library.sio_open(p) == SIO_OK) {
            ports.push_back(p);
            library.sio_close(p);
        }
    }
    return ports;
}

bool portPresent(SerialLibrary &library, int port)
{
#ifdef _WIN32
    // \\.\COMn is no file to the file system: its opening says whether it is there.
    const int r = library.sio_open(port);
    if (r == SIO_OK)
        library.sio_close(port);
    return r != SIO_NODEVICE;
#else
    (void)library;
    const std::string path = PortMap::devicePath(port);
    return !path.empty() && fileKind(path) != FileKind::Missing;
#endif
}

std::string portKey(const serial::PortName &name)
{
    switch (name.kind) {
    case serial::PortName::Kind::Number:
        return comPort(name.number);
    case serial::PortName::Kind::Address: {
        // The number the port map gives this address, if any: COM5 and its address are one port.
        const int p = serial::mappedPortOf(name.address);
        return p > 0 ? comPort(p) : name.address.text();
    }
    case serial::PortName::Kind::Path:
        break;
    }
    const std::string canonical = canonicalPath(name.path);
    if (canonical.empty())
        return name.path; // not there now: opening it says so
    const int n = mappedPort(PortMap::devicePaths(), canonical);
    return n > 0 ? comPort(n) : canonical;
}

} // namespace production
