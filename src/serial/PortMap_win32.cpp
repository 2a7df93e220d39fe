// Windows has no port map: port n is the system's COMn (\\.\COMn, which also reaches COM10 and
// above), and Device Manager is where a USB adapter's number is changed. The functions keep their
// POSIX meaning where one exists, so that the programs need no branches of their own: every
// number stands for its COM port, and nothing can be stored.

#include "serial/PortMap.h"

#include "serial/sio.h"

namespace PortMap {

std::string devicePath(int port)
{
    return defaultDevicePath(port);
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
// only.
void setProcessEntry(int, const std::string &) {}

} // namespace PortMap
