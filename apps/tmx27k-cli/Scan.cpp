// scan: parse, run the scan engine (transport/Scan.h), print what it found and, with --save,
// keep it as the window's port and rate.

#include "Cli.h"

#include "device/SettingsStore.h"
#include "device/WindowSettings.h"
#include "transport/Scan.h"

#include <QJsonObject>

namespace cli {

namespace {

double seconds(std::chrono::microseconds us)
{
    return static_cast<double>(us.count()) / 1e6;
}

} // namespace

int cmdScan(Cli &c)
{
    if (!c.args.isEmpty())
        return c.usage(QStringLiteral("scan takes no arguments"));
    transport::ScanOptions options;
    options.station = c.station;
    options.tries = transport::scanTries(c.line.stopBits);
    options.stop = stopRequested;
    options.busy = [&c](int port) {
        c.note(QStringLiteral("COM%1 is busy; not scanned").arg(port));
    };
    options.started = [&c](int ports, int tries, std::chrono::microseconds longest) {
        c.progress(QStringLiteral("scanning %1 port(s) at %2 settings each, at most %3 s")
                       .arg(ports)
                       .arg(tries)
                       .arg(seconds(longest), 0, 'f', 1));
    };
    options.rate = [&c](int baud, std::chrono::microseconds left) {
        c.progress(QStringLiteral("trying %1 bit/s (none, even, odd); about %2 s left")
                       .arg(baud)
                       .arg(seconds(left), 0, 'f', 1));
    };
    const transport::ScanResult found =
        transport::scan(c.library, transport::Clock::system(), options);
    switch (found.error) {
    case transport::Error::None:
        break;
    case transport::Error::PortMissing:
        return c.failError(QStringLiteral("scan"), found.error, QStringLiteral("no port opens"));
    case transport::Error::Interrupted:
        return c.failError(QStringLiteral("scan"), found.error, QStringLiteral("stopped"));
    default:
        return c.failError(QStringLiteral("scan"), found.error,
                           QStringLiteral("no module answered on %1 port(s) (%2 s)")
                               .arg(found.portsScanned)
                               .arg(seconds(found.elapsed), 0, 'f', 1));
    }
    const int port = found.port;
    const transport::LineSettings &l = found.line;
    const QString parity = QString::fromUtf8(transport::parityName(l.parity));
    const QString portText = QStringLiteral("COM%1").arg(port);
    if (c.json())
        c.printJson({{QStringLiteral("port"), portText},
                     {QStringLiteral("path"), QString::fromStdString(sio_devicePath(port))},
                     {QStringLiteral("baud"), l.baud},
                     {QStringLiteral("parity"), parity},
                     {QStringLiteral("stopBits"), l.stopBits},
                     {QStringLiteral("seconds"), seconds(found.elapsed)}});
    else
        c.out << portText << ' ' << l.baud << ' ' << parity << ' ' << l.stopBits << "\n";
    c.progress(QStringLiteral("found %1 at %2 in %3 s")
                   .arg(portText, QString::fromStdString(l.describe()))
                   .arg(seconds(found.elapsed), 0, 'f', 2));

    if (c.isSet("save")) {
        // The window saves the index of the port in its list of ports that open, and the index
        // of the rate in its list of rates; it keeps no parity.
        const int portIndex = static_cast<int>(c.openablePorts().indexOf(port));
        const int rateIndex = static_cast<int>(Cli::windowRates().indexOf(l.baud));
        if (portIndex < 0 || rateIndex < 0)
            return c.failError(
                QStringLiteral("scan --save"), transport::Error::PortMissing,
                QStringLiteral("%1 is no longer in the window's port list").arg(portText));
        namespace ws = device::windowSettings;
        SettingsStore &store = SettingsStore::system();
        if (!store.setValue(ws::kApplication, ws::kSection, ws::kComPort,
                            std::to_string(portIndex)) ||
            !store.setValue(ws::kApplication, ws::kSection, ws::kBaudrate,
                            std::to_string(rateIndex)))
            return c.failError(
                QStringLiteral("scan --save"), transport::Error::PortMissing,
                QStringLiteral("the window's settings could not be saved; check that "
                               "~/.config/TMX27K can be written"));
        c.progress(QStringLiteral("saved %1 at %2 bit/s as the window's port and rate")
                       .arg(portText)
                       .arg(l.baud));
        if (l.parity != transport::Parity::None)
            c.note(QStringLiteral("the window keeps no parity; choose %1 there").arg(parity));
    }
    return ExitOk;
}

} // namespace cli
