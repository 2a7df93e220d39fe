#pragma once

// Network lines of the serial library: a port whose device is "tcp://HOST:PORT" or
// "rfc2217://HOST:PORT" (NetAddress.h) is a TCP connection to a serial device server instead of
// a local device. Both backends hand such ports to these functions, which keep the sio_*
// contract: reads return at once, writes wait for room up to the write time-out, failures are
// SIO_* codes with a reason in the port's failure record that names host, port and cause.
//
// tcp:// carries bytes unchanged; the line settings are the server's own, so setLine only
// remembers the rate. rfc2217:// sets rate, data bits, parity and stop bits on the server's port
// and waits (bounded) for the server to confirm them; modem-line control is sent and never
// waited for. A connection that the server closes fails like a pulled adapter (SIO_IOERROR).

#include <string>

namespace sio_net {

// Whether sio_open should treat this device text as a network address.
bool isAddress(const std::string &device);
// Whether the port is open as a network line.
bool isOpen(int port);

int open(int port, const std::string &address);
int close(int port);
int setLine(int port, int baudCode, int mode);
int control(int port, int what, int on); // what: 0 flow control off, 1 DTR, 2 RTS
int getbaud(int port);
int getWriteTimeout(int port, int *timeout);
int setWriteTimeout(int port, int timeout);
int read(int port, char *buf, int len);
int write(int port, const char *buf, int len);
// The socket, for poll(); -1 on Windows, whose sockets are no file descriptors.
int fileDescriptor(int port);

// How long connecting (and an RFC 2217 server's answers) may take, in ms; default 3000.
void setConnectTimeout(int ms);
int connectTimeout();

// The port number that stands for a network address in this process: a port whose port-map
// entry is that address, else the highest free number, given the address for this process
// only. 0 when no number is free.
int portFor(const std::string &address);

} // namespace sio_net
