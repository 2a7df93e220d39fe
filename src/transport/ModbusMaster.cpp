#include "transport/ModbusMaster.h"

#include "codec/CodecQt.h"

#include <algorithm>

namespace transport {

namespace {

quint8 byteAt(const QByteArray &data, qsizetype i)
{
    return static_cast<quint8>(data[i]);
}

bool crcOk(const QByteArray &data, qsizetype offset, qsizetype length)
{
    return rtu::crcOk(codec::bytesOf(data).subspan(static_cast<std::size_t>(offset),
                                                   static_cast<std::size_t>(length)));
}

// Checks a frame with a good CRC against the request it answers.
ReplySearch judge(const QByteArray &request, const QByteArray &frame)
{
    ReplySearch r;
    r.state = ReplySearch::State::Found;
    r.frame = frame;
    const quint8 station = byteAt(request, 0);
    const quint8 function = byteAt(request, 1);
    const quint8 replyFunction = byteAt(frame, 1);
    if (station != 0 && byteAt(frame, 0) != station) {
        r.error = Error::WrongStation;
    } else if (replyFunction == (function | rtu::kExceptionBit) &&
               frame.size() == qsizetype{rtu::kExceptionReplyLength}) {
        r.error = Error::Exception;
        r.exceptionCode = byteAt(frame, 2);
    } else if (replyFunction != function) {
        r.error = Error::WrongFunction;
    } else if (function == rtu::function::ReadHolding) {
        // A request too short to name a count asks for none: only an empty reply fits it.
        const std::size_t expected = rtu::replyLength(codec::bytesOf(request));
        if (rtu::readReplyLength(byteAt(frame, 2)) != std::max(expected, rtu::kReadReplyOverhead))
            r.error = Error::WrongLength;
    } else if (function == rtu::function::WriteSingle) {
        if (frame.size() != qsizetype{rtu::kWriteLength} || frame.mid(1, 5) != request.mid(1, 5))
            r.error = Error::EchoMismatch;
    }
    return r;
}

} // namespace

namespace {
// Frames longer than this are no Modbus RTU frames (see rtu::kMaxFrame).
constexpr qsizetype kMaxFrame = qsizetype{rtu::kMaxFrame};
// Bytes that may come in answer to one request before the line counts as flooded.
constexpr qint64 kFloodLimit = 4096;
} // namespace

ReplySearch findReply(const QByteArray &request, const QByteArray &received)
{
    ReplySearch result;
    if (request.size() < 2)
        return result;
    const quint8 function = byteAt(request, 1);
    const qsizetype n = received.size();
    bool waiting = false; // some candidate still lacks bytes
    for (qsizetype off = 0; off + 1 < n; ++off) {
        const quint8 f = byteAt(received, off + 1);
        qsizetype length = 0;
        if (f == (function | rtu::kExceptionBit)) {
            length = rtu::kExceptionReplyLength;
        } else if (f == function && function == rtu::function::ReadHolding) {
            if (off + 2 >= n) {
                waiting = true;
                continue;
            }
            length = rtu::readReplyLength(byteAt(received, off + 2));
        } else if (f == function && function == rtu::function::WriteSingle) {
            length = rtu::kWriteLength;
        } else {
            // Another function: only a frame with a good CRC up to the end of what came says so.
            // No Modbus RTU frame is longer than kMaxFrame, so longer stretches are not checked.
            const qsizetype rest = n - off;
            if (rest >= 4 && rest <= kMaxFrame && crcOk(received, off, rest)) {
                ReplySearch other = judge(request, received.mid(off, rest));
                if (other.error != Error::None)
                    return other;
            }
            continue;
        }
        if (off + length > n) {
            waiting = true;
            continue;
        }
        if (crcOk(received, off, length))
            return judge(request, received.mid(off, length));
        result.badCrcSeen = true;
        if (result.frame.isEmpty())
            result.frame = received.mid(off, length);
    }
    if (!waiting && n > 0 && !result.badCrcSeen)
        result.state = ReplySearch::State::Garbage;
    if (result.frame.isEmpty())
        result.frame = received;
    return result;
}

quint16 Reply::value() const
{
    const quint8 function = frame.size() > 1 ? static_cast<quint8>(frame[1]) : 0;
    const qsizetype at = function == rtu::function::WriteSingle ? 4 : 3;
    if (frame.size() < at + 2)
        return 0;
    return rtu::wordAt(codec::bytesOf(frame), static_cast<std::size_t>(at));
}

QString Reply::describe() const
{
    if (error == Error::Exception)
        return QStringLiteral("exception %1 (%2)")
            .arg(exceptionName(exceptionCode))
            .arg(exceptionCode, 2, 16, QLatin1Char('0'));
    return errorText(error);
}

Error errorForSio(int code)
{
    switch (code) {
    case SIO_OK:
        return Error::None;
    case SIO_BUSY:
    case SIO_ALREADYOPEN:
        return Error::PortBusy;
    case SIO_BADPARM:
    case SIO_NOTSUPPORTED:
        return Error::BadSetting;
    case SIO_IOERROR:
        return Error::PortFailed;
    case SIO_NOPERMISSION:
        return Error::PortPermission;
    default:
        return Error::PortMissing;
    }
}

ModbusMaster::ModbusMaster(SerialLibrary &library, Clock &clock) : m_lib(library), m_clock(clock) {}

ModbusMaster::~ModbusMaster()
{
    close();
}

Error ModbusMaster::open(int port, const LineSettings &line)
{
    close();
    const int r = m_lib.sio_open(port);
    if (r != SIO_OK)
        return errorForSio(r);
    m_port = port;
    const Error e = setLine(line);
    if (e != Error::None) {
        close();
        return e;
    }
    // 8 data bits, no flow control, DTR and RTS on: what RS-485 converters powered from the
    // modem lines need. Lines without modem pins report success.
    m_lib.sio_flowctrl(port, 0);
    m_lib.sio_DTR(port, 1);
    m_lib.sio_RTS(port, 1);
    m_lineSuspect = false;
    m_lastActivityUs = m_clock.nowUs() - line.t35Us();
    return Error::None;
}

Error ModbusMaster::setLine(const LineSettings &line)
{
    if (!isOpen())
        return Error::PortMissing;
    const int code = line.baudCode();
    if (code < 0)
        return Error::BadSetting;
    const int r = m_lib.sio_ioctl(m_port, code, line.modeBits());
    if (r != SIO_OK)
        return errorForSio(r);
    m_line = line;
    // Room for the longest request at this rate plus a margin for the driver.
    const qint64 writeMs = line.wireTimeUs(kMaxFrame) / 1000 + 100;
    m_lib.sio_SetWriteTimeouts(m_port, static_cast<int>(std::min<qint64>(writeMs, 60000)));
    return Error::None;
}

void ModbusMaster::close()
{
    if (m_port > 0)
        m_lib.sio_close(m_port);
    m_port = 0;
}

qint64 ModbusMaster::interByteTimeoutUs() const
{
    if (m_timing.interByteTimeoutMs > 0)
        return qint64{m_timing.interByteTimeoutMs} * 1000;
    return std::max<qint64>(20000, m_line.wireTimeUs(10));
}

Reply ModbusMaster::readRegister(quint8 station, quint16 address)
{
    return transactFrame(codec::toByteArray(rtu::readRequest(station, address)));
}

Reply ModbusMaster::writeRegister(quint8 station, quint16 address, quint16 value)
{
    return transactFrame(codec::toByteArray(rtu::writeRequest(station, address, value)));
}

Reply ModbusMaster::transact(const QByteArray &request)
{
    return transactFrame(codec::withCrc(request));
}

Reply ModbusMaster::transactFrame(const QByteArray &frame)
{
    Reply reply;
    for (int attempt = 0;; ++attempt) {
        reply = once(frame);
        reply.attempts = attempt + 1;
        if (reply.error == Error::Interrupted)
            return reply; // the user stopped: no try to count
        count(reply);
        const bool transient = reply.error == Error::NoReply || reply.error == Error::Incomplete ||
                               reply.error == Error::BadCrc;
        if (!transient || attempt >= m_timing.retries)
            return reply;
    }
}

void ModbusMaster::count(const Reply &reply)
{
    ++m_stats.requests;
    switch (reply.error) {
    case Error::None:
        ++m_stats.good;
        break;
    case Error::NoReply:
    case Error::Incomplete:
        ++m_stats.timeouts;
        break;
    case Error::BadCrc:
        ++m_stats.crcErrors;
        break;
    case Error::Exception:
        ++m_stats.exceptions;
        break;
    default:
        ++m_stats.otherErrors;
        break;
    }
}

void ModbusMaster::trace(TraceEvent::Kind kind, const QByteArray &bytes, const QString &note)
{
    if (m_trace)
        m_trace(TraceEvent{kind, bytes, m_clock.nowUs(), note});
}

void ModbusMaster::waitForInput(qint64 maxUs)
{
    m_clock.waitForInput(m_port, m_stop ? std::min(maxUs, kStopPollUs) : maxUs);
}

// Reads and drops input until the line has been quiet for quietUs. After a try that went
// unanswered, a whole reply to it ends the wait sooner: the module sends one reply a request, so
// once that has come the line only has to stay quiet for the inter-byte time-out. limitUs > 0
// bounds the whole wait (a line that never goes quiet).
Error ModbusMaster::dropStale(qint64 quietUs, qint64 limitUs, qint64 quietFromUs)
{
    QByteArray dropped;
    QByteArray recent; // the last bytes, where a late reply would be
    const qint64 start = m_clock.nowUs();
    qint64 quietSince = quietFromUs >= 0 ? std::min(start, quietFromUs) : start;
    char buffer[256];
    Error result = Error::None;
    for (;;) {
        const int n = m_lib.sio_read(m_port, buffer, sizeof buffer);
        if (n < 0) {
            result = errorForSio(n);
            break;
        }
        const qint64 now = m_clock.nowUs();
        if (n > 0) {
            dropped.append(buffer, n);
            recent.append(buffer, n);
            if (recent.size() > 2 * kMaxFrame)
                recent.remove(0, recent.size() - kMaxFrame);
            quietSince = now;
            m_lastActivityUs = now;
            if (m_lineSuspect && !m_lastRequest.isEmpty() &&
                findReply(m_lastRequest, recent).state == ReplySearch::State::Found)
                quietUs = std::min(quietUs, interByteTimeoutUs());
            continue;
        }
        if (now - quietSince >= quietUs || (limitUs > 0 && now - start >= limitUs))
            break;
        if (stopRequested()) {
            result = Error::Interrupted;
            break;
        }
        qint64 wait = quietSince + quietUs - now;
        if (limitUs > 0)
            wait = std::min(wait, start + limitUs - now);
        waitForInput(wait);
    }
    if (!dropped.isEmpty())
        trace(TraceEvent::Kind::Dropped, dropped, QStringLiteral("stale"));
    return result;
}

void ModbusMaster::settle()
{
    if (!isOpen() || !m_lineSuspect)
        return;
    const qint64 quiet = std::clamp(2 * qint64{m_timing.firstByteTimeoutMs} * 1000,
                                    kSettleQuietMinUs, kSettleLimitUs);
    if (dropStale(quiet, kSettleLimitUs) == Error::None)
        m_lineSuspect = false;
}

Reply ModbusMaster::once(const QByteArray &frame)
{
    Reply reply;
    reply.request = frame;
    if (!isOpen()) {
        reply.error = Error::PortMissing;
        return reply;
    }
    if (stopRequested()) {
        reply.error = Error::Interrupted;
        return reply;
    }
    // After a try that ended without a whole reply, a late reply may still be on its way: wait
    // until the line has been quiet for a first-byte time-out, so that it cannot be taken for the
    // reply to this request. Modbus RTU frames carry no transaction number to tell them apart.
    // Only a request to the same station (or a broadcast on either side) could take it for its
    // own: to any other station the late reply is a wrong station's, so there the time-out
    // already spent in silence counts, and a silent station delays the others by one time-out.
    const bool lateReplyFits = m_lastRequest.isEmpty() || byteAt(frame, 0) == 0 ||
                               byteAt(m_lastRequest, 0) == 0 ||
                               byteAt(frame, 0) == byteAt(m_lastRequest, 0);
    reply.error = dropStale(m_lineSuspect ? qint64{m_timing.firstByteTimeoutMs} * 1000 : 0, 0,
                            lateReplyFits ? -1 : m_lastActivityUs);
    if (reply.error != Error::None)
        return reply;
    m_lineSuspect = false;

    const qint64 gapEnd = m_lastActivityUs + m_line.t35Us();
    const qint64 now = m_clock.nowUs();
    if (now < gapEnd)
        m_clock.sleepUs(gapEnd - now);

    const int written = m_lib.sio_write(m_port, frame.constData(), static_cast<int>(frame.size()));
    if (written != frame.size()) {
        reply.error = written < 0 ? errorForSio(written) : Error::PortFailed;
        return reply;
    }
    trace(TraceEvent::Kind::Sent, frame);
    m_lastRequest = frame;
    const qint64 sentUs = m_clock.nowUs();
    // sio_write returns once the bytes are queued; they still have to cross the wire.
    const qint64 onWireUs = m_line.wireTimeUs(frame.size());
    m_lastActivityUs = sentUs + onWireUs;
    const qint64 firstDeadline = sentUs + onWireUs + qint64{m_timing.firstByteTimeoutMs} * 1000;
    const qint64 interByte = interByteTimeoutUs();

    QByteArray received;
    qint64 totalReceived = 0;
    qint64 lastByteUs = 0;
    char buffer[256];
    for (;;) {
        const int n = m_lib.sio_read(m_port, buffer, sizeof buffer);
        if (n < 0) {
            reply.error = errorForSio(n);
            reply.frame = received;
            return reply;
        }
        qint64 t = m_clock.nowUs();
        if (n > 0) {
            received.append(buffer, n);
            totalReceived += n;
            // A reply starts within the last kMaxFrame bytes or not at all: older bytes go, so a
            // flood costs the same per byte as a reply does.
            if (received.size() > 2 * kMaxFrame)
                received.remove(0, received.size() - kMaxFrame);
            if (totalReceived > kFloodLimit) {
                reply.error = Error::Incomplete;
                reply.frame = received;
                m_lineSuspect = true;
                trace(TraceEvent::Kind::Received, received, QStringLiteral("flood"));
                return reply;
            }
            lastByteUs = t;
            m_lastActivityUs = t;
            const ReplySearch s = findReply(frame, received);
            if (s.state == ReplySearch::State::Found) {
                reply.error = s.error;
                reply.frame = s.frame;
                reply.exceptionCode = s.exceptionCode;
                reply.roundTripUs = t - sentUs;
                trace(TraceEvent::Kind::Received, received,
                      s.error == Error::None        ? QString()
                      : s.error == Error::Exception ? exceptionName(s.exceptionCode)
                                                    : errorName(s.error));
                return reply;
            }
            continue; // read on at once: more may be waiting
        }
        if (received.isEmpty()) {
            if (t >= firstDeadline) {
                reply.error = Error::NoReply;
                m_lineSuspect = true;
                trace(TraceEvent::Kind::Received, {}, errorName(reply.error));
                return reply;
            }
            waitForInput(firstDeadline - t);
        } else if (t - lastByteUs >= interByte) {
            const ReplySearch s = findReply(frame, received);
            reply.error = s.badCrcSeen ? Error::BadCrc : Error::Incomplete;
            reply.frame = s.frame;
            m_lineSuspect = reply.error == Error::Incomplete;
            trace(TraceEvent::Kind::Received, received, errorName(reply.error));
            return reply;
        } else {
            waitForInput(lastByteUs + interByte - t);
        }
        if (stopRequested()) {
            reply.error = Error::Interrupted;
            reply.frame = received;
            m_lineSuspect = true;
            trace(TraceEvent::Kind::Received, received, errorName(reply.error));
            return reply;
        }
    }
}

} // namespace transport
