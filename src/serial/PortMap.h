#pragma once

// Which device a port number stands for on POSIX systems. Every program of the project reads the
// same per-user store (organization "TMX27K", application "ports", group "Ports", keys "COM1" ..
// "COM100", value a device path). Ports without an entry use the default table:
//   COM1-COM16  = /dev/ttyUSB0-15
//   COM17-COM32 = /dev/ttyACM0-15
//   COM33-COM64 = /dev/ttyS0-31
// Ports 65-100 have no default device. On Windows port n is the system's COMn (\\.\COMn) and
// nothing is stored.
//
// The store is read once per process and again only when its file changed, so listing all ports
// costs one parse of the file, not one per port. A store that cannot be read (no permission, a
// FIFO or a folder in its place) leaves every number without a device, rather than letting a
// number silently stand for its default device when the user's map may say otherwise;
// readFailure() says why, and the serial library's failure text carries it.

#include <string>
#include <vector>

namespace PortMap {

constexpr int kMaxPort = 100;

// The path of this process's own entry, or from the store, or the default one, or an empty string
// (no device for that number).
std::string devicePath(int port);
std::string defaultDevicePath(int port);
// The device paths of ports 1..kMaxPort as devicePath() gives them (index 0 is unused), from one
// look at the store: for callers that go through every number.
std::vector<std::string> devicePaths();

// Writes or removes the store entry of a port (used by the virtual module's --com option). On
// failure, `error` (if given) says why.
bool setEntry(int port, const std::string &path, std::string *error = nullptr);
bool removeEntry(int port, std::string *error = nullptr);
std::string entry(int port); // the stored entry only, empty if none

// Why the store cannot be read ("the port map cannot be read: <file>: Permission denied; ..."),
// or empty when it can (or there is none).
std::string readFailure();

// Gives a port a device path for this process only; nothing is stored, so a program that opens a
// path given by its user (tmx27k-cli --port /dev/ttyUSB0) leaves the user's settings untouched,
// and two such programs started at once cannot take each other's numbers. It stands before the
// stored entry until the process ends or the entry is set to an empty path.
void setProcessEntry(int port, const std::string &path);

} // namespace PortMap
