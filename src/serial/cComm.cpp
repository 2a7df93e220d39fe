/*
 * Drives one serial port through SerialLibrary and measures receive silence with TickCounter.
 * OpenComm converts rate, stop bits and parity to library codes, opens the port, applies the
 * settings through ApplyPortSettings, then starts the owner's timer. Each tick runs poll, which
 * appends read bytes to DataBuf; once nothing has arrived for more than SilenceMs, poll emits
 * OnComm so that the owner takes the frame with GetData. Failures are kept as SioFailure records:
 * m_openFailure for opening, m_listPermissionFailure for listing, and m_lineFailure for reads and
 * writes, raised once per opening through LineFailed.
 */
#include "serial/cComm.h"

#include "rtu/Rtu.h"
#include "serial/Global.h"
#include "serial/SerialLibrary.h"
#include "serial/TickCounter.h"

#include <QLoggingCategory>
#include <QThread>
#include <cmath>

Q_LOGGING_CATEGORY(lcComm, "tmx27k.serial", QtInfoMsg)

cComm::cComm(SerialLibrary &library, TickCounter &ticks, QObject *parent)
    : QObject(parent), m_library(library), m_ticks(ticks)
{
    Global::InitLineTables();
    SilenceMs = 100;
    ReadBuf = QByteArray(kReadBufSize, '\0');
    DataBuf = QByteArray(kDataBufSize, '\0');
    FrameIdle = true;
}

cComm::cComm(QObject *parent) : cComm(SerialLibrary::system(), TickCounter::system(), parent) {}

cComm::~cComm()
{
    // The timer belongs to the owner and may outlive this object; cutting the connection keeps it
    // from calling poll on a destroyed cComm.
    if (oTimer) {
        oTimer->stop();
        disconnect(oTimer, nullptr, this, nullptr);
    }
    CloseComm();
}

void cComm::InitObject(QTimer *oFrmTimer)
{
    // A second InitObject moves polling to the new timer; the old timer is left running but no
    // longer calls poll.
    if (oTimer)
        disconnect(oTimer, nullptr, this, nullptr);
    oTimer = oFrmTimer;
    if (!oTimer)
        return;
    // The timer stays stopped until OpenComm succeeds.
    oTimer->stop();
    oTimer->setInterval(kPollIntervalMs);
    connect(oTimer, &QTimer::timeout, this, &cComm::poll);
}

qint32 cComm::GetComPortList(QVector<qint32> &outComPortList)
{
    // Found ports fill the first count slots in ascending order; the remaining slots of the 100
    // stay 0.
    outComPortList = QVector<qint32>(100, 0);
    m_listPermissionFailure = SioFailure{};
    qint32 count = 0;
    for (qint32 port = 1; port <= 100; ++port) {
        int r = m_library.sio_open(port);
        // Another program's port list (a second window, a scan) holds each port for the moment of
        // its own try; a port that is busy only for that moment is tried again, so two programs
        // started together both list it. A port in real use stays busy and costs 60 ms.
        for (int retry = 0; r == SIO_BUSY && retry < kBusyRetries; ++retry) {
            QThread::msleep(kBusyRetryMs);
            r = m_library.sio_open(port);
        }
        // Only the first port refused for permission is kept, so the explanation for an empty list
        // names a single port.
        if (r == 0)
            outComPortList[count++] = port;
        else if (r == SIO_NOPERMISSION && m_listPermissionFailure.code == SIO_OK)
            m_listPermissionFailure = failureOf(port, r);
        // The list is read again while the program runs: a port this process holds open (another
        // window's) is left open.
        if (r != SIO_ALREADYOPEN)
            m_library.sio_close(port);
    }
    return count;
}

qint32 cComm::OpenComm(qint32 ComPort, qint32 Baudrate, qint32 StopBit, qint32 Parity)
{
    // Results: 0 success, 1 the library refused the open or a setting, 2 already open (nothing is
    // touched), 3 unknown rate.
    if (m_port.PortOpen)
        return 2;
    m_port.PortNo = ComPort;
    const qint32 code = Global::BaudToCode(Baudrate);
    m_port.BaudCode = static_cast<qint16>(code);
    switch (StopBit) {
    case 0: m_port.StopBitsCode = 0; break;
    case 1: m_port.StopBitsCode = 4; break;
    default: break;
    }
    switch (Parity) {
    case 0: m_port.ParityCode = 0; break;
    case 1: m_port.ParityCode = 8; break;
    case 2: m_port.ParityCode = 24; break;
    case 3: m_port.ParityCode = 40; break;
    case 4: m_port.ParityCode = 56; break;
    default: break;
    }
    // An unknown rate fails before any library call, and the failure names the refused setting,
    // e.g. "123 bit/s".
    if (code == -1) {
        m_openFailure = SioFailure{};
        m_openFailure.code = SIO_NOTSUPPORTED;
        m_openFailure.setting = std::to_string(Baudrate) + " bit/s";
        return 3;
    }
    if (oTimer)
        oTimer->stop();
    if (const int r = m_library.sio_open(m_port.PortNo); r != 0) {
        m_openFailure = failureOf(m_port.PortNo, r);
        m_library.sio_close(m_port.PortNo);
        return 1;
    }
    if (!ApplyPortSettings()) {
        m_library.sio_close(m_port.PortNo);
        return 1;
    }
    // Success clears the open failure and the line-failed flag, so LineFailed can fire again
    // during this opening.
    m_openFailure = SioFailure{};
    m_port.PortOpen = true;
    m_lineFailed = false;
    if (oTimer)
        oTimer->start();
    qCDebug(lcComm) << "opened COM" << m_port.PortNo << "at" << Baudrate << "bit/s";
    return 0;
}

