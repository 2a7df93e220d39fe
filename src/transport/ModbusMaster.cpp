#include "transport/ModbusMaster.h"

#include <algorithm>

namespace transport {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Micros = ModbusMaster::Micros;

// Frames longer than this are no Modbus RTU frames (see rtu::kMaxFrame).
constexpr std::size_t kMaxFrame = rtu::kMaxFrame;
// Bytes that may come in answer to one request before the line counts as flooded.
constexpr std::size_t kFloodLimit = 4096;

Micros ms(int milliseconds)
{
    return std::chrono::milliseconds(milliseconds);
}

// Keeps the last `keep` bytes once the buffer has grown beyond twice that: a reply starts within
// the last kMaxFrame bytes or not at all, so a flood costs the same per byte as a reply does.
void keepTail(rtu::Frame &bytes, std::size_t keep)
{
    if (bytes.size() > 2 * keep)
        bytes.erase(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(keep));
}

} // namespace

std::uint16_t Reply::value() const
{
    const std::uint8_t function = frame.size() > 1 ? frame[1] : 0;
    const std::size_t at = function == rtu::function::WriteSingle ? 4 : 3;
    if (frame.size() < at + 2)
        return 0;
    return rtu::wordAt(frame, at);
}

std::string Reply::describe() const
{
    if (error == Error::Exception)
        return exceptionText(exceptionCode);
    if (error == Error::PortFailed && !lineFailure.empty())
        return lineFailure;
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

ModbusMaster::ModbusMaster(SerialLibrary &library, Clock &clock)
    : m_lib(library), m_clock(clock), m_framing(rtuFraming())
{}

void ModbusMaster::useFraming()
{
    m_framing = m_lib.sio_framing(m_port) == SIO_FRAMING_MBAP ? mbapFraming() : rtuFraming();
}

Error ModbusMaster::lineFailed(int code, Reply &reply)
{
    const Error e = errorForSio(code);
    if (e == Error::PortFailed)
        reply.lineFailure = sio_failureText(m_lib.sio_lastFailure(m_port));
    return e;
}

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
    useFraming();
    const Error e = setLine(line);
    if (e != Error::None) {
        close();
        return e;
    }
    raiseModemLines();
    return Error::None;
}

Error ModbusMaster::openPort(int port)
{
    close();
    const int r = m_lib.sio_open(port);
    if (r != SIO_OK)
        return errorForSio(r);
    m_port = port;
    useFraming();
    raiseModemLines();
    return Error::None;
}

void ModbusMaster::raiseModemLines()
{
    // 8 data bits, no flow control, DTR and RTS on: what RS-485 converters powered from the
    // modem lines need. Lines without modem pins report success.
    m_lib.sio_flowctrl(m_port, 0);
    m_lib.sio_DTR(m_port, 1);
    m_lib.sio_RTS(m_port, 1);
    m_lineSuspect = false;
    m_lastActivity = m_clock.now() - m_framing->gap(m_line);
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
    const auto writeMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(line.wireTime(kMaxFrame)).count() +
        100;
    m_lib.sio_SetWriteTimeouts(m_port, static_cast<int>(std::min<long long>(writeMs, 60000)));
    return Error::None;
}

void ModbusMaster::close()
{
    if (m_port > 0)
        m_lib.sio_close(m_port);
    m_port = 0;
}

Micros ModbusMaster::interByteTimeout() const
{
    if (m_timing.interByteTimeoutMs > 0)
        return ms(m_timing.interByteTimeoutMs);
    return std::max<Micros>(ms(20), m_line.wireTime(10));
}

Reply ModbusMaster::readRegister(std::uint8_t station, std::uint16_t address)
{
    return transactFrame(rtu::readRequest(station, address));
}

Reply ModbusMaster::writeRegister(std::uint8_t station, std::uint16_t address, std::uint16_t value)
{
    return transactFrame(rtu::writeRequest(station, address, value));
}

Reply ModbusMaster::transact(Bytes request)
{
    return transactFrame(rtu::withCrc(request));
}

Reply ModbusMaster::transactFrame(const rtu::Frame &frame)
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

