// scan: every openable port tries the line settings at the same time, in one poll() loop over
// the ports' descriptors. A try writes one read request and waits for as long as the request
// and the reply take on the wire, plus the 3.5-character gap and an allowance for the module's
// turnaround and the adapter's latency; it succeeds on a frame with a good CRC and the right
// function (an exception reply counts), and a second read at the same settings confirms it.

#include "Cli.h"

#include "codec/CodecQt.h"
#include "device/SettingsStore.h"
#include "device/WindowSettings.h"

#include <QJsonObject>
#include <algorithm>

#ifndef _WIN32
#include <poll.h>
#include <time.h>
#endif

namespace cli {

namespace {

using transport::LineSettings;
using transport::Parity;

// Rates in order of likelihood: the factory rate first, then the usual upgrades, then the slow
// ones. 43000 and 56000 bit/s, which the module offers, have no termios constant.
const int kRates[] = {9600, 19200, 38400, 115200, 57600, 4800, 2400, 1200};
const Parity kParities[] = {Parity::None, Parity::Even, Parity::Odd};
constexpr qint64 kTurnaroundAllowanceUs = 25000;

struct PortScan
{
    int port = 0;
    int tryIndex = -1;
    bool confirming = false;
    bool done = false;
    qint64 deadline = 0;
    QByteArray received;
};

qint64 tryWaitUs(const LineSettings &l, const rtu::Frame &request)
{
    const auto chars = static_cast<qint64>(request.size() + rtu::replyLength(request));
    return l.wireTimeUs(chars) + l.t35Us() + kTurnaroundAllowanceUs;
}

} // namespace

int cmdScan(Cli &c)
{
    if (!c.args.isEmpty())
        return c.usage(QStringLiteral("scan takes no arguments"));
    QList<LineSettings> tries;
    for (const int rate : kRates)
        for (const Parity p : kParities)
            if (LineSettings{rate, p, c.line.stopBits}.baudCode() >= 0)
                tries << LineSettings{rate, p, c.line.stopBits};

    transport::Clock &clock = transport::Clock::system();
    QList<PortScan> ports;
    for (int p = 1; p <= SIO_MAX_PORT; ++p) {
        const int r = c.library.sio_open(p);
        if (r == SIO_OK) {
            c.library.sio_flowctrl(p, 0);
            c.library.sio_DTR(p, 1);
            c.library.sio_RTS(p, 1);
            PortScan s;
            s.port = p;
            ports << s;
        } else if (r == SIO_BUSY) {
            c.note(QStringLiteral("COM%1 is busy; not scanned").arg(p));
        }
    }
    auto closeAll = [&] {
        for (const PortScan &s : ports)
            c.library.sio_close(s.port);
    };
    if (ports.isEmpty())
        return c.failError(QStringLiteral("scan"), transport::Error::PortMissing,
                           QStringLiteral("no port opens"));

    const rtu::Frame requestFrame = rtu::readRequest(c.station, 0);
    const QByteArray request = codec::toByteArray(requestFrame);

    qint64 totalUs = 0;
    for (const LineSettings &l : tries)
        totalUs += tryWaitUs(l, requestFrame);
    c.progress(QStringLiteral("scanning %1 port(s) at %2 settings each, at most %3 s")
                   .arg(ports.size())
                   .arg(tries.size())
                   .arg(static_cast<double>(totalUs) / 1e6, 0, 'f', 1));

    const qint64 started = clock.nowUs();
    int shownRate = 0;
    PortScan *found = nullptr;
    auto startTry = [&](PortScan &s, bool confirm) {
        if (!confirm)
            ++s.tryIndex;
        s.confirming = confirm;
        s.received.clear();
        if (s.tryIndex >= tries.size()) {
            s.done = true;
            return;
        }
        const LineSettings &l = tries[s.tryIndex];
        if (!confirm && c.library.sio_ioctl(s.port, l.baudCode(), l.modeBits()) != SIO_OK) {
            s.deadline = 0; // the port cannot do this setting: next try at once
            return;
        }
        char junk[256];
        while (c.library.sio_read(s.port, junk, sizeof junk) > 0) {
        }
        if (confirm)
            clock.sleepUs(l.t35Us());
        if (c.library.sio_write(s.port, request.constData(), static_cast<int>(request.size())) !=
            request.size()) {
            s.deadline = 0;
            return;
        }
        s.deadline = clock.nowUs() + tryWaitUs(l, requestFrame);
    };
    for (PortScan &s : ports)
        startTry(s, false);

    while (!found && !stopRequested()) {
        bool anyActive = false;
        qint64 now = clock.nowUs();
        qint64 nextDeadline = now + 1000000;
        int slowest = static_cast<int>(tries.size());
        for (PortScan &s : ports) {
            if (s.done)
                continue;
            anyActive = true;
            slowest = std::min(slowest, s.tryIndex);
            nextDeadline = std::min(nextDeadline, s.deadline);
        }
        if (!anyActive)
            break;
        if (slowest < tries.size() && tries[slowest].baud != shownRate) {
            shownRate = tries[slowest].baud;
            qint64 leftUs = 0;
            for (qsizetype i = slowest; i < tries.size(); ++i)
                leftUs += tryWaitUs(tries[i], requestFrame);
            c.progress(QStringLiteral("trying %1 bit/s (none, even, odd); about %2 s left")
                           .arg(shownRate)
                           .arg(static_cast<double>(leftUs) / 1e6, 0, 'f', 1));
        }

#ifndef _WIN32
        QList<pollfd> fds;
        for (const PortScan &s : ports) {
            const int fd = s.done ? -1 : sio_fileDescriptor(s.port);
            fds.append(pollfd{fd, POLLIN, 0});
        }
        // In slices, so that a stop signal that comes just before the wait is seen in time.
        const qint64 waitUs =
            std::clamp<qint64>(nextDeadline - now, 0, transport::ModbusMaster::kStopPollUs);
        timespec t{static_cast<time_t>(waitUs / 1000000),
                   static_cast<long>((waitUs % 1000000) * 1000)};
        ::ppoll(fds.data(), static_cast<nfds_t>(fds.size()), &t, nullptr);
#else
        clock.sleepUs(1000);
#endif
        now = clock.nowUs();
        for (PortScan &s : ports) {
            if (s.done)
                continue;
            char buffer[256];
            int n = 0;
            bool failed = false;
            while ((n = c.library.sio_read(s.port, buffer, sizeof buffer)) > 0)
                s.received.append(buffer, n);
            if (n < 0)
                failed = true; // a line that hangs up drops out of the scan
            if (failed) {
                s.done = true;
                continue;
            }
            const transport::ReplySearch r = transport::findReply(request, s.received);
            const bool answered = r.state == transport::ReplySearch::State::Found &&
                                  r.error != transport::Error::WrongFunction;
            if (answered) {
                if (s.confirming) {
                    found = &s;
                    break;
                }
                startTry(s, true);
                continue;
            }
            if (now >= s.deadline)
                startTry(s, false);
        }
    }
    const double seconds = static_cast<double>(clock.nowUs() - started) / 1e6;
    if (!found && stopRequested()) {
        closeAll();
        return c.failError(QStringLiteral("scan"), transport::Error::Interrupted,
                           QStringLiteral("stopped"));
    }
    if (!found) {
        closeAll();
        return c.failError(QStringLiteral("scan"), transport::Error::NoReply,
                           QStringLiteral("no module answered on %1 port(s) (%2 s)")
                               .arg(ports.size())
                               .arg(seconds, 0, 'f', 1));
    }
    const int port = found->port;
    const LineSettings l = tries[found->tryIndex];
    closeAll();
    const QString portText = QStringLiteral("COM%1").arg(port);
    if (c.json())
        c.printJson({{QStringLiteral("port"), portText},
                     {QStringLiteral("path"), QString::fromStdString(sio_devicePath(port))},
                     {QStringLiteral("baud"), l.baud},
                     {QStringLiteral("parity"), transport::parityName(l.parity)},
                     {QStringLiteral("stopBits"), l.stopBits},
                     {QStringLiteral("seconds"), seconds}});
    else
        c.out << portText << ' ' << l.baud << ' ' << transport::parityName(l.parity) << ' '
              << l.stopBits << "\n";
    c.progress(QStringLiteral("found %1 at %2 in %3 s")
                   .arg(portText, l.describe())
                   .arg(seconds, 0, 'f', 2));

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
        if (l.parity != Parity::None)
            c.note(QStringLiteral("the window keeps no parity; choose %1 there")
                       .arg(transport::parityName(l.parity)));
    }
    return ExitOk;
}

} // namespace cli
