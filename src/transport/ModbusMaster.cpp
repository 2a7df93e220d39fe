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
// Bytes dropped while waiting for a quiet line before the wait gives up however soon it began: a
// burst of stale bytes is drained, a stream that never ends is not read for long.
constexpr std::size_t kFloodDropLimit = 65536;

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
    return awaitInherited();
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
    return awaitInherited();
}

void ModbusMaster::setPendingRecord(const std::string &path)
{
    m_record = path.empty() ? nullptr : std::make_unique<PendingReplyFile>(path);
}

Error ModbusMaster::awaitInherited()
{
    m_owed.clear();
    m_lateness.clear();
    if (!keepsRecord())
        return Error::None;
    const std::optional<PendingReply> left = m_record->load();
    if (!left)
        return Error::None;
    const Micros rest{left->deadlineUs - m_clock.nowUs()};
    // Past, or further off than any window (a record from before the system started again).
    if (rest <= Micros::zero() || rest > kSettleLimit)
        return Error::None;
    // The reply, if it comes, answers that request: once it has come the line need only go quiet.
    m_lastRequest = left->request;
    m_lineSuspect = !m_lastRequest.empty();
    const Error e = dropStale(rest, rest);
    m_lineSuspect = false;
    if (e == Error::Interrupted)
        return Error::None; // the user stopped: no request follows, and the record stays
    return e;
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
    // A reply still owed at other settings arrives as garbage at these.
    m_owed.clear();
    m_lateness.clear();
    // Room for the longest request at this rate plus a margin for the driver.
    const auto writeMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(line.wireTime(kMaxFrame)).count() +
        100;
    m_lib.sio_SetWriteTimeouts(m_port, static_cast<int>(std::min<long long>(writeMs, 60000)));
    return Error::None;
}

void ModbusMaster::close()
{
    if (m_port > 0) {
        writeRecordOnClose();
        m_lib.sio_close(m_port);
    }
    m_port = 0;
}

bool ModbusMaster::keepsRecord() const
{
    return m_record && !m_framing->numbersReplies();
}

void ModbusMaster::writeRecordOnClose()
{
    if (!keepsRecord())
        return;
    const TimePoint now = m_clock.now();
    const Owed *last = nullptr;
    for (const auto &[station, owed] : m_owed)
        if (owed.recordUntil > now && (!last || owed.recordUntil > last->recordUntil))
            last = &owed;
    if (!last) {
        m_record->clear();
        return;
    }
    m_record->store(
        {std::chrono::duration_cast<Micros>(last->recordUntil.time_since_epoch()).count(),
         last->request});
}

Micros ModbusMaster::replyWindow(std::uint8_t station) const
{
    // Twice the time-out, as settle() waits: a module a little slower than it is still expected.
    Micros window = std::max(2 * ms(m_timing.firstByteTimeoutMs), kSettleQuietMin);
    if (const auto late = m_lateness.find(station); late != m_lateness.end())
        window = std::max(window, late->second + ms(m_timing.firstByteTimeoutMs));
    return std::min(window, kSettleLimit);
}

bool ModbusMaster::owes(std::uint8_t station) const
{
    const auto it = m_owed.find(station);
    return it != m_owed.end() && it->second.blockUntil > m_clock.now();
}

bool ModbusMaster::payOwed(Bytes bytes, bool evidence)
{
    const TimePoint now = m_clock.now();
    // Past its deadline a debt no longer stops a reply in a request's window; a frame that comes
    // while nothing is asked may still be its reply, and shows how late the station answers.
    std::erase_if(m_owed,
                  [now](const auto &entry) { return entry.second.sent + kSettleLimit <= now; });
    for (auto it = m_owed.begin(); it != m_owed.end(); ++it) {
        if (!evidence && (it->second.blockUntil <= now || !m_timing.awaitLateReply))
            continue;
        const ReplySearch s = findReply(it->second.request, bytes);
        if (s.state != ReplySearch::State::Found ||
            (s.error != Error::None && s.error != Error::Exception))
            continue;
        if (evidence)
            m_lateness[s.frame[0]] = std::chrono::duration_cast<Micros>(now - it->second.sent);
        m_lastPaid = it->second;
        m_owed.erase(it);
        return true;
    }
    return false;
}

