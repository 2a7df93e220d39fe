#pragma once

// Direction control of RS-485 lines on POSIX systems, behind a seam of the few system calls it
// makes, so that tests can record them and their order without a UART:
//  - kernel mode: TIOCSRS485 with RTS high while sending, for UARTs whose driver switches the
//    transceiver itself (the delays before and after sending that the driver already has are
//    kept);
//  - RTS toggling: RTS raised before a write and lowered once the last bit has left the UART
//    (tcdrain, then one character time for the shift register), for adapters without automatic
//    direction control.
// The mode a port opens with is the one set in this process (sio_setRs485), else the port map's
// entry "Rs485/COMn" (off, kernel or rts), so the window keeps it per port without a field.

#include <chrono>
#include <optional>
#include <string>

namespace serial {

class Rs485Io
{
public:
    virtual ~Rs485Io() = default;
    // ioctl(fd, TIOCGRS485/TIOCSRS485, ...) on the kernel's serial_rs485; -1 with errno set.
    virtual int getRs485(int fd, void *config) = 0;
    virtual int setRs485(int fd, const void *config) = 0;
    // ioctl(fd, TIOCMBIS/TIOCMBIC, RTS).
    virtual int setRts(int fd, bool on) = 0;
    virtual int drain(int fd) = 0; // tcdrain
    virtual void sleepFor(std::chrono::microseconds time) = 0;

    static Rs485Io &system();
};

// What a port keeps while a mode is on: the kernel's settings found, to put back at close.
struct Rs485State
{
    int mode = 0; // SioRs485
    bool restoreKernel = false;
    unsigned char savedKernel[64] = {}; // serial_rs485 as found
};

// Switches the mode on an open descriptor. SIO_OK, or SIO_NOTSUPPORTED with `why` ("this port
// has no RS-485 mode") or SIO_IOERROR.
int rs485Apply(Rs485Io &io, int fd, int mode, Rs485State &state, std::string *why);
// Puts back what rs485Apply changed (before the descriptor closes).
void rs485Release(Rs485Io &io, int fd, Rs485State &state);
// Around a write in RTS mode: raise before; after, wait until the bytes and one character time
// (`charTime`) have gone, then lower. Both do nothing in the other modes.
int rs485BeforeWrite(Rs485Io &io, int fd, const Rs485State &state);
void rs485AfterWrite(Rs485Io &io, int fd, const Rs485State &state,
                     std::chrono::microseconds charTime);

// The mode saved for a port in the port map (organization TMX27K, application ports, key
// "Rs485/COMn": off, kernel, rts), if any.
std::optional<int> savedRs485Mode(int port);

} // namespace serial
