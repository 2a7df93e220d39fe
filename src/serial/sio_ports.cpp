// The serial library's one table of open ports. sio_open chooses the port's kind of line once,
// from its device text (a network address or a local device), and every later call goes to that
// line; a call that fails leaves the line's reason in the port's failure record.

#include "serial/Line.h"
#include "serial/NetAddress.h"
#include "serial/PortMap.h"
#include "serial/PortName.h"
#include "serial/sio.h"

#include <atomic>
#include <memory>

namespace {

struct Port
{
    std::unique_ptr<serial::Line> line;
    SioFailure failure; // why the last failing call failed
    int rs485 = -1;     // asked for with sio_setRs485 in this process, -1: the saved mode
};

// Indexed by port number; element 0 is unused. Each port is used by one thread at a time.
Port g_ports[SIO_MAX_PORT + 1];

bool validPort(int port)
{
    return port >= 1 && port <= SIO_MAX_PORT;
}

serial::Line *lineOf(int port)
{
    return validPort(port) ? g_ports[port].line.get() : nullptr;
}

// Calls `call` on the port's line, or answers SIO_BADPORT when none is open. A failing call
// leaves the line's reason in the port's record, with the device named when the line did not.
template <typename Call> int onLine(int port, Call call)
{
    serial::Line *line = lineOf(port);
    if (!line)
        return SIO_BADPORT;
    line->clearFailure();
    const int result = call(*line);
    if (result < 0 && result != SIO_BADPORT) {
        SioFailure &f = g_ports[port].failure;
        f = line->failure();
        f.code = result;
        if (f.device.empty() && f.message.empty())
            f.device = sio_devicePath(port);
    }
    return result;
}

std::atomic<int> g_connectTimeoutMs{3000};
std::atomic<bool (*)()> g_stopCheck{nullptr};

} // namespace

namespace serial {

void setConnectTimeout(int ms)
{
    g_connectTimeoutMs = ms > 1 ? ms : 1;
}

int connectTimeout()
{
    return g_connectTimeoutMs;
}

void setStopCheck(bool (*stop)())
{
    g_stopCheck = stop;
}

bool stopRequested()
{
    const auto stop = g_stopCheck.load();
    return stop && stop();
}

} // namespace serial

int sio_open(int port)
{
    if (!validPort(port))
        return SIO_BADPORT;
    Port &p = g_ports[port];
    if (p.line) {
        p.failure = SioFailure{};
        p.failure.code = SIO_ALREADYOPEN;
        return SIO_ALREADYOPEN;
    }
    const std::string entry = PortMap::devicePath(port);
    std::string why;
    const auto device = serial::parseDevice(entry, &why);
    serial::Opened opened;
    if (!device) {
        opened.failure.code = SIO_OPENFAIL;
        opened.failure.device = serial::withoutPassword(entry);
        opened.failure.message = "bad address: " + why;
    } else if (device->kind == serial::PortName::Kind::Address) {
        opened = serial::openNetLine(device->address);
    } else {
        opened = serial::openSerialLine(port, p.rs485);
    }
    if (!opened.line) {
        p.failure = opened.failure;
        return opened.failure.code != SIO_OK ? opened.failure.code : SIO_OPENFAIL;
    }
    p.line = std::move(opened.line);
    p.failure = SioFailure{};
    return SIO_OK;
}

int sio_close(int port)
{
    serial::Line *line = lineOf(port);
    if (!line)
        return SIO_BADPORT;
    line->drain(line->writeTimeout());
    line->close();
    g_ports[port].line.reset();
    return SIO_OK;
}

int sio_ioctl(int port, int baud, int mode)
{
    return onLine(port, [&](serial::Line &l) -> int {
        const bool known = sio_baudForCode(baud) != 0 && (mode & ~0x3F) == 0;
        const int r = known ? l.setLine(baud, mode) : SIO_BADPARM;
        // The record names the setting refused ("baud code 20", "56000 bit/s"), unless the line
        // said more.
        if (r != SIO_OK && l.failure().message.empty())
            l.refusedSetting(r, sio_describeLine(baud, mode));
        return r;
    });
}

int sio_flowctrl(int port, int mode)
{
    return onLine(port, [&](serial::Line &l) -> int {
        return (mode & ~(FLOW_HW | FLOW_SW)) != 0 ? SIO_BADPARM : l.setFlowControl(mode);
    });
}

int sio_DTR(int port, int mode)
{
    return onLine(port, [&](serial::Line &l) -> int {
        return mode != 0 && mode != 1 ? SIO_BADPARM : l.setDtr(mode);
    });
}

int sio_RTS(int port, int mode)
{
    return onLine(port, [&](serial::Line &l) -> int {
        return mode != 0 && mode != 1 ? SIO_BADPARM : l.setRts(mode);
    });
}

int sio_getbaud(int port)
{
    return onLine(port, [](serial::Line &l) -> int { return l.baud(); });
}

int sio_GetWriteTimeouts(int port, int *timeout)
{
    return onLine(port, [&](serial::Line &l) -> int {
        if (!timeout)
            return SIO_BADPARM;
        *timeout = l.writeTimeout();
        return SIO_OK;
    });
}

// 0 is allowed: sio_write then takes what fits at once and never waits.
int sio_SetWriteTimeouts(int port, int timeout)
{
    return onLine(port, [&](serial::Line &l) -> int {
        return timeout < 0 ? SIO_BADPARM : l.setWriteTimeout(timeout);
    });
}

int sio_read(int port, char *buf, int len)
{
    return onLine(port, [&](serial::Line &l) -> int {
        if (len < 0 || (len > 0 && !buf))
            return SIO_BADPARM;
        return len == 0 ? 0 : l.read(buf, len);
    });
}

int sio_write(int port, const char *buf, int len)
{
    return onLine(port, [&](serial::Line &l) -> int {
        if (len < 0 || (len > 0 && !buf))
            return SIO_BADPARM;
        return len == 0 ? 0 : l.write(buf, len);
    });
}

int sio_fileDescriptor(int port)
{
    const serial::Line *line = lineOf(port);
    return line ? line->fileDescriptor() : -1;
}

SioFraming sio_framing(int port)
{
    const serial::Line *line = lineOf(port);
    return line ? line->framing() : SIO_FRAMING_RTU;
}

// The mode stands for the port's following opens and, when it is open, applies at once.
int sio_setRs485(int port, int mode)
{
    if (!validPort(port))
        return SIO_BADPORT;
    if (mode < SIO_RS485_OFF || mode > SIO_RS485_RTS)
        return SIO_BADPARM;
    g_ports[port].rs485 = mode;
    if (lineOf(port))
        return onLine(port, [&](serial::Line &l) -> int { return l.setRs485(mode); });
    if (mode == SIO_RS485_OFF || serial::serialLinesHaveRs485())
        return SIO_OK;
    SioFailure &f = g_ports[port].failure;
    f = SioFailure{};
    f.code = SIO_NOTSUPPORTED;
    f.message = "COM" + std::to_string(port) +
                ": this port has no RS-485 mode (on Windows, use an adapter with automatic "
                "direction control)";
    return SIO_NOTSUPPORTED;
}

SioFailure sio_lastFailure(int port)
{
    if (!validPort(port)) {
        SioFailure f;
        f.code = SIO_BADPORT;
        return f;
    }
    return g_ports[port].failure;
}

void sio_setConnectTimeout(int ms)
{
    serial::setConnectTimeout(ms);
}

void sio_setStopCheck(bool (*stop)())
{
    serial::setStopCheck(stop);
}
