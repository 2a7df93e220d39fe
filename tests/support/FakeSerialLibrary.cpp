#include "support/FakeSerialLibrary.h"

#include <algorithm>

int FakeSerialLibrary::sio_open(int port)
{
    calls << QStringLiteral("sio_open(%1)").arg(port);
    if (openPorts.contains(port))
        return failWith(port, SIO_OPENFAIL);
    if (!presentPorts.contains(port))
        return failWith(port, absentResult);
    const int r = result(QStringLiteral("sio_open"), 0);
    if (r == 0)
        openPorts.insert(port);
    return r == 0 ? r : failWith(port, r);
}

int FakeSerialLibrary::sio_close(int port)
{
    calls << QStringLiteral("sio_close(%1)").arg(port);
    return openPorts.remove(port) ? 0 : SIO_BADPORT;
}

int FakeSerialLibrary::sio_ioctl(int port, int baud, int mode)
{
    calls << QStringLiteral("sio_ioctl(%1,%2,%3)").arg(port).arg(baud).arg(mode);
    const int r =
        refusedBaudCodes.contains(baud) ? SIO_NOTSUPPORTED : result(QStringLiteral("sio_ioctl"), 0);
    if (r == 0)
        m_lastBaudCode = baud;
    return r == 0 ? r : failWith(port, r);
}

int FakeSerialLibrary::sio_flowctrl(int port, int mode)
{
    calls << QStringLiteral("sio_flowctrl(%1,%2)").arg(port).arg(mode);
    return result(QStringLiteral("sio_flowctrl"), 0);
}

int FakeSerialLibrary::sio_DTR(int port, int mode)
{
    calls << QStringLiteral("sio_DTR(%1,%2)").arg(port).arg(mode);
    return result(QStringLiteral("sio_DTR"), 0);
}

int FakeSerialLibrary::sio_RTS(int port, int mode)
{
    calls << QStringLiteral("sio_RTS(%1,%2)").arg(port).arg(mode);
    return result(QStringLiteral("sio_RTS"), 0);
}

int FakeSerialLibrary::sio_getbaud(int port)
{
    calls << QStringLiteral("sio_getbaud(%1)").arg(port);
    return reportedBaud != 0 ? reportedBaud : sio_baudForCode(m_lastBaudCode);
}

int FakeSerialLibrary::sio_GetWriteTimeouts(int port, int *timeout)
{
    calls << QStringLiteral("sio_GetWriteTimeouts(%1)").arg(port);
    *timeout = writeTimeout;
    return 0;
}

int FakeSerialLibrary::sio_SetWriteTimeouts(int port, int timeout)
{
    calls << QStringLiteral("sio_SetWriteTimeouts(%1,%2)").arg(port).arg(timeout);
    writeTimeout = timeout;
    return 0;
}

int FakeSerialLibrary::sio_read(int port, char *buf, int len)
{
    // Reads are frequent; they are not recorded in `calls`.
    Q_UNUSED(port);
    if (readQueue.isEmpty())
        return readError;
    QByteArray chunk = readQueue.takeFirst();
    const int n = std::min(len, static_cast<int>(chunk.size()));
    std::copy_n(chunk.constData(), n, buf);
    if (n < chunk.size())
        readQueue.prepend(chunk.mid(n));
    return n;
}

int FakeSerialLibrary::sio_write(int port, const char *buf, int len)
{
    calls << QStringLiteral("sio_write(%1,%2)").arg(port).arg(len);
    if (const int r = result(QStringLiteral("sio_write"), 0); r < 0)
        return r; // nothing went out
    written << QByteArray(buf, len);
    timeoutDuringWrite << writeTimeout;
    if (onWrite)
        onWrite(port, written.last());
    return len;
}

int FakeSerialLibrary::failWith(int port, int code)
{
    m_lastFailureCode[port] = code;
    return code;
}

SioFailure FakeSerialLibrary::sio_lastFailure(int port)
{
    if (failures.contains(port))
        return failures.value(port);
    SioFailure f;
    f.code = m_lastFailureCode.value(port, SIO_OK);
    return f;
}
