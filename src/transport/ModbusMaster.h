#pragma once

// The transaction engine: one request, one checked reply, over the serial library. Blocking and
// length-aware: it drops stale input before a request, keeps the gap between frames that the
// port's framing asks for (Framing.h: RTU's 3.5 characters, none for Modbus TCP), returns as soon
// as the framing finds the whole reply, and gives up after a first-byte or an inter-byte time-out.

#include "rtu/Rtu.h"
#include "serial/Clock.h"
#include "serial/LineSettings.h"
#include "serial/SerialLibrary.h"
#include "transport/Errors.h"
#include "transport/Framing.h"
#include "transport/PendingReply.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace transport {

// The serial layer's clock and line settings, under the names the engine's callers use.
using serial::Clock;
using serial::LineSettings;
using serial::Parity;
using serial::parityName;
using serial::parseParity;

struct Timing
{
    int firstByteTimeoutMs = 500; // after the request has left the wire
    int interByteTimeoutMs = 0;   // 0: the larger of 20 ms and 10 characters
    int retries = 0;              // further tries after no reply, an incomplete frame or a bad CRC
    // Before a request that follows an unanswered one, wait until the line has been quiet for a
    // first-byte time-out, so that a late reply cannot be taken for this request's. The scan
    // needs no such wait: each of its tries is at other line settings, and a second read at the
    // same settings confirms every answer.
    bool awaitLateReply = true;
    // Several stations share the line and are asked in turn (the bus logger). After an unanswered
    // try the quiet wait is a whole first-byte time-out before a request to any station, not only
    // to the same one: a late reply would otherwise collide with the next station's, or be taken
    // for it. And a good frame from a station other than the one asked is a late or foreign one:
    // it is dropped as stale and the wait for the asked station's reply goes on.
    bool sharedLine = false;
};

struct Reply
{
    Error error = Error::None;
    rtu::Frame request;             // as sent, CRC included
    rtu::Frame frame;               // the reply (also a broken one, for diagnostics)
    std::uint8_t exceptionCode = 0; // for Error::Exception
    int attempts = 0;
    std::chrono::microseconds roundTrip{0}; // from the end of writing to the reply's last byte
    // For Error::PortFailed: the library's words for it ("... the server closed the connection"),
    // when it gave any.
    std::string lineFailure;

    bool ok() const { return error == Error::None; }
    // Register value of a one-register read, or the value field of a write's echo.
    std::uint16_t value() const;
    // "no reply" / "exception illegal-data-address (02)"
    std::string describe() const;
};

struct Stats
{
    std::int64_t requests = 0; // every try, retries included
    std::int64_t good = 0;
    std::int64_t timeouts = 0; // no reply or incomplete
    std::int64_t crcErrors = 0;
    std::int64_t exceptions = 0;
    std::int64_t otherErrors = 0;

    // What happened between two readings of the counts, and sums of them (per station, per port).
    Stats operator-(const Stats &o) const;
    Stats &operator+=(const Stats &o);
    bool operator==(const Stats &) const = default;
};

struct TraceEvent
{
    enum class Kind
    {
        Sent,
        Received,
        Dropped
    } kind;
    rtu::Frame bytes;
    Clock::TimePoint time;
    std::string note; // error or exception name for received frames
};

class ModbusMaster
{
public:
    using Micros = std::chrono::microseconds;

    ModbusMaster(SerialLibrary &library, Clock &clock);
    ~ModbusMaster();
    ModbusMaster(const ModbusMaster &) = delete;
    ModbusMaster &operator=(const ModbusMaster &) = delete;

    Error open(int port, const LineSettings &line);
    // Opens the port and leaves its line settings to setLine (until then the library's 9600 8N1):
    // for the scan, which sets each try's line itself.
    Error openPort(int port);
    Error setLine(const LineSettings &line); // on the open port
    void close();
    bool isOpen() const { return m_port > 0; }
    int port() const { return m_port; }
    const LineSettings &line() const { return m_line; }

    void setTiming(const Timing &timing) { m_timing = timing; }
    const Timing &timing() const { return m_timing; }
    void setTrace(std::function<void(const TraceEvent &)> trace) { m_trace = std::move(trace); }
    const std::function<void(const TraceEvent &)> &traceHandler() const { return m_trace; }
    // Asked while waiting: when it says true, the transaction ends at once with
    // Error::Interrupted (and no new request is sent). Waits then last at most `slice` each, so
    // a stop asked for just before a wait is seen in time too.
    static constexpr Micros kStopPoll{50000};
    void setStopCheck(std::function<bool()> stop, Micros slice = kStopPoll)
    {
        m_stop = std::move(stop);
        m_stopSlice = slice;
    }