void ModbusMaster::noteUnanswered(const rtu::Frame &frame, TimePoint sent, TimePoint onWire,
                                  bool paidInWindow)
{
    if (m_framing->numbersReplies())
        return; // its reply, however late, names its request: it is owed to nobody else
    const Micros timeout = ms(m_timing.firstByteTimeoutMs);
    Owed owed{frame, sent, {}, onWire + replyWindow(frame[0]), paidInWindow};
    if (const auto late = m_lateness.find(frame[0]); late != m_lateness.end()) {
        owed.blockUntil = onWire + std::min(late->second + timeout, kSettleLimit);
    } else if (m_timing.sharedLine) {
        // Stations asked in turn: the station's next request may come before this reply, however
        // late it is, so nothing is known of how late it may be yet. A reply in that request's
        // window is taken for this one; a station that lost one reply to noise misses one more
        // reading and is read again after a wait (mustWait), rather than ever showing another
        // request's value.
        owed.blockUntil = onWire + kSettleLimit;
    }
    if (paidInWindow) {
        // The frame that came in this window may have been this request's own reply (a module
        // back after a silence) or the older one's (a module slower than the time-out): the
        // next request to the station waits until this one's reply would have come, as late
        // as the paid one was.
        const Micros late = std::chrono::duration_cast<Micros>(m_paidAt - m_lastPaid.sent);
        owed.blockUntil = onWire + std::min(late + timeout, kSettleLimit);
    }
    if (owed.blockUntil - onWire < kSettleLimit)
        owed.recordUntil = std::max(owed.recordUntil, owed.blockUntil);
    m_owed[frame[0]] = std::move(owed);
}

void ModbusMaster::recordPending(const rtu::Frame &frame, TimePoint onWire)
{
    if (keepsRecord())
        m_record->store(
            {std::chrono::duration_cast<Micros>((onWire + replyWindow(frame[0])).time_since_epoch())
                 .count(),
             frame});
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
Error ModbusMaster::dropStale(Micros quiet, Micros limit, std::optional<TimePoint> quietFrom,
                              int awaited)
{
    rtu::Frame dropped; // the first bytes dropped, for the trace
    std::size_t droppedCount = 0;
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
            droppedCount += static_cast<std::size_t>(n);
            if (dropped.size() < kMaxFrame)
                dropped.insert(dropped.end(), buffer,
                               buffer + std::min<std::size_t>(static_cast<std::size_t>(n),
                                                              kMaxFrame - dropped.size()));
            recent.insert(recent.end(), buffer, buffer + n);
            keepTail(recent, kMaxFrame);
            quietSince = now;
            m_lastActivity = now;
            if (m_lineSuspect && !m_lastRequest.empty() &&
                m_framing->find(m_lastRequest, recent).state == ReplySearch::State::Found)
                quiet = std::min(quiet, interByteTimeout());
            // A late reply that comes while nothing is asked is plainly late: it pays its
            // station's debt and shows how late that station answers.
            if (payOwed(recent, true)) {
                recent.clear();
                if (awaited >= 0 && !owes(static_cast<std::uint8_t>(awaited)))
                    quiet = std::min(quiet, interByteTimeout());
            }
            // A line that never goes quiet (a flooding device server) ends the wait: no more
            // bytes are read than a reply's worth many times over, however fast they come.
            if (droppedCount > kFloodDropLimit ||
                (droppedCount > kFloodLimit && now - start > ms(m_timing.firstByteTimeoutMs))) {
                result = Error::Incomplete;
                m_lineSuspect = true;
                break;
            }
        } else if (now - quietSince >= quiet) {
            break;
        }
        if (bounded && now - start >= limit)
            break;
        // Looked at after every read, so that bytes that keep coming cannot hide a stop.
        if (stopRequested()) {
            result = Error::Interrupted;
            break;
        }
        if (n > 0)
            continue; // read on at once: more may be waiting
        auto wait = std::chrono::duration_cast<Micros>(quietSince + quiet - now);
        if (bounded)
            wait = std::min(wait, std::chrono::duration_cast<Micros>(start + limit - now));
        waitForInput(wait);
    }
    if (!dropped.empty())
        trace(TraceEvent::Kind::Dropped, dropped,
              result == Error::Incomplete ? "flood: " + std::to_string(droppedCount) + " bytes"
                                          : std::string("stale"));
    return result;
}

void ModbusMaster::dropThrough(rtu::Frame &received, std::size_t end, const char *note)
{
    end = std::min(end, received.size());
    trace(TraceEvent::Kind::Dropped, Bytes(received.data(), end), note);
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(end));
}

void ModbusMaster::settleAfterStop(Micros longest)
{
    if (!isOpen())
        return;
    const TimePoint now = m_clock.now();
    std::optional<TimePoint> last;
    for (const auto &[station, owed] : m_owed)
        if (owed.recordUntil > now)
            last = std::max(last.value_or(owed.recordUntil), owed.recordUntil);
    if (!last)
        return;
    const Micros rest = std::min(std::chrono::ceil<Micros>(*last - now), longest);
    auto stop = std::move(m_stop);
    m_stop = nullptr;
    // Ends early once every owed reply has come (the quiet then shortens to the gap).
    dropStale(rest, rest, std::nullopt, m_lastRequest.empty() ? -1 : m_lastRequest[0]);
    m_stop = std::move(stop);
}

