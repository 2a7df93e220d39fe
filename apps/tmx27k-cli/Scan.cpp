// scan: parse, run the scan engine (transport/Scan.h), print what it found and, with --save,
// keep it as the window's port and rate.

#include "Cli.h"

#include "cliutil/Text.h"
#include "device/RegisterMap.h"
#include "device/SettingsStore.h"
#include "device/WindowSettings.h"
#include "production/PortChoice.h"
#include "transport/Scan.h"

#include <algorithm>

namespace cli {

namespace {

// Seconds with `decimals` digits, from the engine's microseconds.
std::string seconds(std::chrono::microseconds us, int decimals)
{
    // Divides the count by 1e6 and keeps `decimals` places, so 2500000 µs with 1 decimal gives
    // "2.5".
    return cliutil::fixed(static_cast<double>(us.count()) / 1e6, decimals);
}

// The position of `value` in `list`, -1 when it is not there.
int indexOf(const std::vector<int> &list, int value)
{
    const auto it = std::find(list.begin(), list.end(), value);
    // The iterator distance is the zero-based position, so finding 19200 in {9600, 19200} gives 1.
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

} // namespace

// Each callback below only prints, and the engine calls it while the scan is running; after the
// switch only a successful scan is left, and it is printed and, with --save, stored.
int cmdScan(Cli &c)
{
    if (!c.args.empty())
        return c.usage("scan takes no arguments");
    transport::ScanOptions options;
    options.station = c.station;
    options.tries = transport::scanTries(c.line.stopBits);
    // The engine polls the stop flag, and a stop ends the scan with Error::Interrupted, which the
    // switch reports as "stopped".
    options.stop = stopRequested;
    // A busy port is skipped with a note and the scan goes on with the others.
    options.busy = [&c](int port) {
        c.note("COM" + std::to_string(port) + " is busy; not scanned");
    };
    options.started = [&c](int ports, int tries, std::chrono::microseconds longest) {
        c.progress("scanning " + std::to_string(ports) + " port(s) at " + std::to_string(tries) +
                   " settings each, at most " + seconds(longest, 1) + " s");
    };
    options.rate = [&c](int baud, std::chrono::microseconds left) {
        c.progress("trying " + std::to_string(baud) + " bit/s (none, even, odd); about " +
                   seconds(left, 1) + " s left");
    };
    options.widened = [&c](std::chrono::microseconds longest) {
        c.progress("nothing found; trying again with wide reply windows for a busy module or "
                   "computer, at most " +
                   seconds(longest, 1) + " s");
    };
    // The scan runs on the system clock, and all timings it reports come back as microseconds.
    const transport::ScanResult found =
        transport::scan(c.library, transport::Clock::system(), options);
    switch (found.error) {
    case transport::Error::None:
        break;
    case transport::Error::PortMissing:
        return c.failError("scan", found.error, "no port opens");
    case transport::Error::Interrupted:
        return c.failError("scan", found.error, "stopped");
    // Any error besides PortMissing and Interrupted is reported as no answer, with the count of
    // ports scanned and the time spent.
    default:
        return c.failError("scan", found.error,
                           "no module answered on " + std::to_string(found.portsScanned) +
                               " port(s) (" + seconds(found.elapsed, 1) + " s)");
    }
    const int port = found.port;
    const transport::LineSettings &l = found.line;
    const std::string parity(transport::parityName(l.parity));
    const std::string portText = "COM" + std::to_string(port);
    // Without --json the result is one line: "COM", the port number, then baud, parity name and
    // stop bits, separated by spaces.
    if (c.json())
        c.printJson({{"port", portText},
                     {"path", sio_devicePath(port)},
                     {"baud", l.baud},
                     {"parity", parity},
                     {"stopBits", l.stopBits},
                     {"seconds", static_cast<double>(found.elapsed.count()) / 1e6}});
    else
        c.out << portText << ' ' << l.baud << ' ' << parity << ' ' << l.stopBits << "\n";
    c.progress("found " + portText + " at " + l.describe() + " in " + seconds(found.elapsed, 2) +
               " s");

    // With --save the found port and rate are looked up again in the window's own lists, so a port
    // that stopped opening after the scan is refused.
    if (c.isSet("save")) {
        // The window saves the port's name and, beside it, its index in the list of ports that
        // open, and the index of the rate in its list of rates; it keeps no parity.
        const int portIndex = indexOf(production::openablePorts(c.library), port);
        const int rateIndex = indexOf(device::windowBaudRates(), l.baud);
        // A port or rate missing from either list fails before any setting is written.
        if (portIndex < 0 || rateIndex < 0)
            return c.failError("scan --save", transport::Error::PortMissing,
                               portText + " is no longer in the window's port list");
        namespace ws = device::windowSettings;
        SettingsStore &store = SettingsStore::system();
        // The three writes run in order and stop at the first failure, so the values written
        // before it stay stored.
        if (!store.setValue(ws::kApplication, ws::kSection, ws::kComPortName, portText) ||
            !store.setValue(ws::kApplication, ws::kSection, ws::kComPort,
                            std::to_string(portIndex)) ||
            !store.setValue(ws::kApplication, ws::kSection, ws::kBaudrate,
                            std::to_string(rateIndex)))
            return c.failError(
                "scan --save", transport::Error::PortMissing,
                "the window's settings could not be saved; " +
                    (store.lastError().empty()
                         ? "check that " + SettingsStore::systemFolder() + " can be written"
                         : store.lastError()));
        c.progress("saved " + portText + " at " + std::to_string(l.baud) +
                   " bit/s as the window's port and rate");
        // Only the port and rate are saved, so a module found at a parity other than none needs
        // that parity chosen by hand.
        if (l.parity != transport::Parity::None)
            c.note("the window keeps no parity; choose " + parity + " there");
    }
    return ExitOk;
}

} // namespace cli
