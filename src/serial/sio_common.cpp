// The serial library's words and tables, the same for every kind of line.

#include "serial/sio.h"

// Looks a code up in the rate table: code 12 gives 9600, and a negative code or one of 20 and up
// gives 0, which sio_ioctl and sio_describeLine take as "unknown".
int sio_baudForCode(int code)
{
    static const int rates[] = {50,    75,    110,    134,    150,    300,   600,
                                1200,  1800,  2400,   4800,   7200,   9600,  19200,
                                38400, 57600, 115200, 230400, 460800, 921600};
    if (code < 0 || code >= static_cast<int>(sizeof rates / sizeof rates[0]))
        return 0;
    return rates[code];
}

// Only these two codes mean the port opened but refused a setting; every other failure means the
// port itself could not be used.
bool sio_isSettingFailure(int code)
{
    return code == SIO_NOTSUPPORTED || code == SIO_BADPARM;
}

std::string sio_permissionHint(const SioFailure &failure)
{
    if (failure.code != SIO_NOPERMISSION)
        return {};
    // The group is named only when its members may both read and write the device, since joining a
    // group with read access alone would not help.
    if (failure.groupMayOpen && !failure.group.empty())
        return "Join the group " + failure.group + ": sudo usermod -aG " + failure.group +
               " $USER, then log out and in again.";
    // No group that a user could join has access: only the owner (or an administrator's rule)
    // can change that.
    return "Only the device's owner may open it; ask the administrator for access.";
}

std::string sio_failureText(const SioFailure &failure)
{
    // A line's own message, such as a network line's, replaces the whole built text, whatever the
    // code.
    if (!failure.message.empty())
        return failure.message;
    const bool named = !failure.device.empty();
    std::string text;
    // Only the cases that break, not those that return, get the system's words appended after a
    // colon.
    switch (failure.code) {
    case SIO_OK:
        return {};
    case SIO_NODEVICE:
        text = named ? "no such device (" + failure.device + ")" : "no such device";
        break;
    case SIO_NOPERMISSION:
        return (named ? "permission denied on " + failure.device : "permission denied") + ". " +
               sio_permissionHint(failure);
    case SIO_BUSY:
        return "busy: " + (named ? failure.device : "the port") + " is held by another program";
    case SIO_ALREADYOPEN:
        return "already open in this program";
    case SIO_NOTSUPPORTED:
    case SIO_BADPARM:
        return "the port cannot take " +
               (failure.setting.empty() ? "these line settings" : failure.setting);
    case SIO_IOERROR:
        text = "input/output error; the adapter may have been removed";
        break;
    default:
        text = named ? "cannot open " + failure.device : "cannot open";
        break;
    }
    if (!failure.systemText.empty())
        text += ": " + failure.systemText;
    return text;
}

std::string sio_describeLine(int baudCode, int mode)
{
    const int rate = sio_baudForCode(baudCode);
    // An unknown code is named as it stands: code 20 gives "baud code 20".
    std::string text =
        rate > 0 ? std::to_string(rate) + " bit/s" : "baud code " + std::to_string(baudCode);
    // The parity field is bits 3 to 5; no parity and unknown values add nothing, and data bits are
    // never described: code 15 with BIT_8|P_EVEN gives "57600 bit/s, even parity".
    switch (mode & 0x38) {
    case P_ODD:
        text += ", odd parity";
        break;
    case P_EVEN:
        text += ", even parity";
        break;
    case P_MRK:
        text += ", mark parity";
        break;
    case P_SPC:
        text += ", space parity";
        break;
    default:
        break;
    }
    if (mode & STOP_2)
        text += ", 2 stop bits";
    return text;
}

int sio_rs485Mode(const std::string &word)
{
    // The match is exact and case-sensitive, so "Off" gives -1.
    if (word == "off")
        return SIO_RS485_OFF;
    if (word == "kernel")
        return SIO_RS485_KERNEL;
    if (word == "rts")
        return SIO_RS485_RTS;
    return -1;
}