void ModbusMaster::settle()
{
    if (stopRequested()) {
        settleAfterStop(kStopSettle);
        return;
    }
    // A late reply that names its request cannot be taken for another program's answer either.
    if (!isOpen() || !m_lineSuspect || m_framing->numbersReplies())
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
    // The station's last window held an older reply: its own may still come, and must not be
    // taken for this request's.
    if (const auto it = m_owed.find(frame[0]); it != m_owed.end() && it->second.mustWait) {
        const auto rest = std::chrono::ceil<Micros>(it->second.blockUntil - m_clock.now());
        if (rest > Micros::zero()) {
            reply.error = dropStale(rest, rest, std::nullopt, frame[0]);
            if (reply.error != Error::None)
                return reply;
        }
        m_owed.erase(frame[0]);
    }

    const TimePoint gapEnd = m_lastActivity + m_framing->gap(m_line);
    if (const TimePoint now = m_clock.now(); now < gapEnd)
        m_clock.sleepFor(std::chrono::ceil<Micros>(gapEnd - now));

    const rtu::Frame wire = m_framing->wrap(frame);
    const int size = static_cast<int>(wire.size());
    // Kept before the request goes out: a program killed just after it still leaves its window.
    recordPending(frame, m_clock.now() + m_framing->wireTime(m_line, wire.size()));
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
    const TimePoint lastDeadline =
        firstDeadline + m_framing->wireTime(m_line, kMaxFrame) + interByte;
    const auto until = [this](TimePoint t) { return std::chrono::ceil<Micros>(t - m_clock.now()); };

    bool paidInWindow = false; // a frame here answered an older, unanswered request
    const auto unanswered = [&] {
        m_lineSuspect = true;
        noteUnanswered(frame, sent, onWire, paidInWindow);
    };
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
                unanswered();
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
                payOwed(s.frame, true);
                dropThrough(received, s.end, "stale");
                s = m_framing->find(frame, received);
            }
            // A good frame from a station that still owes a reply: that reply, come late, is
            // stale for this request and every later one. Dropped; this request's own reply
            // may still follow.
            while (s.state == ReplySearch::State::Found &&
                   (s.error == Error::None || s.error == Error::Exception) &&
                   payOwed(s.frame, false)) {
                paidInWindow = true;
                m_paidAt = t;
                dropThrough(received, s.end, "late");
                s = m_framing->find(frame, received);
            }
            if (s.state == ReplySearch::State::NeedMore && s.end > 0) {
                // Replies to earlier requests (a transaction identifier says so): dropped, and
                // the wait for this request's reply goes on as if nothing had come.
                dropThrough(received, s.end, "stale");
            }
            if (s.state == ReplySearch::State::Found) {
                reply.error = s.error;
                reply.frame = std::move(s.frame);
                reply.exceptionCode = s.exceptionCode;
                reply.roundTrip = std::chrono::duration_cast<Micros>(t - sent);
                if (s.error == Error::None && frame[0] != 0)
                    m_lateness.erase(frame[0]); // answered in time: no longer known as late
                trace(TraceEvent::Kind::Received, received,
                      s.error == Error::None        ? std::string()
                      : s.error == Error::Exception ? exceptionName(s.exceptionCode)
                                                    : errorName(s.error));
                return reply;
            }
        }
        // A transaction spends at most its first-byte time-out and the longest frame's time on
        // the wire, however the bytes trickle in, and a stop ends it at once.
        if (!received.empty() && (t >= lastDeadline || stopRequested())) {
            reply.error = stopRequested() ? Error::Interrupted : Error::Incomplete;
            reply.frame = received;
            unanswered();
            trace(TraceEvent::Kind::Received, received, errorName(reply.error));
            return reply;
        }
        if (n > 0)
            continue; // read on at once: more may be waiting
        if (received.empty()) {
            if (t >= firstDeadline) {
                reply.error = Error::NoReply;
                unanswered();
                trace(TraceEvent::Kind::Received, {}, errorName(reply.error));
                return reply;
            }
            waitForInput(until(firstDeadline));
        } else if (t - lastByte >= interByte) {
            ReplySearch s = m_framing->find(frame, received);
            reply.error = s.badCrcSeen ? Error::BadCrc : Error::Incomplete;
            reply.frame = std::move(s.frame);
            m_lineSuspect = false;
            if (reply.error == Error::Incomplete)
                unanswered();
            trace(TraceEvent::Kind::Received, received, errorName(reply.error));
            return reply;
        } else {
            waitForInput(until(lastByte + interByte));
        }
        if (stopRequested()) {
            reply.error = Error::Interrupted;
            reply.frame = received;
            unanswered();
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