int cComm::reportedBaud()
{
    const int rate = m_library.sio_getbaud(m_port.PortNo);
    if (rate > 0)
        return rate;
    // A library that cannot tell the rate must not make us divide by zero: fall back on the rate
    // we asked for.
    const int configured = sio_baudForCode(m_port.BaudCode);
    // If both the library and the code table give nothing, 9600 keeps the timeout arithmetic away
    // from zero.
    return configured > 0 ? configured : 9600;
}

SioFailure cComm::failureOf(int port, int result)
{
    SioFailure f = m_library.sio_lastFailure(port);
    // The library's record is used only when it describes this very failure; a stale record, or
    // the empty one with code SIO_OK, is replaced by the bare result code.
    if (f.code != result) {
        f = SioFailure{};
        f.code = result;
    }
    return f;
}

bool cComm::ApplyPortSettings()
{
    const int mode = m_port.ParityCode | m_port.DataBitsCode | m_port.StopBitsCode;
    const int port = m_port.PortNo;
    if (const int r = m_library.sio_ioctl(port, m_port.BaudCode, mode); r != 0) {
        m_openFailure = failureOf(port, r);
        if (m_openFailure.setting.empty())
            m_openFailure.setting = sio_describeLine(m_port.BaudCode, mode);
        return false;
    }
    int flow = 0;
    if (m_port.HwFlow == 1)
        flow |= 3;
    if (m_port.SwFlow == 1)
        flow |= 12;
    int r = m_library.sio_flowctrl(port, flow);
    if (r == 0)
        r = m_library.sio_DTR(port, m_port.DtrOn);
    if (r == 0 && m_port.HwFlow == 0)
        r = m_library.sio_RTS(port, m_port.RtsOn);
    if (r != 0) {
        m_openFailure = SioFailure{};
        m_openFailure.code = r;
        return false;
    }
    // Three character times of ten bits, never below 100 ms.
    double t = std::rint(1000.0 / reportedBaud());
    if (t < 1)
        t = 1;
    t *= 3;
    if (t < 100)
        t = 100;
    m_library.sio_SetWriteTimeouts(m_port.PortNo, static_cast<int>(t));
    return true;
}

void cComm::CloseComm()
{
    m_library.sio_close(m_port.PortNo);
    m_port.PortOpen = false;
}

bool cComm::SendData(const QByteArray &arrData)
{
    // The current write timeout is saved here and put back after the write, so the wider limit
    // applies only to this frame.
    int old = 0;
    m_library.sio_GetWriteTimeouts(m_port.PortNo, &old);
    // Room for the longest frame in 10-bit characters, twice over, while this frame is written.
    double t = 1000.0 / reportedBaud();
    if (t < 1)
        t = 1;
    t = t * rtu::kMaxFrame * 2;
    m_library.sio_SetWriteTimeouts(m_port.PortNo, static_cast<int>(std::rint(t)));
    const int written =
        m_library.sio_write(m_port.PortNo, arrData.constData(), static_cast<int>(arrData.size()));
    m_library.sio_SetWriteTimeouts(m_port.PortNo, old);
    // OnSend is emitted with the frame whether or not the write succeeded.
    emit OnSend(arrData);
    if (written == arrData.size())
        return true;
    // A short but non-negative write counts as SIO_IOERROR; a negative result is kept as the code.
    markLineFailed(written < 0 ? written : SIO_IOERROR);
    return false;
}

void cComm::markLineFailed(int result)
{
    // Only the first failure of an opening is recorded and signalled, and nothing is recorded
    // while the port is closed.
    if (!m_port.PortOpen || m_lineFailed)
        return;
    m_lineFailed = true;
    m_lineFailure = SioFailure{};
    m_lineFailure.code = result;
    qCWarning(lcComm) << "COM" << m_port.PortNo << "failed; the adapter may have been removed";
    emit LineFailed();
}

void cComm::poll()
{
    const int n = m_library.sio_read(m_port.PortNo, ReadBuf.data(), kReadBufSize);
    LastReadCount = n;
    if (n > 0) {
        // The collection keeps its first kDataBufSize bytes; whatever arrives beyond that before
        // the next GetData is dropped.
        const int room = kDataBufSize - m_DataLen;
        const int keep = qMin(n, room);
        if (keep > 0) {
            std::copy_n(ReadBuf.constData(), keep, DataBuf.data() + m_DataLen);
            m_DataLen += keep;
        }
        if (keep < n)
            qCWarning(lcComm) << "receive buffer full, dropped" << (n - keep) << "bytes";
        FrameIdle = false;
        // The tick is refreshed on every read, so silence is measured from the last byte received,
        // not from the first.
        LastRecvTick = m_ticks.tickCount();
    } else if (n == SIO_IOERROR) {
        markLineFailed(n);
    }
    if (!FrameIdle) {
        const quint32 now = m_ticks.tickCount();
        // The unsigned difference survives the 32-bit wrap: with LastRecvTick 0xFFFFFFF0 and now
        // 0x60, it is 0x70 = 112 ms, which is over 100, so the frame ends.
        if (now - LastRecvTick > static_cast<quint32>(SilenceMs)) {
            FrameIdle = true;
            emit OnComm();
        }
    }
}

QByteArray cComm::GetData()
{
    QByteArray result = m_DataLen == 0 ? DataBuf.left(1) : DataBuf.left(m_DataLen);
    // Resetting the count makes the next frame start at the beginning of DataBuf.
    m_DataLen = 0;
    return result;
}
