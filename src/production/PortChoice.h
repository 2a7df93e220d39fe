#pragma once

// Which port a command opens: the one given (COMn, n, or a device path), or without one the port
// the window saved. The saved port is taken by its name; its position in the window's list of
// ports that open is used only when no name was saved, as positions move when adapters come and
// go and another position may be another module's port. Nothing is printed: the choice, or what
// went wrong, comes back for the caller to say.

#include "serial/PortName.h"
#include "serial/SerialLibrary.h"
#include "transport/Errors.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace production {

// What the window saved about its port.
struct SavedPort
{
    std::string name;            // "COM41"; empty: none saved (older files and windows)
    std::optional<int> position; // in the window's list of ports that open; none: not saved
};

struct PortChoiceSetup
{
    SerialLibrary *library = nullptr;
    std::function<SavedPort()> saved; // read only when no port is given
    // Why the window's settings cannot be read (naming the file), asked only when no port is
    // given; empty when they can. Then nothing is known of the saved port, and no other port
    // may stand in for it.
    std::function<std::string()> savedUnreadable;
    // The command changes a module: without a port given or saved it opens none (a read may
    // take the first port that opens; a write must not go to whatever module answers there).
    bool changes = false;
};

struct PortChoice
{
    int port = 0;
    // A device path given by the user, mapped to `port` for this process only.
    std::string temporaryPath;
    // A saved port: which it is and why, one line for standard error.
    std::string said;

    // No port chosen: `error` for `what`, with `detail` (empty: the error's own text).
    transport::Error error = transport::Error::None;
    std::string what;
    std::string detail;

    bool chosen() const { return error == transport::Error::None; }
};

// The port given (parsed from the user's text), or without one the saved port.
PortChoice resolvePort(const PortChoiceSetup &setup, const std::optional<serial::PortName> &given);

// "COMn".
std::string comPort(int n);
// COMn or n (blanks around it allowed): the number n, else 0.
int numberOfPort(std::string_view text);
// Ports 1..100 that open now, in order: the window's port list.
std::vector<int> openablePorts(SerialLibrary &library);
// A device is there for the port (nothing is opened on POSIX).
bool portPresent(SerialLibrary &library, int port);
// One port's name in one form, so that a port named twice in two forms (COM41, 41, a path the
// port map gives COM41 for) is seen as one: "COMn", the device's own path when no number maps to
// it, or the address in its one written form.
std::string portKey(const serial::PortName &name);

} // namespace production
