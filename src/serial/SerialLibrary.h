#pragma once

// Seam between the serial object and the serial-port library, so that tests can record the calls
// and script the results. system() forwards to the sio_* functions of this platform.

#include "serial/sio.h"

class SerialLibrary
{
public:
    virtual ~SerialLibrary() = default;

    virtual int sio_open(int port) = 0;
    virtual int sio_close(int port) = 0;
    virtual int sio_ioctl(int port, int baud, int mode) = 0;
    virtual int sio_flowctrl(int port, int mode) = 0;
    virtual int sio_DTR(int port, int mode) = 0;
    virtual int sio_RTS(int port, int mode) = 0;
    virtual int sio_getbaud(int port) = 0;
    virtual int sio_GetWriteTimeouts(int port, int *timeout) = 0;
    virtual int sio_SetWriteTimeouts(int port, int timeout) = 0;
    virtual int sio_read(int port, char *buf, int len) = 0;
    virtual int sio_write(int port, const char *buf, int len) = 0;
    // Why the last sio_open or sio_ioctl of the port failed; a library that keeps no reasons
    // answers with an empty record (code SIO_OK), and callers fall back on the result code.
    virtual SioFailure sio_lastFailure(int port)
    {
        (void)port;
        return {};
    }

    // RS-485 direction control (sio_setRs485); a library without it refuses every mode but off.
    virtual int sio_setRs485(int port, int mode)
    {
        (void)port;
        return mode == SIO_RS485_OFF ? SIO_OK : SIO_NOTSUPPORTED;
    }

    // How the port's requests are framed (sio_framing); a library without network lines has RTU.
    virtual SioFraming sio_framing(int port)
    {
        (void)port;
        return SIO_FRAMING_RTU;
    }

    static SerialLibrary &system();
};