void ModbusMaster::trace(TraceEvent::Kind kind, Bytes bytes, std::string note)
{
    if (m_trace)
        m_trace(TraceEvent{kind, rtu::Frame(bytes.begin(), bytes.end()), m_clock.now(),
                           std::move(note)});
}

void ModbusMaster::waitForInput(Micros longest)
{
    m_clock.waitForInput(m_port, m_stop ? std::min(longest, m_stopSlice) : longest);
}

// Reads and drops input until the line has been quiet for `quiet`. After a try that went
// unanswered, a whole reply to it ends the wait sooner: the module sends one reply a request, so
// once that has come the line only has to stay quiet for the inter-byte time-out. A `limit`
// above zero bounds the whole wait (a line that never goes quiet).
Error ModbusMaster::dropStale(Micros quiet, Micros limit, std::optional<TimePoint> quietFrom)
{
    rtu::Frame dropped;
    rtu::Frame recent; // the last bytes, where a late reply would be
    const TimePoint start = m_clock.now();
    TimePoint quietSince = quietFrom ? std::min(start, *quietFrom) : start;
    const bool bounded = limit > Micros::zero();
    char buffer[256];
    Error result = Error::None;
    for (;;) {
        const int n = m_lib.sio_read(m_port, buffer, sizeof buffer);
        if (n < 0) {
            result = errorForSio(n);
            break;
        }
        const TimePoint now = m_clock.now();
        if (n > 0) {
            dropped.insert(dropped.end(), buffer, buffer + n);
            recent.insert(recent.end(), buffer, buffer + n);
            keepTail(recent, kMaxFrame);
            quietSince = now;
            m_lastActivity = now;
            if (m_lineSuspect && !m_lastRequest.empty() &&
                m_framing->find(m_lastRequest, recent).state == ReplySearch::State::Found)
                quiet = std::min(quiet, interByteTimeout());
            continue;
        }
        if (now - quietSince >= quiet || (bounded && now - start >= limit))
            break;
        if (stopRequested()) {
            result = Error::Interrupted;
            break;
        }
        auto wait = std::chrono::duration_cast<Micros>(quietSince + quiet - now);
        if (bounded)
            wait = std::min(wait, std::chrono::duration_cast<Micros>(start + limit - now));
        waitForInput(wait);
    }
    if (!dropped.empty())
        trace(TraceEvent::Kind::Dropped, dropped, "stale");
    return result;
}

void ModbusMaster::settle()
{
    if (!isOpen() || !m_lineSuspect)
        return;
    const Micros quiet =
        std::clamp<Micros>(2 * ms(m_timing.firstByteTimeoutMs), kSettleQuietMin, kSettleLimit);
    if (dropStale(quiet, kSettleLimit) == Error::None)
        m_lineSuspect = false;
}

