// Kept in its own file: <asm/termbits.h> (for termios2, which reports any speed as a number,
// including rates set with BOTHER such as 43000 or 56000) cannot share a file with <termios.h>.

#include "sim/LineSettings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace sim {

std::optional<serial::LineSettings> readLineSettings(int masterFd)
{
    // On a pty master, the termios requests reach the slave's settings.
    struct termios2 t = {};
    if (::ioctl(masterFd, TCGETS2, &t) != 0)
        return std::nullopt;
    serial::LineSettings line;
    line.baud = static_cast<int>(t.c_ospeed);
    line.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    line.parity = (t.c_cflag & PARODD) != 0 ? serial::Parity::Odd : serial::Parity::None;
    return line;
}

bool writeRawLineSettings(int masterFd, const serial::LineSettings &line)
{
    struct termios2 t = {};
    if (::ioctl(masterFd, TCGETS2, &t) != 0)
        return false;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &=
        ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    if (line.stopBits == 2)
        t.c_cflag |= CSTOPB;
    if (line.parity == serial::Parity::Odd)
        t.c_cflag |= PARENB | PARODD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;

    struct Rate
    {
        int baud;
        tcflag_t code;
    };
    static constexpr Rate rates[] = {{1200, B1200},   {2400, B2400},    {4800, B4800},
                                     {9600, B9600},   {19200, B19200},  {38400, B38400},
                                     {57600, B57600}, {115200, B115200}};
    tcflag_t code = BOTHER;
    for (const Rate &r : rates)
        if (r.baud == line.baud)
            code = r.code;
    t.c_cflag |= code;
    t.c_ispeed = static_cast<speed_t>(line.baud);
    t.c_ospeed = static_cast<speed_t>(line.baud);
    return ::ioctl(masterFd, TCSETS2, &t) == 0;
}

} // namespace sim
