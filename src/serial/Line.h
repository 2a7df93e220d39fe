#pragma once

// One kind of line behind a port number: a local serial device (termios or Win32) or a TCP
// connection (raw bytes, Telnet with COM-port control, Modbus TCP). The serial library keeps one
// table of open lines and hands every sio_* call to the port's line; sio_open chooses the kind
// once, from the port's device text. Calls keep the sio_* contract: SIO_* codes, reads that
// return at once, writes that wait for room up to the write time-out. A failing call leaves why
// in failure(), which the library copies into the port's record for sio_lastFailure.

#include "serial/NetAddress.h"
#include "serial/sio.h"

#include <memory>
#include <string>

namespace serial {

class Line
{
public:
    virtual ~Line() = default;

    // Puts back what open changed and lets the line go; the object is deleted right after.
    virtual void close() = 0;
    // Waits, at most timeoutMs, for what was written to leave (a serial driver's queue).
    virtual void drain(int timeoutMs) { (void)timeoutMs; }

    virtual int setLine(int baudCode, int mode) = 0; // sio_ioctl
    virtual int setFlowControl(int mode) = 0;
    virtual int setDtr(int on) = 0;
    virtual int setRts(int on) = 0;
    virtual int baud() = 0; // bit/s, or < 0
    virtual int setRs485(int mode) = 0;
    virtual int setWriteTimeout(int ms)
    {
        m_writeTimeoutMs = ms;
        return SIO_OK;
    }
    int writeTimeout() const { return m_writeTimeoutMs; }

    virtual int read(char *buf, int len) = 0; // returns at once
    virtual int write(const char *buf, int len) = 0;
    // The descriptor to poll() for input, or -1 (Win32 handles and sockets).
    virtual int fileDescriptor() const { return -1; }
    // How the requests on this line are framed.
    virtual SioFraming framing() const { return SIO_FRAMING_RTU; }

    const SioFailure &failure() const { return m_failure; }
    void clearFailure() { m_failure = SioFailure{}; }
    // A setting the line refused, in words ("56000 bit/s"), for the failure record.
    void refusedSetting(int code, std::string setting)
    {
        m_failure.code = code;
        m_failure.setting = std::move(setting);
    }

protected:
    // Keeps why a call failed and returns the code, so that a failing path reads "return
    // fail(...)".
    int fail(int code, std::string message = {})
    {
        m_failure = SioFailure{};
        m_failure.code = code;
        m_failure.message = std::move(message);
        return code;
    }

    SioFailure m_failure;
    int m_writeTimeoutMs = 500; // covers 256 bytes at 9600 bit/s for callers that set none
};

// What opening a line gives: the line, or a failure record (code != SIO_OK) saying why.
struct Opened
{
    std::unique_ptr<Line> line;
    SioFailure failure;
};

// A local serial port (sio_posix.cpp, sio_win32.cpp). rs485 is the direction control asked for in
// this process (sio_setRs485 before the open), or -1 for the port's saved mode.
Opened openSerialLine(int port, int rs485);
// Whether the platform's serial ports have a direction-control mode to switch before open.
bool serialLinesHaveRs485();
// A TCP line to a device server or Modbus TCP server (NetLine.cpp).
Opened openNetLine(const NetAddress &address);

// How long connecting (and an RFC 2217 server's answers) may take, in ms; default 3000.
void setConnectTimeout(int ms);
int connectTimeout();
// Asked while a line waits on the network (connecting): when it says true the wait ends.
void setStopCheck(bool (*stop)());
bool stopRequested();

} // namespace serial
