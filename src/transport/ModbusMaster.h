#pragma once

// The transaction engine: one request, one checked reply, over the serial library. Blocking and
// length-aware: it drops stale input before a request, keeps the 3.5-character gap between
// frames, knows from the function code and byte count how long the reply is and returns as soon
// as that many bytes have come, and gives up after a first-byte or an inter-byte time-out.

#include "serial/SerialLibrary.h"
#include "transport/Clock.h"
#include "transport/Errors.h"
#include "transport/LineSettings.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace transport {

struct Timing
{
    int firstByteTimeoutMs = 500; // after the request has left the wire
    int interByteTimeoutMs = 0;   // 0: the larger of 20 ms and 10 characters
    int retries = 0;              // further tries after no reply, an incomplete frame or a bad CRC
};

// What a search through received bytes found, for the engine and for the scanner.
struct ReplySearch
{
    enum class State
    {
        NeedMore,
        Found,
        Garbage
    } state = State::NeedMore;
    Error error = Error::None; // for Found: None or what is wrong with the frame
    QByteArray frame;          // the frame found (Found), or the best guess of a broken one
    quint8 exceptionCode = 0;
    bool badCrcSeen = false; // a complete frame of the expected shape with a wrong CRC
};

// Looks for the reply to `request` (a whole frame, CRC included) in `received`, skipping bytes
// in front of it. A frame counts when its CRC is good; then its station (any station may answer
// a request to station 0), function, byte count and, for a write, echo are checked.
ReplySearch findReply(const QByteArray &request, const QByteArray &received);

struct Reply
{
    Error error = Error::None;
    QByteArray request;       // as sent, CRC included
    QByteArray frame;         // the reply (also a broken one, for diagnostics)
    quint8 exceptionCode = 0; // for Error::Exception
    int attempts = 0;
    qint64 roundTripUs = 0; // from the end of writing to the last byte of the reply

    bool ok() const { return error == Error::None; }
    // Register value of a one-register read, or the value field of a write's echo.
    quint16 value() const;
    // "no reply" / "exception illegal-data-address (02)"
    QString describe() const;
};

struct Stats
{
    qint64 requests = 0; // every try, retries included
    qint64 good = 0;
    qint64 timeouts = 0; // no reply or incomplete
    qint64 crcErrors = 0;
    qint64 exceptions = 0;
    qint64 otherErrors = 0;
};

struct TraceEvent
{
    enum class Kind
    {
        Sent,
        Received,
        Dropped
    } kind;
    QByteArray bytes;
    qint64 timeUs;
    QString note; // error or exception name for received frames
};

class ModbusMaster
{
public:
    ModbusMaster(SerialLibrary &library, Clock &clock);
    ~ModbusMaster();
    ModbusMaster(const ModbusMaster &) = delete;
    ModbusMaster &operator=(const ModbusMaster &) = delete;

    Error open(int port, const LineSettings &line);
    Error setLine(const LineSettings &line); // on the open port
    void close();
    bool isOpen() const { return m_port > 0; }
    int port() const { return m_port; }
    const LineSettings &line() const { return m_line; }

    void setTiming(const Timing &timing) { m_timing = timing; }
    const Timing &timing() const { return m_timing; }
    void setTrace(std::function<void(const TraceEvent &)> trace) { m_trace = std::move(trace); }
    // Asked while waiting: when it says true, the transaction ends at once with
    // Error::Interrupted (and no new request is sent). Waits then last at most kStopPollUs each,
    // so a stop asked for just before a wait is seen in time too.
    void setStopCheck(std::function<bool()> stop) { m_stop = std::move(stop); }
    static constexpr qint64 kStopPollUs = 50000;

    // After a request that went unanswered, a late reply may still be on its way; a program that
    // ends now would leave it for the next program on the port, which would take it for its own
    // reply. settle() waits until that reply has come and gone, or until the line has been quiet
    // for twice the first-byte time-out (at least kSettleQuietMinUs), never longer than
    // kSettleLimitUs. Twice: a module a little slower than the time-out is still waited for.
    // Returns at once when the last try was answered.
    static constexpr qint64 kSettleQuietMinUs = 250000;
    static constexpr qint64 kSettleLimitUs = 5000000;
    void settle();
    bool lineSuspect() const { return m_lineSuspect; }

    Reply readRegister(quint8 station, quint16 address);
    Reply writeRegister(quint8 station, quint16 address, quint16 value);
    // Any request: station, function and data without the CRC.
    Reply transact(const QByteArray &request);

    const Stats &stats() const { return m_stats; }
    qint64 interByteTimeoutUs() const;

private:
    // One request with its CRC, tried again after transient failures.
    Reply transactFrame(const QByteArray &frame);
    Reply once(const QByteArray &frame);
    // quietFromUs: when the quiet time began (a moment in the past), or -1 for now.
    Error dropStale(qint64 quietUs, qint64 limitUs = 0, qint64 quietFromUs = -1);
    void waitForInput(qint64 maxUs);
    bool stopRequested() const { return m_stop && m_stop(); }
    void trace(TraceEvent::Kind kind, const QByteArray &bytes, const QString &note = {});
    void count(const Reply &reply);

    SerialLibrary &m_lib;
    Clock &m_clock;
    int m_port = 0;
    LineSettings m_line;
    Timing m_timing;
    Stats m_stats;
    std::function<void(const TraceEvent &)> m_trace;
    std::function<bool()> m_stop;
    QByteArray m_lastRequest; // the last frame sent, whose reply may still be due
    qint64 m_lastActivityUs = 0;
    bool m_lineSuspect = false; // the last try ended without a whole reply: one may still come
};

// Maps a serial-library result code to an engine error.
Error errorForSio(int code);

} // namespace transport
