#include "detect/cAutoComm.h"

#include "codec/CodecQt.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <climits>
#include <cmath>

Q_LOGGING_CATEGORY(lcDetect, "tmx27k.detect")

// How the search runs. One step runs on each tick of the borrowed timer; the step switches the
// timer off first and re-arms it for the next step, so steps never nest.
//   mode 0: idle, nothing happens.
//   mode 1: the next try is due: open the next port/rate, write the probe, wait (mode 2); or, if
//           the port does not open, end the try and move to the next port 10 ms later; or, if
//           the port cannot take the rate, skip the rate and try the next one 10 ms later.
//   mode 2: the reply wait ran out: end the try as timed out, next try 10 ms later.
//   mode 3: the serial object reported a reply 300 ms ago: take it and end the search, unless a
//           RecvData handler asks to go on.
//
// Every report is tied to the try during which its bytes arrived. The serial object reports a
// frame only after more than 100 ms of silence seen at its 50 ms poll, and the reply wait is
// only 100 ms at 4800 bit/s and above, so the report of a prompt reply regularly comes after the
// wait has run out. Left alone, that report would land in the next try and the search would
// announce the wrong port or rate. So:
//   - before a try writes its probe, bytes left over from earlier tries are discarded;
//   - a try whose wait runs out while bytes have arrived since its probe waits up to a further
//     300 ms for their report instead of ending;
//   - a report only counts while a probe awaits its reply and bytes have arrived since that
//     probe; a report of discarded bytes, or one that comes between tries, is ignored.

namespace {

const char *const kBaudListText = "300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200";

} // namespace

cAutoComm::cAutoComm(QObject *parent)
    : QObject(parent), BaudList(codec::initArr_Long(QString::fromLatin1(kBaudListText)))
{}

cAutoComm::~cAutoComm() = default;

void cAutoComm::InitComm(cComm *oFrmComm, QTimer *oFrmTimer, const QByteArray &arrSendBuff)
{
    if (oFrmComm)
        oFrmComm->CloseComm();
    if (oFrmTimer) {
        oFrmTimer->stop();
        oFrmTimer->setInterval(kStartIntervalMs);
    }
    detach();
    oComm = oFrmComm;
    if (oComm) {
        connect(oComm, &cComm::OnComm, this, &cAutoComm::oComm_OnComm);
        connect(oComm, &cComm::OnSend, this, &cAutoComm::oComm_OnSend);
    }
    oTimer = oFrmTimer;
    if (oTimer)
        connect(oTimer, &QTimer::timeout, this, &cAutoComm::oTimer_Timer);
    ProbeFrame = arrSendBuff;
    DetectMode = 0;
    m_ComPort = 0;
    BaudIndex = -1;
    m_awaitingReport = false;
}

void cAutoComm::StartAutoDetect()
{
    DetectMode = 1;
    m_ComPort = 0;
    BaudIndex = -1;
    m_awaitingReport = false;
    if (oTimer)
        oTimer->start();
}

qint32 cAutoComm::Baudrate() const
{
    return BaudIndex >= 0 && BaudIndex < BaudList.size() ? BaudList.at(BaudIndex) : 0;
}

