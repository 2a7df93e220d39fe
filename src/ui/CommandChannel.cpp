#include "ui/CommandChannel.h"

#include "device/CommandTable.h"
#include "serial/cComm.h"
#include "ui/frmMain.h"

CommandChannel::CommandChannel(frmMain &form) : QObject(&form), m_form(form)
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(kReplyTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, &CommandChannel::timedOut);
}

void CommandChannel::submitForm(qint32 pendingCmd, const QString &text)
{
    Queued q{true, pendingCmd, text, {}};
    // Buttons clicked one after another still go out one after another, as they always did;
    // only another part's request on the line holds them back.
    if (m_inFlight == InFlight::Other || !m_queue.empty())
        m_queue.push_back(std::move(q));
    else
        send(std::move(q));
}

void CommandChannel::request(const QString &text, Done done)
{
    m_queue.push_back({false, device::code::LogOnly, text, std::move(done)});
    if (!busy())
        pump();
}

void CommandChannel::pump()
{
    // Results are handed out from the event loop, never from inside the caller's own call.
    if (m_pumping)
        return;
    m_pumping = true;
    QTimer::singleShot(0, this, [this] {
        m_pumping = false;
        if (!busy() && !m_queue.empty()) {
            Queued q = std::move(m_queue.front());
            m_queue.pop_front();
            send(std::move(q));
        }
    });
}

void CommandChannel::send(Queued q)
{
    cComm *comm = m_form.comm();
    const bool searching = m_form.autoDetect() && m_form.PendingCmd == device::code::AutoDetect;
    if (!q.form && (!comm || !comm->PortOpen() || searching)) {
        if (q.done)
            q.done({Status::NotOpen, {}});
        pump();
        return;
    }
    m_form.PendingCmd = q.pendingCmd;
    if (!m_form.SendHexCommand(q.text)) {
        // Not on the line (the form has said why, or the line failure is being reported).
        if (q.done)
            q.done({Status::NotOpen, {}});
        pump();
        return;
    }
    m_inFlight = q.form ? InFlight::Form : InFlight::Other;
    m_done = std::move(q.done);
    m_timeout.start();
}

void CommandChannel::replyProcessed(const QByteArray &frame, bool crcOk)
{
    if (!busy())
        return;
    finish({crcOk ? Status::Answered : Status::Corrupt, frame});
}

void CommandChannel::timedOut()
{
    // A reply still coming in is waited for: its pieces restart the form's reply timer.
    if (m_form.Timer1 && m_form.Timer1->isActive()) {
        m_timeout.start();
        return;
    }
    finish({Status::Silent, {}});
}

void CommandChannel::finish(const Reply &reply)
{
    m_timeout.stop();
    m_inFlight = InFlight::None;
    // Handed out once the form has finished with the reply (it may still be logging it).
    if (Done done = std::move(m_done)) {
        m_done = nullptr;
        QTimer::singleShot(0, this, [done = std::move(done), reply] { done(reply); });
    }
    pump();
}
