/*
 * Binds the SerialLibrary interface to the platform's global sio_* functions: each override passes
 * its arguments through unchanged and returns the result. system() hands out one function-local
 * static instance, created on first use and shared by every caller. Because the three optional
 * methods are overridden here too, the interface's fallbacks (empty failure record, RS-485 off
 * only, RTU framing) apply only to other subclasses, such as fakes in tests.
 */
#include "serial/SerialLibrary.h"

namespace {

class SystemSerialLibrary final : public SerialLibrary
{
public:
    int sio_open(int port) override { return ::sio_open(port); }
    int sio_close(int port) override { return ::sio_close(port); }
    int sio_ioctl(int port, int baud, int mode) override { return ::sio_ioctl(port, baud, mode); }
    int sio_flowctrl(int port, int mode) override { return ::sio_flowctrl(port, mode); }
    int sio_DTR(int port, int mode) override { return ::sio_DTR(port, mode); }
    int sio_RTS(int port, int mode) override { return ::sio_RTS(port, mode); }
    int sio_getbaud(int port) override { return ::sio_getbaud(port); }
    int sio_GetWriteTimeouts(int port, int *timeout) override
    {
        return ::sio_GetWriteTimeouts(port, timeout);
    }
    int sio_SetWriteTimeouts(int port, int timeout) override
    {
        return ::sio_SetWriteTimeouts(port, timeout);
    }
    int sio_read(int port, char *buf, int len) override { return ::sio_read(port, buf, len); }
    int sio_write(int port, const char *buf, int len) override
    {
        return ::sio_write(port, buf, len);
    }
    SioFailure sio_lastFailure(int port) override { return ::sio_lastFailure(port); }
    int sio_setRs485(int port, int mode) override { return ::sio_setRs485(port, mode); }
    SioFraming sio_framing(int port) override { return ::sio_framing(port); }
};

} // namespace

SerialLibrary &SerialLibrary::system()
{
    static SystemSerialLibrary library;
    return library;
}
