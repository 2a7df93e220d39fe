#pragma once

// The window's one way onto the line. The form's buttons, the configuration files and the trend
// all send through here, so that one request is on the line at a time: a request waits until the
// one before it was answered (its reply processed after the line fell silent) or given up.
//
// The form's own requests keep their timing as long as nobody else uses the channel: they go out
// at once, as they always did. Only while a request of another part is on the line does a click
// wait for it.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>

class frmMain;

class CommandChannel : public QObject
{
    Q_OBJECT

public:
    enum class Status
    {
        Answered, // a reply with a good CRC (an exception reply too)
        Silent,   // no reply in time
        Corrupt,  // a reply whose CRC does not match
        NotOpen   // not sent: the port is closed, failed, or a search holds it
    };
    struct Reply
    {
        Status status = Status::Silent;
        QByteArray frame;
    };
    using Done = std::function<void(const Reply &)>;

    // A request is given up this long after it went out, unless a reply is still arriving.
    static constexpr int kReplyTimeoutMs = 1000;

    explicit CommandChannel(frmMain &form);

    // A button's request: `pendingCmd` says which field its reply fills.
    void submitForm(qint32 pendingCmd, const QString &text);
    // Another part's request (hex text without the CRC); `done` is called once with the result,
    // always from the event loop. Nothing is decoded into the form's fields.
    void request(const QString &text, Done done);

    // Called by the form when it has processed what arrived.
    void replyProcessed(const QByteArray &frame, bool crcOk);

    bool busy() const { return m_inFlight != InFlight::None; }

private:
    struct Queued
    {
        bool form = false;
        qint32 pendingCmd = 0;
        QString text;
        Done done;
    };
    enum class InFlight
    {
        None,
        Form,
        Other
    };
    void pump();
    void send(Queued q);
    void finish(const Reply &reply);
    void timedOut();

    frmMain &m_form;
    std::deque<Queued> m_queue;
    InFlight m_inFlight = InFlight::None;
    Done m_done;
    QTimer m_timeout;
    bool m_pumping = false;
};
