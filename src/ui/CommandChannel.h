#pragma once

// The window's one way onto the line. The form's buttons, the configuration files, the trend and
// the stations view all go through here, so that one request is on the line at a time: a request
// waits until the one before it was answered (its reply processed after the line fell silent) or
// given up.
//
// The buttons keep their own timing (a reply is whatever arrived before 100 ms of silence, then
// the reply timer): as long as nobody else uses the channel they go out at once, as they always
// did. Everything else runs on the transaction engine (src/transport), lent the window's open
// port: length-aware, so a step ends as soon as its reply is whole. A job is a chain of steps,
// one request each, handed the engine from the event loop; a button pressed meanwhile goes
// before the job's next step, so it waits for one request, not for the whole job.

#include "serial/SerialLibrary.h"
#include "transport/ModbusMaster.h"
#include "ui/BorrowedPort.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

// What the channel needs of the window: send a button's frame, know whether its reply is still
// arriving, lend the open port, and show the engine's frames.
class ChannelLine
{
public:
    virtual ~ChannelLine() = default;
    // A button's request (hex text without the CRC), whose reply fills the field `pendingCmd`
    // names. False when it did not go out (the window has said why).
    virtual bool sendButtonRequest(qint32 pendingCmd, const QString &text) = 0;
    // The pieces of a button's reply are still coming in (each restarts the reply timer).
    virtual bool replyArriving() const = 0;
    // The open port and its line settings; 0 when the port is closed, failed or searched.
    virtual int lendPort(transport::LineSettings &line) const = 0;
    virtual SerialLibrary &portLibrary() const = 0;
    // A frame the engine sent or received, for the monitor, with the moment it happened.
    virtual void showEngineFrame(const transport::TraceEvent &event) = 0;
};

class CommandChannel : public QObject
{
    Q_OBJECT

public:
    // A button's request is given up this long after it went out, unless a reply is still
    // arriving.
    static constexpr int kReplyTimeoutMs = 1000;

    // One step of a job: runs its request(s) on the engine and returns. The engine is null when
    // the port is not open (closed, failed, or held by the automatic search).
    using Step = std::function<void(transport::ModbusMaster *engine)>;

    explicit CommandChannel(ChannelLine &line, QObject *parent = nullptr);
    ~CommandChannel() override;

    // A button's request: `pendingCmd` says which field its reply fills.
    void submitForm(qint32 pendingCmd, const QString &text);
    // A step of another part; always run from the event loop, never inside this call.
    void run(Step step);

    // Called by the window when it has processed what arrived for a button.
    void replyProcessed(const QByteArray &frame, bool crcOk);

    bool busy() const { return m_inFlight != InFlight::None; }
    // The serial library the engine reads through, for code that listens on the line itself
    // (the station-0 check); valid inside a step.
    SerialLibrary *engineLibrary() const { return m_port.get(); }

private:
    struct Queued
    {
        bool form = false;
        qint32 pendingCmd = 0;
        QString text;
        Step step;
    };
    enum class InFlight
    {
        None,
        Form,
        Engine
    };
    void pump();
    void start(Queued q);
    void finishForm();
    void timedOut();
    transport::ModbusMaster *engine();

    ChannelLine &m_line;
    std::deque<Queued> m_queue;
    InFlight m_inFlight = InFlight::None;
    QTimer m_timeout;
    bool m_pumping = false;
    std::unique_ptr<BorrowedPort> m_port;
    std::unique_ptr<transport::ModbusMaster> m_engine;
};
