#pragma once

// The window's open port lent to the transaction engine. The serial object opened the port and set
// its line; the engine only writes requests and reads replies on it. Opening, closing and line
// changes are the serial object's business, so the engine's calls for them succeed without
// touching the port, and a job's end never closes the port under the form.

#include "serial/SerialLibrary.h"

class BorrowedPort final : public SerialLibrary
{
public:
    explicit BorrowedPort(SerialLibrary &owner) : m_owner(owner) {}

    int sio_open(int) override { return SIO_OK; }
    int sio_close(int) override { return SIO_OK; }
    int sio_ioctl(int, int, int) override { return SIO_OK; }
    int sio_flowctrl(int, int) override { return SIO_OK; }
    int sio_DTR(int, int) override { return SIO_OK; }
    int sio_RTS(int, int) override { return SIO_OK; }
    int sio_SetWriteTimeouts(int, int) override { return SIO_OK; }
    int sio_getbaud(int port) override { return m_owner.sio_getbaud(port); }
    int sio_GetWriteTimeouts(int port, int *timeout) override
    {
        return m_owner.sio_GetWriteTimeouts(port, timeout);
    }
    int sio_read(int port, char *buf, int len) override { return m_owner.sio_read(port, buf, len); }
    int sio_write(int port, const char *buf, int len) override
    {
        return m_owner.sio_write(port, buf, len);
    }
    SioFailure sio_lastFailure(int port) override { return m_owner.sio_lastFailure(port); }

    SerialLibrary &owner() const { return m_owner; }

private:
    SerialLibrary &m_owner;
};
