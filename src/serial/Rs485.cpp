/*
 * Switches RS-485 direction control on an open descriptor and drives the RTS handshake around
 * writes, all through the Rs485Io seam so that each system call can be replaced. rs485Apply first
 * releases whatever mode was on. It then either turns the kernel's RS-485 mode on and keeps the
 * driver's old settings in Rs485State for rs485Release, or drops RTS for toggling. In RTS mode,
 * rs485BeforeWrite and rs485AfterWrite bracket each write. savedRs485Mode reads a port's stored
 * mode from the user settings.
 */
#include "serial/Rs485.h"

#include "config/UserSettings.h"
#include "serial/sio.h"

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace serial {

namespace {

class SystemRs485Io final : public Rs485Io
{
public:
    int getRs485(int fd, void *config) override
    {
#ifdef TIOCGRS485
        return ::ioctl(fd, TIOCGRS485, config);
#else
        (void)fd;
        (void)config;
        // Failing with ENOTTY makes a platform without the request look like a driver without it,
        // so unsupported() maps it to SIO_NOTSUPPORTED.
        errno = ENOTTY;
        return -1;
#endif
    }
    int setRs485(int fd, const void *config) override
    {
#ifdef TIOCSRS485
        return ::ioctl(fd, TIOCSRS485, config);
#else
        (void)fd;
        (void)config;
        errno = ENOTTY;
        return -1;
#endif
    }
    int setRts(int fd, bool on) override
    {
        int bits = TIOCM_RTS;
        return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
    }
    int drain(int fd) override
    {
        int r;
        // A tcdrain interrupted by a signal is retried; any other failure is returned with errno
        // still set.
        do {
            r = ::tcdrain(fd);
        } while (r != 0 && errno == EINTR);
        return r;
    }
    void sleepFor(std::chrono::microseconds time) override
    {
        std::this_thread::sleep_for(time);
    }
};

constexpr const char *kNoMode = "this port has no RS-485 mode";

bool unsupported(int error)
{
    // These errno values mean the driver lacks the request rather than that the call went wrong.
    // They become SIO_NOTSUPPORTED, and anything else becomes SIO_IOERROR.
    return error == ENOTTY || error == EINVAL || error == EOPNOTSUPP;
}

} // namespace

Rs485Io &Rs485Io::system()
{
    static SystemRs485Io io;
    return io;
}

int rs485Apply(Rs485Io &io, int fd, int mode, Rs485State &state, std::string *why)
{
    if (mode < SIO_RS485_OFF || mode > SIO_RS485_RTS)
        return SIO_BADPARM;
    // Releasing first restores any kernel settings saved by an earlier mode and resets state, so
    // switching from kernel mode to RTS does not leave the driver in RS-485 mode.
    rs485Release(io, fd, state);
    if (mode == SIO_RS485_OFF)
        return SIO_OK;
#ifdef __linux__
    // savedKernel is a raw 64-byte buffer; this check ensures the kernel structure fits before
    // memcpy copies it in.
    static_assert(sizeof(serial_rs485) <= sizeof state.savedKernel);
    if (mode == SIO_RS485_KERNEL) {
        serial_rs485 found{};
        if (io.getRs485(fd, &found) != 0) {
            const int error = errno;
            if (why)
                *why = unsupported(error) ? kNoMode
                                          : std::string(kNoMode) + ": " + std::strerror(error);
            return unsupported(error) ? SIO_NOTSUPPORTED : SIO_IOERROR;
        }
        serial_rs485 wanted = found; // the driver's delays stay
        // RTS is set high while sending and low after; all other flags and the driver's delays
        // carry over from found.
        wanted.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        wanted.flags &= ~static_cast<decltype(wanted.flags)>(SER_RS485_RTS_AFTER_SEND);
        if (io.setRs485(fd, &wanted) != 0) {
            const int error = errno;
            if (why)
                *why = kNoMode;
            return unsupported(error) ? SIO_NOTSUPPORTED : SIO_IOERROR;
        }
        // The old settings are saved only after the set succeeded, so a failed attempt leaves
        // nothing to restore.
        std::memcpy(state.savedKernel, &found, sizeof found);
        state.restoreKernel = true;
        state.mode = mode;
        return SIO_OK;
    }
#else
    if (mode == SIO_RS485_KERNEL) {
        if (why)
            *why = kNoMode;
        return SIO_NOTSUPPORTED;
    }
#endif
    // RTS toggling: RTS low (receive) until a write; a line without RTS cannot do it.
    if (io.setRts(fd, false) != 0) {
        const int error = errno;
        if (why)
            *why = std::string(kNoMode) + " (no RTS line to switch)";
        return unsupported(error) ? SIO_NOTSUPPORTED : SIO_IOERROR;
    }
    // restoreKernel stays false in RTS mode, so release only resets state and leaves RTS low.
    state.mode = mode;
    return SIO_OK;
}

void rs485Release(Rs485Io &io, int fd, Rs485State &state)
{
#ifdef __linux__
    // The restore's result is not checked, and state is reset either way, so a second release does
    // nothing.
    if (state.restoreKernel)
        io.setRs485(fd, state.savedKernel);
#endif
    state = Rs485State{};
    (void)io;
    (void)fd;
}

int rs485BeforeWrite(Rs485Io &io, int fd, const Rs485State &state)
{
    if (state.mode != SIO_RS485_RTS)
        return SIO_OK;
    // Only the raise is checked; rs485AfterWrite ignores the results of drain and of lowering RTS.
    return io.setRts(fd, true) == 0 ? SIO_OK : SIO_IOERROR;
}

void rs485AfterWrite(Rs485Io &io, int fd, const Rs485State &state,
                     std::chrono::microseconds charTime)
{
    if (state.mode != SIO_RS485_RTS)
        return;
    // tcdrain returns when the driver's queue is empty, but the UART may still be shifting out
    // the last character: lowering RTS then would cut its stop bit off the bus.
    io.drain(fd);
    io.sleepFor(charTime);
    io.setRts(fd, false);
}

std::optional<int> savedRs485Mode(int port)
{
    // Built on the first call and reused for every later lookup.
    static config::UserSettings settings("TMX27K", "ports");
    const auto value = settings.value("Rs485/COM" + std::to_string(port));
    if (!value)
        return std::nullopt;
    // A stored value that sio_rs485Mode rejects with a negative result counts as no entry.
    const int mode = sio_rs485Mode(*value);
    return mode >= 0 ? std::optional(mode) : std::nullopt;
}

} // namespace serial
