#include "support/FakeSerialLibrary.h"

#include <algorithm>

int FakeSerialLibrary::sio_open(int port)
{
    const std::lock_guard lock(m_mutex);
    calls << QStringLiteral("sio_open(%1)").arg(port);
    // Checks run in order: already open, then absent (absentResult), then busy. busyOpens counts
    // down one failure per open; a count of 2 fails two opens with SIO_BUSY and lets the third go
    // on.
    if (openPorts.contains(port))
        return failWith(port, SIO_OPENFAIL);
    if (!presentPorts.contains(port))
        return failWith(port, absentResult);
    if (busyOpens.value(port) > 0) {
        --busyOpens[port];
        return failWith(port, SIO_BUSY);
    }
    // Only a 0 result marks the port open; any other code is stored through failWith.
    const int r = result(QStringLiteral("sio_open"), 0);
    if (r == 0)
        openPorts.insert(port);
    return r == 0 ? r : failWith(port, r);
}

int FakeSerialLibrary::sio_close(int port)
{
    const std::lock_guard lock(m_mutex);
    calls << QStringLiteral("sio_close(%1)").arg(port);
    // Closing a port that is not open gives SIO_BADPORT; close is not scripted through result().
    return openPorts.remove(port) ? 0 : SIO_BADPORT;
}

int FakeSerialLibrary::sio_ioctl(int port, int baud, int mode)
{
    const std::lock_guard lock(m_mutex);
    calls << QStringLiteral("sio_ioctl(%1,%2,%3)").arg(port).arg(baud).arg(mode);
    // A refused baud code fails with SIO_NOTSUPPORTED before result() is asked. Only success
    // updates the last code and the port's line pair.
    const int r =
        refusedBaudCodes.contains(baud) ? SIO_NOTSUPPORTED : result(QStringLiteral("sio_ioctl"), 0);
    if (r == 0) {
        m_lastBaudCode = baud;
        m_lines[port] = {baud, mode};
    }
    return r == 0 ? r : failWith(port, r);
}

int FakeSerialLibrary::sio_flowctrl(int port, int mode)
{
    const std::lock_guard lock(m_mutex);
    calls << QStringLiteral("sio_flowctrl(%1,%2)").arg(port).arg(mode);
    return result(QStringLiteral("sio_flowctrl"), 0);
}

int FakeSerialLibrary::sio_DTR(int port, int mode)
{
    const std::lock_guard lock(m_mutex);
    calls << QStringLiteral("sio_DTR(%1,%2)").arg(port).arg(mode);
    return result(QStringLiteral("sio_DTR"), 0);
}

int FakeSerialLibrary::sio_RTS(int port, int mode)
{
    const std::lock_guard lock(m_mutex);
    calls << QStringLiteral("sio_RTS(%1,%2)").arg(port).arg(mode);
    return result(QStringLiteral("sio_RTS"), 0);
}

int FakeSerialLibrary::sio_getbaud(int port)
{
    const std::lock_guard lock(m_mutex);
    calls << QStringLiteral("sio_getbaud(%1)").arg(port);
    // A non-zero reportedBaud wins. Otherwise the rate is that of the last accepted code, which is
    // shared by all ports, not kept per port.
    return reportedBaud != 0 ? reportedBaud : sio_baudForCode(m_lastBaudCode);
}

int FakeSerialLibrary::sio_GetWriteTimeouts(int port, int *timeout)
{
    const std::lock_guard lock(m_mutex);
    calls << QStringLiteral("sio_GetWriteTimeouts(%1)").arg(port);
    *timeout = writeTimeout;
    return 0;
}

int FakeSerialLibrary::sio_SetWriteTimeouts(int port, int timeout)
{
    const std::lock_guard lock(m_mutex);
    calls << QStringLiteral("sio_SetWriteTimeouts(%1,%2)").arg(port).arg(timeout);
    writeTimeout = timeout;
    return 0;
}

int FakeSerialLibrary::sio_read(int port, char *buf, int len)
{
    const std::lock_guard lock(m_mutex);
    // Reads are frequent; they are not recorded in `calls`.
    QList<QByteArray> &queue = portReadQueues.contains(port) ? portReadQueues[port] : readQueue;
    if (queue.isEmpty())
        return portReadErrors.value(port, readError);
    QByteArray chunk = queue.takeFirst();
    const int n = std::min(len, static_cast<int>(chunk.size()));
    std::copy_n(chunk.constData(), n, buf);
    // A short buffer leaves the rest of the chunk at the front: a 7-byte chunk read with len 4
    // returns 4 and leaves 3 bytes to come.
    if (n < chunk.size())
        queue.prepend(chunk.mid(n));
    return n;
}

int FakeSerialLibrary::sio_write(int port, const char *buf, int len)
{
    const QByteArray bytes(buf, len);
    {
        const std::lock_guard lock(m_mutex);
        calls << QStringLiteral("sio_write(%1,%2)").arg(port).arg(len);
        // A negative result returns before anything is recorded in `written` and before onWrite is
        // called.
        if (const int r = result(QStringLiteral("sio_write"), 0); r < 0)
            return r; // nothing went out
        written << bytes;
        // Kept in step with `written`: the write timeout in effect for each write.
        timeoutDuringWrite << writeTimeout;
    }
    // Unlocked: the test's device may schedule replies through the fake clock.
    if (onWrite)
        onWrite(port, bytes);
    return len;
}

std::pair<int, int> FakeSerialLibrary::lineOf(int port) const
{
    const std::lock_guard lock(m_mutex);
    // {-1, -1} marks a port whose line was never set.
    return m_lines.value(port, {-1, -1});
}

void FakeSerialLibrary::queueRead(const QByteArray &chunk, int port)
{
    const std::lock_guard lock(m_mutex);
    (port > 0 ? portReadQueues[port] : readQueue).append(chunk);
}

int FakeSerialLibrary::failWith(int port, int code)
{
    // Called with the mutex already held, so no lock is taken here.
    m_lastFailureCode[port] = code;
    return code;
}

SioFailure FakeSerialLibrary::sio_lastFailure(int port)
{
    const std::lock_guard lock(m_mutex);
    // A scripted failure for the port wins; otherwise only the stored code is filled in, SIO_OK if
    // nothing failed.
    if (failures.contains(port))
        return failures.value(port);
    SioFailure f;
    f.code = m_lastFailureCode.value(port, SIO_OK);
    return f;
}

int FakeSerialLibrary::sio_setRs485(int port, int mode)
{
    const std::lock_guard lock(m_mutex);
    calls << QStringLiteral("sio_setRs485(%1,%2)").arg(port).arg(mode);
    return result(QStringLiteral("sio_setRs485"), SIO_OK);
}