Reply ModbusMaster::once(const rtu::Frame &frame)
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
    // On a shared line the wait is whole for every station (see Timing::sharedLine).
    const bool lateReplyFits = m_timing.sharedLine || m_lastRequest.empty() || frame[0] == 0 ||
                               m_lastRequest[0] == 0 || frame[0] == m_lastRequest[0];
    const bool awaitLate = m_lineSuspect && m_timing.awaitLateReply;
    reply.error =
        dropStale(awaitLate ? ms(m_timing.firstByteTimeoutMs) : Micros::zero(), Micros::zero(),
                  lateReplyFits ? std::nullopt : std::optional(m_lastActivity));
    if (reply.error != Error::None)
        return reply;
    m_lineSuspect = false;

    const TimePoint gapEnd = m_lastActivity + m_framing->gap(m_line);
    if (const TimePoint now = m_clock.now(); now < gapEnd)
        m_clock.sleepFor(std::chrono::ceil<Micros>(gapEnd - now));

    const rtu::Frame wire = m_framing->wrap(frame);
    const int size = static_cast<int>(wire.size());
    const int written = m_lib.sio_write(m_port, reinterpret_cast<const char *>(wire.data()), size);
    if (written != size) {
        reply.error = written < 0 ? lineFailed(written, reply) : Error::PortFailed;
        return reply;
    }
    trace(TraceEvent::Kind::Sent, wire);
    m_lastRequest = frame;
    const TimePoint sent = m_clock.now();
    // sio_write returns once the bytes are queued; they still have to cross the wire.
    const TimePoint onWire = sent + m_framing->wireTime(m_line, wire.size());
    m_lastActivity = onWire;
    const TimePoint firstDeadline = onWire + ms(m_timing.firstByteTimeoutMs);
    const Micros interByte = interByteTimeout();
    const auto until = [this](TimePoint t) { return std::chrono::ceil<Micros>(t - m_clock.now()); };

    rtu::Frame received;
    std::size_t totalReceived = 0;
    TimePoint lastByte;
    char buffer[256];
    for (;;) {
        const int n = m_lib.sio_read(m_port, buffer, sizeof buffer);
        if (n < 0) {
            reply.error = lineFailed(n, reply);
            reply.frame = received;
            return reply;
        }
        const TimePoint t = m_clock.now();
        if (n > 0) {
            received.insert(received.end(), buffer, buffer + n);
            totalReceived += static_cast<std::size_t>(n);
            keepTail(received, kMaxFrame);
            if (totalReceived > kFloodLimit) {
                reply.error = Error::Incomplete;
                reply.frame = received;
                m_lineSuspect = true;
                trace(TraceEvent::Kind::Received, received, "flood");
                return reply;
            }
            lastByte = t;
            m_lastActivity = t;
            ReplySearch s = m_framing->find(frame, received);
            while (m_timing.sharedLine && s.state == ReplySearch::State::Found &&
                   s.error == Error::WrongStation) {
                // Another station's frame: dropped with what came before it; the asked station's
                // reply may still follow within the time-outs.
                const auto end = received.begin() + static_cast<std::ptrdiff_t>(s.end);
                trace(TraceEvent::Kind::Dropped,
                      Bytes(received.data(), static_cast<std::size_t>(end - received.begin())),
                      "stale");
                received.erase(received.begin(), end);
                s = m_framing->find(frame, received);
            }
            if (s.state == ReplySearch::State::NeedMore && s.end > 0) {
                // Replies to earlier requests (a transaction identifier says so): dropped, and
                // the wait for this request's reply goes on as if nothing had come.
                trace(TraceEvent::Kind::Dropped, Bytes(received.data(), s.end), "stale");
                received.erase(received.begin(),
                               received.begin() + static_cast<std::ptrdiff_t>(s.end));
            }
            if (s.state == ReplySearch::State::Found) {
                reply.error = s.error;
                reply.frame = std::move(s.frame);
                reply.exceptionCode = s.exceptionCode;
                reply.roundTrip = std::chrono::duration_cast<Micros>(t - sent);
                trace(TraceEvent::Kind::Received, received,
                      s.error == Error::None        ? std::string()
                      : s.error == Error::Exception ? exceptionName(s.exceptionCode)
                                                    : errorName(s.error));
                return reply;
            }
            continue; // read on at once: more may be waiting
        }
        if (received.empty()) {
            if (t >= firstDeadline) {
                reply.error = Error::NoReply;
                m_lineSuspect = true;
                trace(TraceEvent::Kind::Received, {}, errorName(reply.error));
                return reply;
            }
            waitForInput(until(firstDeadline));
        } else if (t - lastByte >= interByte) {
            ReplySearch s = m_framing->find(frame, received);
            reply.error = s.badCrcSeen ? Error::BadCrc : Error::Incomplete;
            reply.frame = std::move(s.frame);
            m_lineSuspect = reply.error == Error::Incomplete;
            trace(TraceEvent::Kind::Received, received, errorName(reply.error));
            return reply;
        } else {
            waitForInput(until(lastByte + interByte));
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

Stats Stats::operator-(const Stats &o) const
{
    return {requests - o.requests,     good - o.good,
            timeouts - o.timeouts,     crcErrors - o.crcErrors,
            exceptions - o.exceptions, otherErrors - o.otherErrors};
}

Stats &Stats::operator+=(const Stats &o)
{
    requests += o.requests;
    good += o.good;
    timeouts += o.timeouts;
    crcErrors += o.crcErrors;
    exceptions += o.exceptions;
    otherErrors += o.otherErrors;
    return *this;
}

} // namespace transport