int cAutoComm::replyWaitMs(qsizetype probeBytes, qint32 rate)
{
    if (rate <= 0)
        return kMinReplyWaitMs;
    // std::nearbyint rounds in the default mode: to nearest, halves to even.
    const double ms = std::nearbyint(static_cast<double>(probeBytes) * 10.0 / rate * 4.5 * 1000.0);
    if (ms < kMinReplyWaitMs)
        return kMinReplyWaitMs;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void cAutoComm::GetCRC(const QByteArray &Data, qint16 Nums, quint8 &crcL, quint8 &crcH)
{
    codec::GetCRC(Data, Nums, crcL, crcH);
}

bool cAutoComm::CheckCRC(const QByteArray &Data, qint16 Nums)
{
    return codec::CheckCRC(Data, Nums);
}

QString cAutoComm::GetHEXString(const QByteArray &bData)
{
    return codec::GetHEXString(bData);
}

QByteArray cAutoComm::GetByteArrForHexString(const QString &inHexString, const QString &Delimiter)
{
    return codec::GetByteArrForHexString(inHexString, Delimiter);
}

void cAutoComm::oComm_OnComm()
{
    const bool forThisTry = DetectMode == 2 && oComm && oComm->DataLen() > 0;
    if (!forThisTry && DetectMode != 3) {
        qCDebug(lcDetect) << "reply report outside a try ignored, mode" << DetectMode;
        return;
    }
    rearm(kTakeDelayMs);
    DetectMode = 3;
}

void cAutoComm::oComm_OnSend(const QByteArray &SendBytes)
{
    Q_UNUSED(SendBytes);
}

void cAutoComm::oTimer_Timer()
{
    if (oTimer)
        oTimer->stop();
    switch (DetectMode) {
    case 1:
        nextTry();
        break;
    case 2:
        replyWaitRanOut();
        break;
    case 3:
        takeReply();
        break;
    default:
        break;
    }
}

void cAutoComm::nextTry()
{
    const qint32 lastIndex = static_cast<qint32>(BaudList.size()) - 1;
    if (BaudIndex == lastIndex || m_ComPort == 0) {
        BaudIndex = -1;
        ++m_ComPort;
        if (m_ComPort > kLastPort) {
            detach();
            emit AllOK(); // may delete this object: nothing may follow
            return;
        }
    }
    ++BaudIndex;
    const qint32 rate = BaudList.at(BaudIndex);
    m_awaitingReport = false;

    // Handlers and the pending events run below may release this object (the window may be
    // closed meanwhile); every point after them checks that it is still there.
    const QPointer<cAutoComm> alive(this);
    emit StartDetect(m_ComPort, rate);
    if (!alive)
        return;
    if (oComm)
        oComm->CloseComm();
    QCoreApplication::processEvents();
    if (!alive)
        return;
    if (oComm)
        oComm->OpenComm(m_ComPort, rate, 0, 0);

    if (oComm && oComm->PortOpen()) {
        // Whatever was collected before this probe belongs to an earlier try.
        if (oComm->DataLen() > 0)
            oComm->GetData();
        oComm->SendData(ProbeFrame);
        QCoreApplication::processEvents();
        if (!alive)
            return;
        DetectMode = 2;
        rearm(replyWaitMs(ProbeFrame.size(), rate));
        return;
    }

    // A rate the port cannot take says nothing about the port: the next rate may open. Only a
    // port that does not open at all is skipped whole.
    const bool rateRefused = oComm && sio_isSettingFailure(oComm->openFailure().code);
    if (rateRefused)
        emit RateSkipped(m_ComPort, rate);
    else
        emit EndDetect(m_ComPort, rate, false);
    if (!alive)
        return;
    if (!rateRefused)
        BaudIndex = lastIndex; // the remaining rates of this port are skipped
    rearm(kStepIntervalMs);
    DetectMode = 1;
}

void cAutoComm::replyWaitRanOut()
{
    if (!m_awaitingReport && oComm && oComm->DataLen() > 0) {
        m_awaitingReport = true;
        rearm(kReportWaitMs);
        return;
    }
    if (m_awaitingReport)
        qCDebug(lcDetect) << "no report for the bytes received at" << Baudrate();
    if (oComm)
        oComm->CloseComm();
    rearm(kStepIntervalMs);
    DetectMode = 1;
    emit EndDetect(m_ComPort, Baudrate(), false);
}

void cAutoComm::takeReply()
{
    if (oComm)
        RecvBytes = oComm->GetData();
    ContinueFlag = false;
    if (oComm)
        oComm->CloseComm();

    const QPointer<cAutoComm> alive(this);
    emit RecvData(RecvBytes, ContinueFlag);
    if (!alive)
        return;
    emit EndDetect(m_ComPort, Baudrate(), true);
    if (!alive)
        return;
    if (!ContinueFlag) {
        detach();
        emit AllOK(); // may delete this object: nothing may follow
        return;
    }
    rearm(kStepIntervalMs);
    DetectMode = 1;
}

void cAutoComm::detach()
{
    if (oComm)
        disconnect(oComm, nullptr, this, nullptr);
    if (oTimer)
        disconnect(oTimer, nullptr, this, nullptr);
}

void cAutoComm::rearm(int intervalMs)
{
    if (!oTimer)
        return;
    oTimer->setInterval(intervalMs);
    oTimer->start();
}
