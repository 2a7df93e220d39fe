#pragma once

// Our serial-port library: eleven calls addressed by port number ("COMn" is port n).
// Every call returns 0 (SIO_OK) on success and a negative SIO_* code on failure unless noted.
// sio_ports.cpp keeps the one table of open ports; each port is a serial::Line (Line.h): a local
// serial port (sio_posix.cpp with termios, sio_win32.cpp with the Win32 COMM API, chosen by the
// build) or a TCP line (NetLine.cpp).
// The interface is standard C++ so that the Win32 backend builds without Qt; texts are UTF-8.

#include <string>

enum SioResult : int
{
    SIO_OK = 0,
    SIO_BADPORT = -1,      // port number out of 1..SIO_MAX_PORT, or port not open
    SIO_OPENFAIL = -2,     // the device is no serial port, or the system refused it otherwise
    SIO_BUSY = -3,         // another descriptor of this or another program holds the port
    SIO_BADPARM = -4,      // an unknown baud code or mode bit
    SIO_IOERROR = -5,      // the device failed (unplugged adapter, hang-up)
    SIO_ALREADYOPEN = -6,  // this library already has the port open
    SIO_NOTSUPPORTED = -7, // the setting is not available on this platform or device
    SIO_NODEVICE = -8,     // nothing at the port's device path (adapter not plugged in)
    SIO_NOPERMISSION = -9  // the system refuses this user access to the device
};

constexpr int SIO_MAX_PORT = 100;

// Baud codes 0..19: 50 75 110 134 150 300 600 1200 1800 2400 4800 7200 9600 19200 38400 57600
// 115200 230400 460800 921600. sio_baudForCode gives the rate, or 0 for an unknown code.
int sio_baudForCode(int code);

// Mode bits of sio_ioctl, OR-ed: data bits, stop bits, parity.
enum SioMode : int
{
    BIT_5 = 0x00,
    BIT_6 = 0x01,
    BIT_7 = 0x02,
    BIT_8 = 0x03,
    STOP_1 = 0x00,
    STOP_2 = 0x04,
    P_NONE = 0x00,
    P_ODD = 0x08,
    P_EVEN = 0x18,
    P_MRK = 0x28,
    P_SPC = 0x38
};

// sio_flowctrl mode bits: 0x03 hardware (RTS/CTS), 0x0C software (XON/XOFF), 0 none.
enum SioFlow : int
{
    FLOW_HW = 0x03,
    FLOW_SW = 0x0C
};

int sio_open(int port);                      // exclusive, non-blocking, raw, 9600 8N1
int sio_close(int port);                     // restores the settings found at open
int sio_ioctl(int port, int baud, int mode); // baud code and SioMode bits
int sio_flowctrl(int port, int mode);
int sio_DTR(int port, int mode); // 1 on, 0 off; success on lines without modem pins
int sio_RTS(int port, int mode);
int sio_getbaud(int port);                        // rate in bit/s (not a code); < 0 on error
int sio_GetWriteTimeouts(int port, int *timeout); // ms
int sio_SetWriteTimeouts(int port, int timeout);  // ms
int sio_read(int port, char *buf, int len);       // returns at once: bytes read, 0 none, < 0 error
int sio_write(int port, const char *buf,
              int len); // bytes written within the write time-out, < 0 error

// The operating-system descriptor of an open port, for callers that wait on several ports at once
// with poll(); -1 when the port is not open or the platform has no such descriptor (Win32).
int sio_fileDescriptor(int port);

// Why the last failing sio_open or sio_ioctl of a port failed, kept until the next
// failure of that port (a successful sio_open clears it), so that callers can tell people more
// than a code: which device, which setting, and for a refused permission the group that may open
// the device, read from the device itself.
struct SioFailure
{
    int code = SIO_OK;
    std::string device;        // the device tried, when known
    std::string setting;       // a refused setting in words ("56000 bit/s"), when known
    std::string systemText;    // the system's own words for the error, when it gave any
    std::string group;         // SIO_NOPERMISSION: the group that owns the device
    bool groupMayOpen = false; // SIO_NOPERMISSION: members of that group may read and write it
    // A whole description that stands for the one built from the fields above (network lines
    // name host, port and cause: "cannot connect to host 10.0.0.5 port 4001: ...").
    std::string message;
};
SioFailure sio_lastFailure(int port);

// A failure in words for people, beginning in lower case ("permission denied on /dev/ttyUSB0.
// ..."). For SIO_NOPERMISSION it ends with the fix, sio_permissionHint.
std::string sio_failureText(const SioFailure &failure);
// How a user gets access to a device refused with SIO_NOPERMISSION ("Join the group dialout:
// sudo usermod -aG dialout $USER, then log out and in again."); empty for other failures.
std::string sio_permissionHint(const SioFailure &failure);
// The line settings of sio_ioctl in words ("57600 bit/s, even parity"), for messages.
std::string sio_describeLine(int baudCode, int mode);
// A refused setting, as opposed to a port that cannot be opened at all.
bool sio_isSettingFailure(int code);

// A port's device may be a network address instead of a local device: "tcp://HOST:PORT" (raw
// bytes to a serial device server), "rfc2217://HOST:PORT" (Telnet COM-port control, which sets
// the server's line) or "modbus-tcp://HOST[:PORT]" (a Modbus TCP server or gateway). sio_open
// connects within this time-out (ms, default 3000), and an RFC 2217 server must answer within it
// too.
void sio_setConnectTimeout(int ms);
// Asked while sio_open waits for a server: when it says true the connection attempt ends
// (SIO_OPENFAIL, "interrupted"), so that Ctrl-C does not wait out the connect time-out.
void sio_setStopCheck(bool (*stop)());

// How the requests on an open port are framed: Modbus RTU (serial lines and device servers) or
// Modbus TCP's MBAP header (modbus-tcp://HOST:PORT). RTU for a port that is not open.
enum SioFraming : int
{
    SIO_FRAMING_RTU = 0,
    SIO_FRAMING_MBAP = 1
};
SioFraming sio_framing(int port);

// Direction control of an RS-485 line, for the port's following opens and, when it is open, at
// once: 0 off, SIO_RS485_KERNEL the driver's own RS-485 mode (RTS high while sending),
// SIO_RS485_RTS the library raises RTS for each write and lowers it after the last bit left.
// SIO_NOTSUPPORTED (with the reason "this port has no RS-485 mode") when the device cannot.
enum SioRs485 : int
{
    SIO_RS485_OFF = 0,
    SIO_RS485_KERNEL = 1,
    SIO_RS485_RTS = 2
};
int sio_setRs485(int port, int mode);
// The mode of a word "off", "kernel" or "rts" (as the port map and the command line name them),
// or -1.
int sio_rs485Mode(const std::string &word);

// The device a port number stands for on this system (a path on POSIX, \\.\COMn on Windows).
std::string sio_devicePath(int port);
