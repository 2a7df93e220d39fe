#pragma once

// One serial port driven through the serial library: lists openable ports, opens one at 8 data
// bits with the given rate, stop bits and parity, writes frames, and polls every 50 ms on a timer
// lent by its owner. A frame is whatever arrived before more than 100 ms of silence; its end is
// reported by OnComm and its bytes are taken with GetData.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVector>

#include "serial/sio.h"

class SerialLibrary;
class TickCounter;

class cComm : public QObject
{
    Q_OBJECT

public:
    static constexpr int kReadBufSize = 1024;
    static constexpr int kDataBufSize = 20480;
    static constexpr int kPollIntervalMs = 50;
    static constexpr int kBusyRetries = 3;
    static constexpr int kBusyRetryMs = 20;

    // Library and tick counter default to the system's; tests pass fakes.
    explicit cComm(SerialLibrary &library, TickCounter &ticks, QObject *parent = nullptr);
    explicit cComm(QObject *parent = nullptr);
    ~cComm() override;

    void InitObject(QTimer *oFrmTimer);
    qint32 GetComPortList(QVector<qint32> &outComPortList);
    qint32 OpenComm(qint32 ComPort, qint32 Baudrate, qint32 StopBit, qint32 Parity);
    void CloseComm();
    // True when the whole frame went out. A write that fails on the open port marks the line as
    // failed (LineFailed).
    bool SendData(const QByteArray &arrData);
    QByteArray GetData();

    // One poll of the port, run on every tick of the lent timer (public so tests can step it).
    void poll();

    qint32 DataLen() const { return m_DataLen; }
    bool PortOpen() const { return m_port.PortOpen; }

    // Read-only views for tests and diagnostics.
    qint32 portNo() const { return m_port.PortNo; }
    qint16 baudCode() const { return m_port.BaudCode; }
    qint16 parityCode() const { return m_port.ParityCode; }
    qint16 stopBitsCode() const { return m_port.StopBitsCode; }
    bool frameIdle() const { return FrameIdle; }
    qint32 lastReadCount() const { return LastReadCount; }
    // True once a read or write failed on the open port (adapter pulled); cleared by the next
    // successful OpenComm. lineFailure() says how.
    bool lineFailed() const { return m_lineFailed; }
    const SioFailure &lineFailure() const { return m_lineFailure; }
    // Why the last OpenComm failed (results 1 and 3): the device, the reason, a refused setting.
    // Code SIO_OK after a success.
    const SioFailure &openFailure() const { return m_openFailure; }
    // A port that GetComPortList found but the system would not let this user open (code SIO_OK
    // when there was none), so that an empty list can say why.
    const SioFailure &listPermissionFailure() const { return m_listPermissionFailure; }

signals:
    void OnComm();
    void OnSend(const QByteArray &SendBytes);
    // The open port stopped working (a read or a write failed); raised once per opening.
    void LineFailed();

private:
    struct PortRecord
    {
        bool PortOpen = false;
        qint32 PortNo = 1;
        qint16 BaudCode = 12; // 9600 bit/s
        qint16 ParityCode = 0;
        qint16 DataBitsCode = 3; // 8 data bits, never changed
        qint16 StopBitsCode = 0;
        qint16 HwFlow = 0;
        qint16 SwFlow = 0;
        qint16 DtrOn = 1;
        qint16 RtsOn = 1;
    };

    bool ApplyPortSettings();
    SioFailure failureOf(int port,
                         int result); // the library's reason for a failed call, or the bare code
    void markLineFailed(int result);
    int reportedBaud(); // sio_getbaud, falling back to the configured code's rate when it fails

    SerialLibrary &m_library;
    TickCounter &m_ticks;

    QByteArray ReadBuf;
    quint32 LastRecvTick = 0;
    bool FrameIdle = true;
    qint32 SilenceMs = 100;
    QByteArray DataBuf;
    qint32 m_DataLen = 0;
    PortRecord m_port;
    qint32 LastReadCount = 0;
    QPointer<QTimer> oTimer;
    bool m_lineFailed = false;
    SioFailure m_lineFailure;
    SioFailure m_openFailure;
    SioFailure m_listPermissionFailure;
};
