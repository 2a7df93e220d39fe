#pragma once

// A serial library that records every call and answers from a script, so the serial object's
// call sequences can be checked without a port. Its calls may come from several threads (the
// scan's ports); the fields are for the test to set before and read after.

#include "serial/SerialLibrary.h"
#include "serial/TickCounter.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <utility>

class FakeSerialLibrary : public SerialLibrary
{
public:
    // Ports that sio_open accepts; every other port fails with absentResult.
    QSet<int> presentPorts{1};
    int absentResult = SIO_OPENFAIL;
    // Opens of a port that fail with SIO_BUSY before it opens (another program's moment on it).
    QMap<int, int> busyOpens;
    // Baud codes that sio_ioctl refuses with SIO_NOTSUPPORTED, as a port whose driver lacks them.
    QSet<int> refusedBaudCodes;
    // What sio_lastFailure reports per port; other ports get the code of their last failure.
    QMap<int, SioFailure> failures;
    // Per-operation result overrides ("sio_ioctl" -> -4 makes every sio_ioctl fail).
    QMap<QString, int> results;
    // The rate that sio_getbaud reports; 0 means "the rate of the last sio_ioctl".
    int reportedBaud = 0;
    // Chunks handed out by successive sio_read calls (one chunk a call; then nothing).
    QList<QByteArray> readQueue;
    int readError = 0; // when non-zero and the queue is empty, sio_read returns it
    // For tests with several ports at once: a port with a queue of its own reads only that, and
    // a port with a read error of its own returns it when its queue is empty.
    QMap<int, QList<QByteArray>> portReadQueues;
    QMap<int, int> portReadErrors;
    QList<QByteArray> written;
    QStringList calls;
    int writeTimeout = 500;
    QList<int> timeoutDuringWrite;
    QSet<int> openPorts;
    // Called after every sio_write with the port and the bytes written; a test can play a
    // device here, for example by queueing a reply for later reads.
    std::function<void(int port, const QByteArray &frame)> onWrite;

    void clearCalls() { calls.clear(); }
    // Library baud code of the last accepted sio_ioctl.
    int lastBaudCode() const { return m_lastBaudCode; }
    // Baud code and mode bits of the last accepted sio_ioctl on a port ({-1, -1}: none yet).
    std::pair<int, int> lineOf(int port) const;
    // Appends a chunk to a port's own read queue, or (port 0) to the common one.
    void queueRead(const QByteArray &chunk, int port = 0);

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    int sio_getbaud(int port) override;
    int sio_GetWriteTimeouts(int port, int *timeout) override;
    int sio_SetWriteTimeouts(int port, int timeout) override;
    int sio_read(int port, char *buf, int len) override;
    int sio_write(int port, const char *buf, int len) override;
    SioFailure sio_lastFailure(int port) override;
    // Recorded as "sio_setRs485(port,mode)"; answers results["sio_setRs485"] (default SIO_OK).
    int sio_setRs485(int port, int mode) override;

private:
    int result(const QString &op, int fallback) const { return results.value(op, fallback); }
    int m_lastBaudCode = 12;
    QMap<int, std::pair<int, int>> m_lines;
    mutable std::recursive_mutex m_mutex;
    QMap<int, int> m_lastFailureCode;
    int failWith(int port, int code);
};

// A clock the test moves by hand.
class FakeTicks : public TickCounter
{
public:
    quint32 now = 1000;
    quint32 tickCount() override { return now; }
};