    // After a request that went unanswered, a late reply may still be on its way; a program that
    // ends now would leave it for the next program on the port, which would take it for its own
    // reply. settle() waits until that reply has come and gone, or until the line has been quiet
    // for twice the first-byte time-out (at least kSettleQuietMin), never longer than
    // kSettleLimit. Twice: a module a little slower than the time-out is still waited for.
    // Returns at once when the last try was answered. After a stop (the stop check says true)
    // it waits at most kStopSettle, and only for a reply still owed: a user who pressed Ctrl-C
    // does not wait long, and the port's record (setPendingRecord) keeps what is left.
    static constexpr Micros kSettleQuietMin{250000};
    static constexpr Micros kSettleLimit{5000000};
    static constexpr Micros kStopSettle{300000};
    void settle();
    // Waits out the reply window of an unanswered request for at most `longest`, whatever the
    // stop check says. What is still owed then is left in the port's record.
    void settleAfterStop(Micros longest);
    bool lineSuspect() const { return m_lineSuspect; }

    // Keeps the reply window of each request in this file (see PendingReply.h), and on open()
    // waits out a window left there by an earlier program. Empty: nothing kept.
    void setPendingRecord(const std::string &path);

    Reply readRegister(std::uint8_t station, std::uint16_t address);
    Reply writeRegister(std::uint8_t station, std::uint16_t address, std::uint16_t value);
    // Any request: station, function and data without the CRC.
    Reply transact(std::span<const std::uint8_t> request);

    const Stats &stats() const { return m_stats; }
    Micros interByteTimeout() const;

private:
    using TimePoint = Clock::TimePoint;

    // One request with its CRC, tried again after transient failures.
    Reply transactFrame(const rtu::Frame &frame);
    Reply once(const rtu::Frame &frame);
    // The port's framing, chosen when it opens.
    void useFraming();
    // The engine error of a failed library call, with the library's words in the reply.
    Error lineFailed(int code, Reply &reply);
    // quietFrom: when the quiet time began (a moment in the past); empty for now.
    // awaited: a station whose owed reply ends the wait early once it has come.
    Error dropStale(Micros quiet, Micros limit = Micros::zero(),
                    std::optional<TimePoint> quietFrom = std::nullopt, int awaited = -1);
    // Drops the first `end` bytes of `received` (up to the end of a frame the framing found),
    // saying so in the trace.
    void dropThrough(rtu::Frame &received, std::size_t end, const char *note);
    void waitForInput(Micros longest);
    void raiseModemLines();
    // A reply left owed by an earlier program on this port: waited out and dropped.
    Error awaitInherited();
    // Late replies: a reply that comes after its request's time-out is owed by its station, and
    // stale for every later request to that station. These find such a frame in `bytes` and
    // drop the debt (true when one was paid).
    // `evidence`: the frame came where no request of its station was waiting (so it is surely
    // late, and how late is learnt).
    bool payOwed(std::span<const std::uint8_t> bytes, bool evidence);
    bool owes(std::uint8_t station) const;
    void noteUnanswered(const rtu::Frame &frame, TimePoint sent, TimePoint onWire,
                        bool paidInWindow);
    // How long after a request to the station its reply may still come.
    Micros replyWindow(std::uint8_t station) const;
    void recordPending(const rtu::Frame &frame, TimePoint onWire);
    void writeRecordOnClose();
    // Whether the port's record is kept: only where replies carry no number.
    bool keepsRecord() const;
    bool stopRequested() const { return m_stop && m_stop(); }
    void trace(TraceEvent::Kind kind, std::span<const std::uint8_t> bytes, std::string note = {});
    void count(const Reply &reply);

    SerialLibrary &m_lib;
    Clock &m_clock;
    int m_port = 0;
    LineSettings m_line;
    Timing m_timing;
    Stats m_stats;
    std::unique_ptr<Framing> m_framing;
    std::function<void(const TraceEvent &)> m_trace;
    std::function<bool()> m_stop;
    Micros m_stopSlice = kStopPoll;
    rtu::Frame m_lastRequest; // the last frame sent, whose reply may still be due
    TimePoint m_lastActivity;
    bool m_lineSuspect = false; // the last try ended without a whole reply: one may still come

    // A station's reply still due to an unanswered request. Until `blockUntil` (set once the
    // station was seen to answer later than the time-out) a reply in a later request's window is
    // taken for this one, not for that request. `mustWait`: the window of the last request
    // already held a frame that paid an older debt, so the station's next request waits until
    // this one's reply has come or blockUntil passed. `recordUntil`: how long the next program on
    // the port must still expect the reply.
    struct Owed
    {
        rtu::Frame request;
        TimePoint sent;
        TimePoint blockUntil;
        TimePoint recordUntil;
        bool mustWait = false;
    };
    std::map<std::uint8_t, Owed> m_owed;
    // How late a station's reply was seen to come, once one came after its time-out.
    std::map<std::uint8_t, Micros> m_lateness;
    Owed m_lastPaid;    // the debt paid last
    TimePoint m_paidAt; // when it was paid inside a request's window
    std::unique_ptr<PendingReplyFile> m_record;
    std::optional<PendingReply> m_inherited;
};

// Maps a serial-library result code to an engine error.
Error errorForSio(int code);

} // namespace transport
