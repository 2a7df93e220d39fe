#pragma once

// Finds the serial port and baud rate at which the module answers. Ports 1 to 16 are tried in
// turn and, on each, the rates of BaudList from the lowest up; each try opens the port, writes
// the probe frame and waits for a reply. The first try that draws any reply ends the search.
// Every try and the end of the search are reported through the four signals.
//
// The detector owns neither the port nor the timer: InitComm lends it the window's serial object
// and the window's reply timer for the length of a search, and it receives their signals
// alongside the window.
//
// Connection order. The window's own tick handler for the lent timer switches the timer off on
// every tick; the detector's tick handler re-arms the same timer for its next step. Qt calls the
// slots of one signal in the order they were connected, so the window must connect its tick
// handler before it calls InitComm (which connects the detector's). Connected the other way
// round, the window would undo every re-arming and the search would stall after its first step.
//
// Signals with reference parameters. RecvData hands out the detector's own byte array and
// continue flag by reference, so that a handler can set isContinue and have the search go on.
// That only works with direct connections (the default on one thread); a queued connection
// cannot carry non-const references and must not be used for RecvData.
//
// Releasing. The window may release the detector from its AllOK handler, while AllOK is still
// being raised: deleteLater() is the usual way, and even a plain delete is safe, since the
// detector touches nothing of its own once the raise has begun. The detector also copes with
// being deleted from a handler of StartDetect, EndDetect or RecvData, or while it lets pending
// window events run (the window may be closed then).

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>

#include "serial/cComm.h"

class cAutoComm : public QObject
{
    Q_OBJECT

public:
    static constexpr qint32 kLastPort = 16;
    static constexpr int kStartIntervalMs = 300; // from the start to the first try
    static constexpr int kTakeDelayMs = 300;     // from a reply report to taking the bytes
    static constexpr int kStepIntervalMs = 10;   // from the end of one try to the next
    static constexpr int kMinReplyWaitMs = 100;
    // Added to a reply wait that ran out while a reply was still being collected: the serial
    // object reports a frame only after more than 100 ms of silence seen at a 50 ms poll.
    static constexpr int kReportWaitMs = 300;

    explicit cAutoComm(QObject *parent = nullptr);
    ~cAutoComm() override;

    // Borrows the serial object and the timer and keeps a copy of the probe frame. Closes the
    // port, leaves the timer off at 300 ms, and resets the search to "not started".
    void InitComm(cComm *oFrmComm, QTimer *oFrmTimer, const QByteArray &arrSendBuff);
    // Starts the search; the first try runs one timer interval (300 ms) later.
    void StartAutoDetect();

    // Port of the try in progress, or of the last try; 0 before the first.
    qint32 ComPort() const { return m_ComPort; }
    // Rate of the try in progress, or of the last try; 0 before the first.
    qint32 Baudrate() const;

    // Reply wait for a probe of probeBytes bytes at the given rate: 4.5 times its time on the
    // line at ten bits a byte, rounded half to even, never below 100 ms.
    static int replyWaitMs(qsizetype probeBytes, qint32 rate);

    // The frame codec, offered here as well so that the window can format what the detector
    // received with the detector's own copy.
    static void GetCRC(const QByteArray &Data, qint16 Nums, quint8 &crcL, quint8 &crcH);
    static bool CheckCRC(const QByteArray &Data, qint16 Nums);
    static QString GetHEXString(const QByteArray &bData);
    static QByteArray GetByteArrForHexString(const QString &inHexString, const QString &Delimiter);

signals:
    // A reported reply has been taken. outData is the received bytes and isContinue is false on
    // entry; a handler sets it to true to have the search go on. Direct connections only.
    void RecvData(QByteArray &outData, bool &isContinue);
    // A try begins, before its port is opened.
    void StartDetect(qint32 CurCommPort, qint32 CurBaudrate);
    // A try has ended: isOK after a reply, not after a failed open or an expired wait.
    void EndDetect(qint32 CurCommPort, qint32 CurBaudrate, bool isOK);
    // Raised once at the end of the search. The detector does nothing after it.
    void AllOK();
    // The port opened at other rates but cannot take this one (56000 has no baud code, and a
    // driver may lack others): the try ends without a probe and the search goes on with the
    // next rate of the same port. Raised in place of EndDetect for that try.
    void RateSkipped(qint32 CurCommPort, qint32 CurBaudrate);

private:
    void oComm_OnComm();
    void oComm_OnSend(const QByteArray &SendBytes);
    void oTimer_Timer();

    void nextTry();
    void replyWaitRanOut();
    void takeReply();
    void detach();
    void rearm(int intervalMs);

    qint32 DetectMode = 0;
    QVector<qint32> BaudList;
    qint32 m_ComPort = 0;
    qint32 BaudIndex = -1;
    QByteArray ProbeFrame;
    QByteArray RecvBytes;
    bool ContinueFlag = false;
    QPointer<cComm> oComm;
    QPointer<QTimer> oTimer;
    // Set when the reply wait of the try in progress ran out while bytes of a reply were being
    // collected: the try then waits for the serial object's report instead of ending.
    bool m_awaitingReport = false;
};
