#include "serial/sio.h"

int sio_baudForCode(int code)
{
    static const int rates[] = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
                                4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    if (code < 0 || code >= static_cast<int>(sizeof rates / sizeof rates[0]))
        return 0;
    return rates[code];
}

bool sio_isSettingFailure(int code)
{
    return code == SIO_NOTSUPPORTED || code == SIO_BADPARM;
}

QString sio_permissionHint(const SioFailure &failure)
{
    if (failure.code != SIO_NOPERMISSION)
        return {};
    if (failure.groupMayOpen && !failure.group.isEmpty())
        return QStringLiteral("Join the group %1: sudo usermod -aG %1 $USER, then log out and in "
                              "again.")
            .arg(failure.group);
    // No group that a user could join has access: only the owner (or an administrator's rule)
    // can change that.
    return QStringLiteral("Only the device's owner may open it; ask the administrator for access.");
}

QString sio_failureText(const SioFailure &failure)
{
    const QString on = failure.device.isEmpty() ? QString() : QStringLiteral(" ") + failure.device;
    QString text;
    switch (failure.code) {
    case SIO_OK:
        return {};
    case SIO_NODEVICE:
        text = QStringLiteral("no such device") +
               (on.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(failure.device));
        break;
    case SIO_NOPERMISSION:
        return QStringLiteral("permission denied") +
               (on.isEmpty() ? QString() : QStringLiteral(" on") + on) + QStringLiteral(". ") +
               sio_permissionHint(failure);
    case SIO_BUSY:
        return QStringLiteral("busy:%1 is held by another program")
            .arg(on.isEmpty() ? QStringLiteral(" the port") : on);
    case SIO_ALREADYOPEN:
        return QStringLiteral("already open in this program");
    case SIO_NOTSUPPORTED:
    case SIO_BADPARM:
        return QStringLiteral("the port cannot take %1")
            .arg(failure.setting.isEmpty() ? QStringLiteral("these line settings")
                                           : failure.setting);
    case SIO_IOERROR:
        text = QStringLiteral("input/output error; the adapter may have been removed");
        break;
    default:
        text = QStringLiteral("cannot open%1").arg(on);
        break;
    }
    if (!failure.systemText.isEmpty())
        text += QStringLiteral(": ") + failure.systemText;
    return text;
}

QString sio_describeLine(int baudCode, int mode)
{
    const int rate = sio_baudForCode(baudCode);
    QString text = rate > 0 ? QStringLiteral("%1 bit/s").arg(rate)
                            : QStringLiteral("baud code %1").arg(baudCode);
    switch (mode & 0x38) {
    case P_ODD:
        text += QStringLiteral(", odd parity");
        break;
    case P_EVEN:
        text += QStringLiteral(", even parity");
        break;
    case P_MRK:
        text += QStringLiteral(", mark parity");
        break;
    case P_SPC:
        text += QStringLiteral(", space parity");
        break;
    default:
        break;
    }
    if (mode & STOP_2)
        text += QStringLiteral(", 2 stop bits");
    return text;
}
