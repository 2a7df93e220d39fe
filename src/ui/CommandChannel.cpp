#include "ui/CommandChannel.h"

#include "device/CommandTable.h"
#include "serial/Clock.h"

#include <algorithm>

CommandChannel::CommandChannel(ChannelLine &line, QObject *parent) : QObject(parent), m_line(line)
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(kReplyTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, &CommandChannel::timedOut);
}

CommandChannel::~CommandChannel() = default;

void CommandChannel::submitForm(qint32 pendingCmd, const QString &text)
{
    Queued q{true, pendingCmd, text, {}};
    const auto firstStep =
        std::find_if(m_queue.begin(), m_queue.end(), [](const Queued &e) { return !e.form; });
    // Buttons clicked one after another still go out one after another, as they always did;
    // only a step of another part on the line holds them back.
    if (m_inFlight != InFlight::Engine && firstStep == m_queue.begin()) {
        start(std::move(q));
        return;
    }
    // Buttons go before the steps of a job, in the order they were pressed: a click waits for
    // the request on the line, not for the rest of the job.
    m_queue.insert(firstStep, std::move(q));
}

void CommandChannel::run(Step step)
{
    m_queue.push_back({false, device::code::LogOnly, QString(), std::move(step)});
    pump();
}

void CommandChannel::pump()
{
    // Steps run from the event loop, never inside the caller's own call, so a job's next step
    // is queued behind any click that came in meanwhile.
    if (m_pumping)
        return;
    m_pumping = true;
    QTimer::singleShot(0, this, [this] {
        m_pumping = false;
        if (!busy() && !m_queue.empty()) {
            Queued q = std::move(m_queue.front());
            m_queue.pop_front();
            start(std::move(q));
        }
    });
}

transport::ModbusMaster *CommandChannel::engine()
{
    transport::LineSettings line;
    const int port = m_line.lendPort(line);
    if (port <= 0)
        return nullptr;
    if (!m_engine || &m_port->owner() != &m_line.portLibrary()) {
        m_port = std::make_unique<BorrowedPort>(m_line.portLibrary());
        m_engine = std::make_unique<transport::ModbusMaster>(*m_port, serial::Clock::system());
        m_engine->setTrace(
            [this](const transport::TraceEvent &event) { m_line.showEngineFrame(event); });
    }
    // The port or its line changed since the last step (closed and opened again): the engine
    // starts over on it. Otherwise it keeps what it knows of the line, such as a late reply
    // still due.
    if (!m_engine->isOpen() || m_engine->port() != port || !(m_engine->line() == line))
        if (m_engine->open(port, line) != transport::Error::None)
            return nullptr;
    return m_engine.get();
}

void CommandChannel::start(Queued q)
{
    if (q.form) {
        if (m_line.sendButtonRequest(q.pendingCmd, q.text)) {
            m_inFlight = InFlight::Form;
            m_timeout.start();
        } else {
            pump();
        }
        return;
    }
    m_inFlight = InFlight::Engine;
    q.step(engine());
    m_inFlight = InFlight::None;
    pump();
}

void CommandChannel::replyProcessed(const QByteArray &, bool)
{
    if (m_inFlight == InFlight::Form)
        finishForm();
}

void CommandChannel::timedOut()
{
    // A reply still coming in is waited for: its pieces restart the form's reply timer.
    if (m_line.replyArriving()) {
        m_timeout.start();
        return;
    }
    finishForm();
}

void CommandChannel::finishForm()
{
    m_timeout.stop();
    m_inFlight = InFlight::None;
    pump();
}
